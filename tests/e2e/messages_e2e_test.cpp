// What a run says when it cannot go on: every such message starts with
// "Error:", names the file, the node or the option at fault and what to
// change, and the run ends with status 255. Legal input that once ran into a
// numerical dead end gives its results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Four sequences of eight sites (made up for these tests).
const std::string DATA =
    "4 8\n"
    "a  TCAGTCAG\n"
    "b  TCAGTCAA\n"
    "c  TCAGTTAA\n"
    "d  TCTGTTAA\n";
const std::string FILES = "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n";
const std::string FIT = FILES + "runmode = 0\nmodel = 4\nkappa = 2\n";
const std::string CLOCK1 = FIT + "clock = 1\n";

struct Case {
  const char* name;
  std::string ctl;    // the whole control file
  std::string data;   // a.phy
  std::string trees;  // t.trees
  int status;
  std::vector<std::string> out;  // pieces of standard output
};

ProgramRun RunCase(const TempDir& dir, const Case& c) {
  dir.Write("tavorn.ctl", c.ctl);
  dir.Write("a.phy", c.data);
  dir.Write("t.trees", c.trees);
  return RunTavorn(dir, {"tavorn.ctl"});
}

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  ProgramRun r = RunCase(dir, c);
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const auto& piece : c.out) EXPECT_TRUE(Has(r.out, piece)) << "missing: " << piece << "\n" << r.out;
  EXPECT_EQ(r.err, "");
}

// ---- calibrations, tip dates and counts once taken silently ----

TEST(Messages, CalibrationsAndCountsRefused) {
  const std::string dated = "4 8\nX@1@2  TCAGTCAG\nb@1  TCAGTCAA\nc@2  TCAGTTAA\nd@3  TCTGTTAA\n";
  const std::vector<Case> cases = {
      {"calibration at age 0", CLOCK1, DATA, "(((a,b)@0,c),d);\n", 255,
       {"\nError: the calibration of node 7 (the ancestor of a and b) fixes its age at 0: calibrated ages "
        "must lie in (0.00001, 10); change the time unit or the age.\n"}},
      {"calibration below the range", CLOCK1, DATA, "(((a,b)=1e-6,c),d);\n", 255,
       {"\nError: the calibration of node 7 (the ancestor of a and b) fixes its age at 1e-06: calibrated "
        "ages must lie in (0.00001, 10); change the time unit or the age.\n"}},
      {"calibration at the bottom of the range", CLOCK1, DATA, "(((a,b)@0.00001,c),d);\n", 0, {"\nTime used: "}},
      {"two ages for one node", CLOCK1, DATA, "(((a,b)@0.06@0.07,c),d);\n", 255,
       {"\nError: two ages ('@' or '=') for the ancestor of a and b in the tree file t.trees: give one.\n"}},
      {"an age given with @ and =", CLOCK1, DATA, "(((a,b)=0.06@0.06,c),d);\n", 255,
       {"\nError: two ages ('@' or '=') for the ancestor of a and b in the tree file t.trees: give one.\n"}},
      {"father and son of the same age", CLOCK1, DATA, "(((a,b)@0.06,c)@0.06,d);\n", 255,
       {"\nError: node 6 (the ancestor of a and c) is calibrated at age 0.06, the age of its son node 7 (the "
        "ancestor of a and b): a node must be older than its sons; change one of the ages.\n"}},
      {"father younger than its son", CLOCK1, DATA, "(((a,b)@0.06,c)@0.05,d);\n", 255,
       {"\nnode 6 (the ancestor of a and c) is calibrated at age 0.05, younger than node 7 (the ancestor of a "
        "and b) (age 0.06) below it.\n",
        "\nError: age in tree is in conflict..\n"}},
      {"father older than its son", CLOCK1, DATA, "(((a,b)@0.06,c)@0.1,d);\n", 0, {"\nTime used: "}},
      {"two dates in a tip name", CLOCK1, dated, "(((X@1@2,b@1),c@2),d@3);\n", 255,
       {"\nError: sequence name X@1@2 holds more than one date ('@'): give one sampling date, after one '@'.\n"}},
      {"no data sets", FIT + "ndata = 0\n", DATA, "(((a,b),c),d);\n", 255,
       {"\nError: ndata = 0: give the number of data sets in the sequence file, 1 or more.\n"}},
      {"negative number of data sets", FIT + "ndata = -1\n", DATA, "(((a,b),c),d);\n", 255,
       {"\nError: ndata = -1: give the number of data sets in the sequence file, 1 or more.\n"}},
  };
  for (const auto& c : cases) Check(c);
}

// The master tree of the dating over loci is checked as a tree under a clock.
TEST(Messages, MasterTreeCalibrationsRefused) {
  const std::string ctl =
      "seqfile = primates3.phy\ntreefile = t.trees\noutfile = dating.txt\nnoisy = 0\nndata = 3\n"
      "clock = 5\nmodel = 4\nkappa = 2\nfix_alpha = 1\nalpha = 0\n";
  const std::string hominids = "(Tarsius_syrichta,(Lemur_catta,((((((Homo_sapiens,Pan)";
  const std::string rest = ",Gorilla),Pongo),Hylobates),(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus))@0.25,"
                           "Saimiri_sciureus)));\n";
  struct MasterCase {
    const char* cal;
    std::string msg;
  };
  const MasterCase cases[] = {
      {"@0", "\nError: the calibration of node 20 (the ancestor of Homo_sapiens and Pan) fixes its age at 0: "
             "calibrated ages must lie in (0.00001, 10); change the time unit or the age.\n"},
      {"@0.06@0.07", "\nError: two ages ('@' or '=') for the ancestor of Homo_sapiens and Pan in the tree file "
                     "t.trees: give one.\n"},
      {"@0.25", "\nError: node 16 (the ancestor of Homo_sapiens and M_sylvanus) is calibrated at age 0.25, the "
                "age of its son node 17 (the ancestor of Homo_sapiens and Hylobates): a node must be older "
                "than its sons; change one of the ages.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cal);
    TempDir dir;
    dir.CopyFromSource("examples/multilocus/primates3.phy", "primates3.phy");
    dir.Write("tavorn.ctl", ctl);
    dir.Write("t.trees", "12 1\n\n" + hominids + c.cal + rest);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Has(r.out, c.msg)) << r.out;
  }
}

}  // namespace
