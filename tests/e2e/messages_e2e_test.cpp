// What a run says when it cannot go on: every such message starts with
// "Error:", names the file, the node or the option at fault and what to
// change, and the run ends with status 255. Legal input that once ran into a
// numerical dead end gives its results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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
  for (const auto& piece : c.out)
    EXPECT_TRUE(Has(r.out, piece)) << "missing: " << piece << "\n" << r.out;
  // Standard error holds the line that ended the run, and nothing else.
  const size_t at = r.out.rfind("\nError: ");
  if (c.status == 0 || at == std::string::npos)
    EXPECT_EQ(r.err, "");
  else
    EXPECT_EQ(r.err, r.out.substr(at + 1, r.out.find('\n', at + 1) - at));
}

// ---- calibrations, tip dates and counts once taken silently ----

TEST(Messages, CalibrationsAndCountsRefused) {
  const std::string dated = "4 8\nX@1@2  TCAGTCAG\nb@1  TCAGTCAA\nc@2  TCAGTTAA\nd@3  TCTGTTAA\n";
  const std::vector<Case> cases = {
      {"calibration at age 0",
       CLOCK1,
       DATA,
       "(((a,b)@0,c),d);\n",
       255,
       {"\nError: the calibration of node 7 (the ancestor of a and b) fixes its age at 0: "
        "calibrated ages "
        "must lie in (0.00001, 10); change the time unit or the age.\n"}},
      {"calibration below the range",
       CLOCK1,
       DATA,
       "(((a,b)=1e-6,c),d);\n",
       255,
       {"\nError: the calibration of node 7 (the ancestor of a and b) fixes its age at 1e-06: "
        "calibrated "
        "ages must lie in (0.00001, 10); change the time unit or the age.\n"}},
      {"calibration at the bottom of the range",
       CLOCK1,
       DATA,
       "(((a,b)@0.00001,c),d);\n",
       0,
       {"\nTime used: "}},
      {"two ages for one node",
       CLOCK1,
       DATA,
       "(((a,b)@0.06@0.07,c),d);\n",
       255,
       {"\nError: two ages ('@' or '=') for the ancestor of a and b in the tree file t.trees: give "
        "one.\n"}},
      {"an age given with @ and =",
       CLOCK1,
       DATA,
       "(((a,b)=0.06@0.06,c),d);\n",
       255,
       {"\nError: two ages ('@' or '=') for the ancestor of a and b in the tree file t.trees: give "
        "one.\n"}},
      {"father and son of the same age",
       CLOCK1,
       DATA,
       "(((a,b)@0.06,c)@0.06,d);\n",
       255,
       {"\nError: node 6 (the ancestor of a and c) is calibrated at age 0.06, the age of its son "
        "node 7 (the "
        "ancestor of a and b): a node must be older than its sons; change one of the ages.\n"}},
      {"father younger than its son",
       CLOCK1,
       DATA,
       "(((a,b)@0.06,c)@0.05,d);\n",
       255,
       {"\nnode 6 (the ancestor of a and c) is calibrated at age 0.05, younger than node 7 (the "
        "ancestor of a "
        "and b) (age 0.06) below it.\n",
        "\nError: age in tree is in conflict..\n"}},
      {"father older than its son",
       CLOCK1,
       DATA,
       "(((a,b)@0.06,c)@0.1,d);\n",
       0,
       {"\nTime used: "}},
      {"two dates in a tip name",
       CLOCK1,
       dated,
       "(((X@1@2,b@1),c@2),d@3);\n",
       255,
       {"\nError: sequence name X@1@2 holds more than one date ('@'): give one sampling date, "
        "after one '@'.\n"}},
      {"a tip without a date",
       CLOCK1,
       "4 8\na@1990  TCAGTCAG\nb@2000  TCAGTCAA\nc  TCAGTTAA\nd@1995  TCTGTTAA\n",
       "(((a@1990,b@2000),c),d@1995);\n",
       255,
       {"\nError: TipDate model: each sequence must have a date: sequence c has none (give it as "
        "name@date).\n"}},
      {"no data sets",
       FIT + "ndata = 0\n",
       DATA,
       "(((a,b),c),d);\n",
       255,
       {"\nError: ndata = 0: give the number of data sets in the sequence file, 1 or more.\n"}},
      {"negative number of data sets",
       FIT + "ndata = -1\n",
       DATA,
       "(((a,b),c),d);\n",
       255,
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
  const std::string frog = "(Tarsius_syrichta,(Lemur_catta,((((((Homo_sapiens,Frog)";
  const std::string rest =
      ",Gorilla),Pongo),Hylobates),(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus))@0.25,"
      "Saimiri_sciureus)));\n";
  struct MasterCase {
    std::string cal;  // the calibration of (Homo_sapiens,Pan), or the tree up to it
    std::string msg;
  };
  const MasterCase cases[] = {
      {"@0",
       "\nError: the calibration of node 20 (the ancestor of Homo_sapiens and Pan) fixes its age "
       "at 0: "
       "calibrated ages must lie in (0.00001, 10); change the time unit or the age.\n"},
      {"@0.06@0.07",
       "\nError: two ages ('@' or '=') for the ancestor of Homo_sapiens and Pan in the tree file "
       "t.trees: give one.\n"},
      {frog + "@0.06",
       "\nError: species Pan not found in master tree: seq 4 of locus 1 in primates3.phy is not a "
       "tip of the "
       "master tree in t.trees (names must match exactly).\n"},
      {"@0.25",
       "\nError: node 16 (the ancestor of Homo_sapiens and M_sylvanus) is calibrated at age 0.25, "
       "the "
       "age of its son node 17 (the ancestor of Homo_sapiens and Hylobates): a node must be older "
       "than its sons; change one of the ages.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cal);
    TempDir dir;
    dir.CopyFromSource("examples/multilocus/primates3.phy", "primates3.phy");
    dir.Write("tavorn.ctl", ctl);
    dir.Write("t.trees", "12 1\n\n" + (c.cal[0] == '(' ? c.cal : hominids + c.cal) + rest);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Has(r.out, c.msg)) << r.out;
  }
}

// ---- messages that end a run say what is wrong and where ----

TEST(Messages, TreeAndFileProblemsNamed) {
  const std::vector<Case> cases = {
      {"tip not in the alignment",
       FIT,
       DATA,
       "((a,b),c,Frog);\n",
       255,
       {"\nError: Frog is in the tree file t.trees but not in the alignment a.phy (names must "
        "match exactly).\n"}},
      {"unknown option",
       FIT + "kapa = 2\n",
       DATA,
       "((a,b),c,d);\n",
       255,
       {"\nError: option kapa in tavorn.ctl not recognised: the closest key is kappa (tavorn "
        "--help lists the options).\n"}},
      {"stop codon in the codons of a branch",
       FIT + "RateAncestor = 1\nicode = 0\n",
       "4 6\na  ATGTAA\nb  ATGTAA\nc  ATGCAA\nd  ATGCAG\n",
       "((a,b),c,d);\n",
       255,
       {"\nError: NG86: stop codon TAA under icode = 0 in the codons compared along a branch: "
        "remove the stop "
        "codons, or check icode and the reading frame, or leave icode out.\n"}},
  };
  for (const auto& c : cases) Check(c);
}

// A folder or a named pipe as the tree file: said for what it is, at once
// (opening a pipe without a writer once waited for ever).
TEST(Messages, TreeFileThatIsNoFile) {
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "named pipe" : "folder");
    TempDir dir;
    dir.Write("a.phy", DATA);
    dir.Write("tavorn.ctl", FIT + "treefile = trees\n");
    if (pipe)
      ASSERT_EQ(mkfifo(dir.File("trees").c_str(), 0600), 0);
    else
      std::filesystem::create_directory(dir.File("trees"));
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        Has(r.out,
            pipe ? "\nError: the tree file trees (treefile in tavorn.ctl) is a named pipe, not a "
                   "file: the trees are read from it more than once; save them in a file and give "
                   "its name.\n"
                 : "\nError: the tree file trees (treefile in tavorn.ctl) is a directory: give the "
                   "name of the file that holds the trees.\n"))
        << r.out;
    EXPECT_FALSE(dir.Exists("results.txt"));
  }
}

// The lnL column keeps its width of 14, and a value that fills it gets a
// blank before it: "np:  6): -1104678.500375", never "np:  6):-1104678.500375".
TEST(Messages, WideLogLikelihoodKeepsItsBlank) {
  TempDir dir;
  dir.Write("a.phy",
            "4 8 P\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n"
            "50000 50000 50000 50000 50000 50000 50000 50000\n");
  dir.Write("t.trees", "((a,b),c,d);\n((a,c),b,d);\n");
  dir.Write("tavorn.ctl", FIT);
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.Read("results.txt");
  const std::regex wide(
      R"(\nlnL\(ntime:  5  np:  6\): -1[0-9]{6}\.[0-9]{6} +[-+][0-9]+\.[0-9]{6}\n)");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(out.begin(), out.end(), wide), std::sregex_iterator()), 2)
      << out;
  // A value narrower than the column is printed as before.
  TempDir small;
  small.Write("a.phy", DATA);
  small.Write("t.trees", "((a,b),c,d);\n");
  small.Write("tavorn.ctl", FIT);
  ASSERT_EQ(RunTavorn(small, {"tavorn.ctl"}).status, 0);
  const std::regex narrow(R"(\nlnL\(ntime:  5  np:  6\):    -[0-9]{2}\.[0-9]{6}    \+0\.000000\n)");
  const std::string text = small.Read("results.txt");
  EXPECT_TRUE(std::regex_search(text, narrow)) << text;
}

// ---- legal input that once ended on a numerical dead end ----

// The first 120 sites of six sequences of the bundled primate alignment.
const std::string PRIMATES6 =
    "6 120\n"
    "Tarsius_syrichta  "
    "AAGTTTCATTGGAGCCACCACTCTTATAATTGCCCATGGCCTCACCTCCTCCCTATTATTTTGCCTAGCAAATACAAACTACGAACGAGTCCAC"
    "AGTCGAACAATAGCACTAGCCCGTGG\n"
    "Lemur_catta  "
    "AAGCTTCATAGGAGCAACCATTCTAATAATCGCACATGGCCTTACATCATCCATATTATTCTGTCTAGCCAACTCTAACTACGAACGAATCCAT"
    "AGCCGTACAATACTACTAGCACGAGG\n"
    "Homo_sapiens  "
    "AAGCTTCACCGGCGCAGTCATTCTCATAATCGCCCACGGGCTTACATCCTCATTACTATTCTGCCTAGCAAACTCAAACTACGAACGCACTCAC"
    "AGTCGCATCATAATCCTCTCTCAAGG\n"
    "Pan  "
    "AAGCTTCACCGGCGCAATTATCCTCATAATCGCCCACGGACTTACATCCTCATTATTATTCTGCCTAGCAAACTCAAATTATGAACGCACCCAC"
    "AGTCGCATCATAATTCTCTCCCAAGG\n"
    "Gorilla  "
    "AAGCTTCACCGGCGCAGTTGTTCTTATAATTGCCCACGGACTTACATCATCATTATTATTCTGCCTAGCAAACTCAAACTACGAACGAACCCAC"
    "AGCCGCATCATAATTCTCTCTCAAGG\n"
    "Pongo  "
    "AAGCTTCACCGGCGCAACCACCCTCATGATTGCCCATGGACTCACATCCTCCCTACTGTTCTGCCTAGCAAACTCAAACTACGAACGAACCCAC"
    "AGCCGCATCATAATCCTCTCTCAAGG\n";
const std::string PRIMATES6_TREE =
    "((((Homo_sapiens,Pan),Gorilla),Pongo),Tarsius_syrichta,Lemur_catta);\n";

std::string LnLLine(const std::string& results) {
  const size_t at = results.find("\nlnL(");
  return at == std::string::npos ? "" : results.substr(at, results.find('\n', at + 1) - at);
}

// UNREST has no kappa: its eleven rates are estimated whatever fix_kappa
// says (as under TN93 and REV). With fix_kappa = 1 the rate matrix was once
// built from the entries after the times (alpha, rho), singular here.
TEST(Messages, UnrestWithFixKappaFitsItsRates) {
  const std::string model = FILES + "runmode = 0\nmodel = 8\nkappa = 0.5\nalpha = 0.5\nrho = 0.4\n";
  for (const char* ncatG : {"ncatG = 5\n", "ncatG = 4\n"}) {
    std::string lnl[2];
    for (int fix = 0; fix < 2; fix++) {
      for (const char* seed : {"1", "77"}) {
        SCOPED_TRACE(std::string(ncatG) + " fix_kappa " + std::to_string(fix) + " seed " + seed);
        TempDir dir;
        dir.Write("a.phy", PRIMATES6);
        dir.Write("t.trees", PRIMATES6_TREE);
        dir.Write("tavorn.ctl", model + ncatG + "fix_kappa = " + std::to_string(fix) + "\n");
        setenv("TAVORN_SEED", seed, 1);
        ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
        unsetenv("TAVORN_SEED");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(Has(r.out, "xmax")) << r.out;
        const std::string line = LnLLine(dir.Read("results.txt"));
        EXPECT_TRUE(Has(line, "np: 20)")) << line;  // 9 branches and 11 rates
        if (lnl[fix].empty()) lnl[fix] = line;
        EXPECT_EQ(line, lnl[fix]) << "another maximum from another start";
      }
    }
    EXPECT_EQ(lnl[1], lnl[0]);
  }
}

// A tree whose branches all have length 0 allows no change: every site whose
// tips differ has likelihood 0 and no posterior. The reconstruction takes the
// limit of short branches, where each node's state is the one of the fewest
// changes. Here ((a,b),c,d) with the root 5 and node 6 = (a,b):
//   site 6  TTCC: 6 = T (with a and b), 5 = C (with c and d), one change 5..6;
//   site 9  AGGG: both G, one change on the branch to a;
//   site 12 CCAA: 6 = C, 5 = A.
// Codons of these sites: no stop codon at the nodes, so the amino acids are
// listed (the posteriors were once 0/0 and stopped the run there).
TEST(Messages, ZeroLengthTreeReconstructsFromTheTips) {
  TempDir dir;
  dir.Write("a.phy", "4 12\na  ATGCTTAAACCC\nb  ATGCTTAAGCCC\nc  ATGCTCAAGCCA\nd  ATGCTCAAGCCA\n");
  dir.Write("t.trees", "((a:0,b:0):0,c:0,d:0);\n");
  dir.Write(
      "tavorn.ctl",
      FILES + "runmode = 0\nmodel = 4\nkappa = 2\nRateAncestor = 1\nfix_blength = 2\nicode = 0\n");
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string rst = dir.Read("rst");
  for (const char* line : {
           "\n3 site patterns have likelihood 0 on this tree (different states across branches of "
           "length 0): its "
           "5 branches of length 0 are taken as 1e-06 long here, so the states follow the fewest "
           "changes.\n",
           "\n   6      1   TTCC: C(1.000) T(1.000) \n",
           "\n   9      1   AGGG: G(1.000) G(1.000) \n",
           "\n  12      1   CCAA: A(1.000) C(1.000) \n",
           "\n   3  AAA(K) AAG(K) AAG(K) AAG(K):  K (1.000) K (1.000)\n",
           "\n\t   6 C 1.000 -> T 1.000\n",
       })
    EXPECT_TRUE(Has(rst, line)) << "missing: " << line << "\n" << rst;
  // The lengths of the tree itself are left as given.
  EXPECT_TRUE(Has(rst, "((a: 0.000000, b: 0.000000): 0.000000, c: 0.000000, d: 0.000000);")) << rst;
  EXPECT_TRUE(
      Has(dir.Read("results.txt.json"),
          "\"newick\": \"((a: 0.000000, b: 0.000000): 0.000000, c: 0.000000, d: 0.000000);\""));
}

}  // namespace
