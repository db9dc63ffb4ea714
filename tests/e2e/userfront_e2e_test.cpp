// What a user meets first, run on the built program: values the control
// file cannot hold refused, --help and --version, alignments and trees as
// other programs write them, progress on a terminal, the list of files
// written and the JSON summary.
#include <gtest/gtest.h>
#include <pty.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// The bundled example with the control file's lines for the alignment and
// the tree file replaced; extra lines appended.
void Example(const TempDir& dir, const std::string& seqfile = "primates.phy",
             const std::string& treefile = "primates.trees", const std::string& extra = "") {
  CopyExample(dir);
  std::string ctl = dir.Read("tavorn.ctl");
  ctl = Replace(ctl, "seqfile = primates.phy", "seqfile = " + seqfile);
  ctl = Replace(ctl, "treefile = primates.trees", "treefile = " + treefile);
  dir.Write("tavorn.ctl", ctl + extra);
}

// The number after the first occurrence of key.
double After(const std::string& text, const std::string& key) {
  size_t p = text.find(key);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + key.size(), nullptr);
}

const std::string FILES = "seqfile = data.phy\ntreefile = data.trees\noutfile = results.txt\n";

}  // namespace

// A value that is no number ends the run naming key, value and file; before,
// such values were silently stored as 1 (or read up to the first bad
// character) and the run ended with status 0.
TEST(ControlFileValues, RefusedWithKeyValueAndFile) {
  struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"model = GTRX",
       "\nError: model = GTRX in tavorn.ctl: the value is not a number (use 0 to 10 or a model "
       "name such as HKY85).\n"},
      {"model =7b", "\nError: model = 7b in tavorn.ctl: the value is not a number"},
      {"getSE = no", "\nError: getSE = no in tavorn.ctl: the value is not a number.\n"},
      {"kappa = two", "\nError: kappa = two in tavorn.ctl: the value is not a number.\n"},
      {"kappa = ", "\nError: kappa =  in tavorn.ctl: no value given.\n"},
      {"kappa = 2abc", "\nError: kappa = 2abc in tavorn.ctl"},
      {"kappa = 2,5", "\nError: kappa = 2,5 in tavorn.ctl"},
      {"kappa = 0x10", "\nError: kappa = 0x10 in tavorn.ctl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    Example(dir, "primates.phy", "primates.trees", std::string(c.line) + "\n");
    ProgramRun r = RunTavorn(dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_FALSE(dir.Exists("results.txt"));  // refused before any analysis
  }
}

// Names of models, blanks on one side of "=", CR line ends: read as meant.
TEST(ControlFileValues, ReadAsTheUserMeant) {
  TempDir ref;
  Example(ref, "primates.phy", "primates.trees", "model = 7\nkappa = 3\n");
  ASSERT_EQ(RunTavorn(ref).status, 0);
  const std::string want = ref.Read("results.txt");
  ASSERT_TRUE(Has(want, "primates.phy  REV dGamma")) << want;

  struct {
    const char* what;
    std::string extra;
    bool cr;
  } cases[] = {
      {"GTR by name, no blank after =", "model = GTR\nkappa =3\n", false},
      {"REV by name, no blank before =", "model= REV\nkappa= 3\n", false},
      {"CR-only line ends", "model = 7\nkappa = 3\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Example(dir, "primates.phy", "primates.trees", c.extra);
    if (c.cr) dir.Write("tavorn.ctl", Replace(dir.Read("tavorn.ctl"), "\n", "\r"));
    ProgramRun r = RunTavorn(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.Read("results.txt"), want);
  }
}

TEST(ControlFileValues, KeyReadOnItsFirstEightCharactersWarns) {
  TempDir dir;
  dir.Write("tavorn.ctl", FILES + "runmode = 1\nfix_kappaXYZ = 1\n");
  dir.Write("data.phy", "2 4\na  ACGT\nb  ACGA\n");
  ProgramRun r = RunTavorn(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "\nWarning: option fix_kappaXYZ in tavorn.ctl is read as fix_kappa\n"))
      << r.out;
}

TEST(CommandLine, HelpAndVersion) {
  for (const char* arg : {"--help", "-h", "--version", "-v"}) {
    SCOPED_TRACE(arg);
    TempDir dir;
    ProgramRun r = RunTavorn(dir, {arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tavorn ", 0), 0u) << r.out;
    bool help = arg[1] == 'h' || arg[2] == 'h';
    EXPECT_EQ(Has(r.out, "Usage:"), help) << r.out;
    if (help) {
      for (const char* piece : {"tavorn FILE", "  kappa         5     ", "  fix_alpha     1     ",
                                "  ncatG         4     ", "outfile.json", "2base.t", "lnf"}) {
        EXPECT_TRUE(Has(r.out, piece)) << piece << "\n" << r.out;
      }
    }
    EXPECT_FALSE(dir.Exists("rub"));  // no run, no files
  }
}

// The same alignment and the same tree, as IQ-TREE 2, R ape, PhyML and
// DendroPy write them: the same fit, to the last digit.
TEST(ForeignFiles, SameFitAsTheBundledExample) {
  TempDir ref;
  Example(ref);
  ASSERT_EQ(RunTavorn(ref).status, 0);
  const std::string want = ref.Read("results.txt");
  const double lnL = After(want, "np: 23):");
  ASSERT_TRUE(std::isfinite(lnL)) << want;

  struct {
    const char* seq;    // under tests/data/fixtures, or the example's
    const char* trees;  // under tests/tree/data ("" the example's)
    bool sameOutput;    // results.txt the same but for the file name
  } cases[] = {
      {"primates_iqtree.fa", "", true},
      {"primates_iqtree.phy", "", true},
      {"primates_ape_interleaved.phy", "", true},
      {"primates.phy", "primates_iqtree_ufboot.tre", false},
      {"primates.phy", "primates_phyml_alrt.tre", false},
      {"primates_iqtree.phy", "primates_dendropy_names.tre", false},
      {"primates_ape_interleaved.phy", "primates_raxml_branchlabels.tre", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seq) + " " + c.trees);
    TempDir dir;
    std::string trees = *c.trees ? c.trees : "primates.trees";
    Example(dir, c.seq, trees);
    // the example's alignment is there already
    if (std::string(c.seq) != "primates.phy")
      dir.CopyFromSource(std::string("tests/data/fixtures/") + c.seq, c.seq);
    if (*c.trees) dir.CopyFromSource(std::string("tests/tree/data/") + c.trees, c.trees);
    ProgramRun r = RunTavorn(dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string got = dir.Read("results.txt");
    if (c.sameOutput) {
      EXPECT_EQ(Replace(got, c.seq, "primates.phy"), want);
    }
    EXPECT_NEAR(After(got, "np: 23):"), lnL, 2e-6) << got;
  }
}

// Progress goes to standard error only when it is a terminal; the files and
// standard output stay the same.
TEST(Progress, OnATerminalOnly) {
  TempDir plain;
  Example(plain);
  ProgramRun r = RunTavorn(plain);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  TempDir tty;
  Example(tty);
  const ProgramRun t = RunOnATerminal(tty, {}, false);
  EXPECT_EQ(t.status, 0);
  const std::string& err = t.err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex("\r  lnL = -[0-9]+\\.[0-9]{6}  round [0-9]+  time +0:[0-9]{2}")))
      << err;
  // Elapsed times (the trace lines and "Time used") depend on the machine's load.
  const std::regex time("[0-9]+:[0-9]{2}(:[0-9]{2})?");
  EXPECT_EQ(std::regex_replace(tty.Read("screen.txt"), time, "T"),
            std::regex_replace(r.out, time, "T"));
  // The summary's run time depends on the load too.
  const std::regex runTime("\"run_time_seconds\": [0-9.e+-]+");
  for (const char* f : {"results.txt", "rst", "rst1", "2base.t", "lnf", "results.txt.json"}) {
    EXPECT_EQ(std::regex_replace(tty.Read(f), runTime, "T"),
              std::regex_replace(plain.Read(f), runTime, "T"))
        << f;
  }
}

TEST(FilesWritten, ListedAtTheEnd) {
  TempDir dir;
  Example(dir);
  ProgramRun r = RunTavorn(dir);
  ASSERT_EQ(r.status, 0);
  size_t p = r.out.find("\nFiles written:\n");
  ASSERT_NE(p, std::string::npos) << r.out;
  const std::string list = r.out.substr(p);
  for (const char* f :
       {"results.txt", "results.txt.json", "rst", "rst1", "rub", "2base.t", "lnf"}) {
    EXPECT_TRUE(Has(list, std::string("\n  ") + f + " ")) << f << "\n" << list;
    EXPECT_TRUE(dir.Exists(f)) << f;
  }
  EXPECT_TRUE(std::regex_search(list, std::regex("\n  results.txt +main results: ")));
  EXPECT_TRUE(std::regex_search(list, std::regex("\n  results.txt.json +summary of the results")));
}

// The JSON summary, read with Python's json module: fields, counts, and AIC,
// AICc and BIC as IQ-TREE 2 reports them for the same fit.
TEST(JsonSummary, ValidAndAgreesWithIqtree) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  Example(dir, "primates.phy", "trees.nwk");
  dir.CopyFromSource("tests/data/treetests_primates_trees.nwk", "trees.nwk");
  ProgramRun r = RunTavorn(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  dir.Write("check.py", R"PY(
import json, math, sys
d = json.load(open("results.txt.json"))
assert d["program"] == "tavorn" and d["seqfile"] == "primates.phy", d
ds = d["datasets"]
assert len(ds) == 1 and ds[0]["sites"] == 898 and ds[0]["sequences"] == 12 and ds[0]["gene"] is None
trees = ds[0]["trees"]
assert len(trees) >= 2
for t in trees:
    assert t["model"] == "HKY85" and t["gamma_categories"] == 4
    assert t["np"] == 23 and t["np_with_frequencies"] == 26
    names = [p["name"] for p in t["parameters"]]
    assert len(names) == t["np"] and names[-2:] == ["kappa", "alpha"], names
    assert names[0] == "13..1", names
    assert all(p["se"] is not None and p["se"] > 0 for p in t["parameters"])
    k, n, lnL = 26, 898, t["lnL"]
    assert abs(t["AIC"] - (-2 * lnL + 2 * k)) < 1e-6
    assert abs(t["BIC"] - (-2 * lnL + k * math.log(n))) < 1e-6
    assert t["newick"].startswith("(") and t["newick"].endswith(";")
tests = ds[0]["tree_tests"]
assert len(tests) == len(trees) and sum(1 for x in tests if x["best"]) == 1
assert abs(sum(x["pRELL"] for x in tests) - 1) < 0.01
t = trees[0]
print(t["lnL"], t["AIC"], t["AICc"], t["BIC"])
)PY");
  std::string cmd = "cd " + dir.Path() + " && /usr/bin/python3 check.py 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  double lnL = 0, aic = 0, aicc = 0, bic = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf %lf %lf", &lnL, &aic, &aicc, &bic), 4) << out;
  // IQ-TREE 2.0.7 on the same alignment and first tree, HKY85 with four
  // gamma categories (26 free parameters, 898 sites):
  //   iqtree2 -s prim.fa -m HKY+G4 -te tree1.nwk -nt 1
  // .iqtree: lnL -5728.0664, AIC 11508.1329, AICc 11509.7448, BIC 11632.9373.
  // The criteria differ from IQ-TREE's by exactly -2 times the difference of
  // the two maxima found.
  const double iqL = -5728.0664;
  EXPECT_NEAR(lnL, iqL, 0.01);
  EXPECT_NEAR(aic - 11508.1329, -2 * (lnL - iqL), 2e-4);
  EXPECT_NEAR(aicc - 11509.7448, -2 * (lnL - iqL), 2e-4);
  EXPECT_NEAR(bic - 11632.9373, -2 * (lnL - iqL), 2e-4);
}
