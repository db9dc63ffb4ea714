// Divergence times over several loci (clock 5 and 6), run end to end on the
// bundled example and on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

const char* const EXAMPLE_FILES[] = {"dating.ctl", "primates3.phy", "primates3.trees"};

void CopyDatingExample(const TempDir& dir) {
  for (const char* f : EXAMPLE_FILES)
    dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
}

// The control file of the example with some settings replaced.
std::string ExampleControl(const std::string& extra) {
  return "seqfile = primates3.phy\ntreefile = primates3.trees\noutfile = dating.txt\n"
         "noisy = 0\nndata = 3\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\nalpha = 0\n"
         "getSE = 1\ncleandata = 0\n" +
         extra;
}

double Number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return NAN;
  return std::stod(m[1].str());
}

double PrintedLnL(const std::string& out) {
  return Number(out, R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
}

// "Node  k (Kernnode ..) Time  t" lines of the results.
std::vector<double> NodeTimes(const std::string& out) {
  std::vector<double> t;
  std::regex re(R"(Node +\d+ \(Kernnode +\d+\) Time +([0-9.]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    t.push_back(std::stod((*it)[1].str()));
  return t;
}

bool Have(const char* cmd) {
  std::string c = std::string("command -v ") + cmd + " >/dev/null 2>&1";
  return std::system(c.c_str()) == 0;
}

std::string Capture(const std::string& cmd) {
  std::string s;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return s;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) s.append(buf, n);
  pclose(p);
  return s;
}

// Every SE printed is a positive number; an estimate without one (on a
// bound: "*", in a direction the likelihood is flat in: "**") carries its
// mark, and each mark used is explained by one line.
void ExpectSoundStandardErrors(const std::string& out) {
  EXPECT_EQ(out.find("nan"), std::string::npos);
  size_t at = out.find("SEs for parameters:\n");
  ASSERT_NE(at, std::string::npos);
  at += 20;
  const std::string row = out.substr(at, out.find('\n', at) - at);
  std::regex field(R"(\S+)");
  int n = 0;
  for (auto it = std::sregex_iterator(row.begin(), row.end(), field); it != std::sregex_iterator();
       ++it, ++n) {
    const std::string v = it->str();
    if (v == "*" || v == "**") continue;
    EXPECT_GT(std::stod(v), 0.0) << row;
  }
  EXPECT_GT(n, 0);
  std::smatch m;
  const std::string times = out.substr(out.find("Nodes and Times"));
  EXPECT_FALSE(std::regex_search(times, m, std::regex(R"(\+- +-)"))) << times;
  if (row.find(" * ") != std::string::npos || row.back() == '*') {
    EXPECT_NE(out.find("*  SE not available: the estimate lies on a bound"), std::string::npos);
  }
  if (row.find("**") != std::string::npos) {
    EXPECT_NE(out.find("** SE not available: the likelihood is flat along this parameter"),
              std::string::npos);
  }
}

// The printed SEs against those of an independent script (NumPy pruning
// under HKY85, central differences of the summed lnL over the parameters
// with a printed SE, the marked ones held as printed):
//   python3 tests/multilocus/se_reference.py RUNDIR primates3.phy dating.txt
void ExpectReferenceStandardErrors(const TempDir& dir, const std::string& out) {
  if (!Have("/usr/bin/python3")) return;
  const std::string res =
      Capture("/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
              "/tests/multilocus/se_reference.py " + dir.Path() + " primates3.phy dating.txt 2>&1");
  EXPECT_NEAR(Number(res, R"(lnL (-?[0-9.]+))"), PrintedLnL(out), 1e-3) << res;
  std::regex re(R"(se (\d+) ([0-9.]+) (\S+))");
  int n = 0;
  for (auto it = std::sregex_iterator(res.begin(), res.end(), re); it != std::sregex_iterator();
       ++it, ++n) {
    const double ours = std::stod((*it)[2].str()), ref = std::stod((*it)[3].str());
    EXPECT_NEAR(ours, ref, 0.02 * ref) << "parameter " << (*it)[1].str();
  }
  EXPECT_GE(n, 10) << res;
}

}  // namespace

// The bundled example under clock 5: three loci of the primate alignment
// (9 to 12 species each), two calibrated nodes, HKY85 with one kappa per
// locus. The printed lnL is the sum of the loci's lnL that IQ-TREE 2 finds
// on the gene trees with lengths rate x time span:
//   python3 tests/multilocus/iqtree_loci.py RUNDIR primates3.phy dating.txt HKY
// (iqtree2 -s locus.phy -te gene.nwk -m 'HKY{k}+F{..}' -blfix -keep-ident -wsl per locus)
// gave sum -5216.827770 at the printed estimates; the same script in the
// test when iqtree2 is installed, and its central finite differences of the
// summed lnL in every free age vanish at the estimates.
TEST(MultiLocusClock5, ExampleMatchesIqtreeAndIsAMaximum) {
  TempDir dir;
  CopyDatingExample(dir);
  ProgramRun r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = dir.Read("dating.txt");
  const double lnL = PrintedLnL(out);
  EXPECT_NEAR(lnL, -5216.827770, 5216.83 * 1e-6);
  ExpectSoundStandardErrors(out);
  ExpectReferenceStandardErrors(dir, out);
  EXPECT_NE(out.find("Substititon rates for genes (per time unit)"), std::string::npos);
  EXPECT_NE(out.find("kappa for genes"), std::string::npos);
  EXPECT_NE(r.out.find("node 15 age fixed at 0.250"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("node 19 age fixed at 0.060"), std::string::npos);
  // The calibrated ages stay where they were fixed.
  std::vector<double> t = NodeTimes(out);
  ASSERT_EQ(t.size(), 11u);
  EXPECT_DOUBLE_EQ(t[3], 0.25);
  EXPECT_DOUBLE_EQ(t[7], 0.06);
  for (double v : t) EXPECT_GT(v, 0.0);

  if (!Have("iqtree2") || !Have("/usr/bin/python3")) GTEST_SKIP() << "iqtree2 or python3 missing";
  const std::string script = std::string(TAVORN_SOURCE_DIR) + "/tests/multilocus/iqtree_loci.py";
  std::string res = Capture("/usr/bin/python3 " + script + " " + dir.Path() +
                            " primates3.phy dating.txt HKY gradient");
  const double sum = Number(res, R"(sum (-?[0-9.]+))");
  EXPECT_NEAR(lnL, sum, std::fabs(sum) * 1e-6) << res;
  // Calibrated nodes (ages 0.25 and 0.06) are held; every other interior age
  // sits where the derivative of the summed lnL vanishes: a step of one SE
  // (0.005 to 0.02 here) moves lnL by under 0.02 through the slope, and
  // |g| < 1 per time unit is that bound.
  std::regex re(R"(grad \d+ ([0-9.]+) \S+ (\S+))");
  int nchecked = 0;
  for (auto it = std::sregex_iterator(res.begin(), res.end(), re); it != std::sregex_iterator();
       ++it) {
    const double age = std::stod((*it)[1].str()), g = std::stod((*it)[2].str());
    if (std::fabs(age - 0.25) < 1e-9 || std::fabs(age - 0.06) < 1e-9) continue;
    EXPECT_LT(std::fabs(g) * 0.02, 0.02) << "age " << age << " gradient " << g;
    nchecked++;
  }
  EXPECT_GE(nchecked, 6) << res;
}

// Discrete gamma with one alpha per locus: the same sum over loci, IQ-TREE
// with '+G4{alpha}' (category means) on each locus, gave -5015.068560 at the
// printed estimates.
TEST(MultiLocusClock5, GammaLociMatchIqtree) {
  TempDir dir;
  CopyDatingExample(dir);
  dir.Write("dating.ctl", ExampleControl("clock = 5\nfix_alpha = 0\nalpha = 0.5\n"));
  ProgramRun r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = dir.Read("dating.txt");
  EXPECT_NEAR(PrintedLnL(out), -5015.068560, 5015.07 * 1e-6);
  EXPECT_NE(out.find("alpha for genes"), std::string::npos);
  if (!Have("iqtree2") || !Have("/usr/bin/python3")) GTEST_SKIP() << "iqtree2 or python3 missing";
  const std::string res =
      Capture("/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
              "/tests/multilocus/iqtree_loci.py " + dir.Path() + " primates3.phy dating.txt HKY");
  const double sum = Number(res, R"(sum (-?[0-9.]+))");
  EXPECT_NEAR(PrintedLnL(out), sum, std::fabs(sum) * 1e-6) << res;
}

// One locus and one calibration at the root: clock 5 is the global clock of
// a single data set (clock = 1) with the same calibration, ages, rate,
// kappa, alpha and lnL alike.
TEST(MultiLocusClock5, OneLocusIsTheGlobalClock) {
  TempDir dir;
  dir.CopyFromSource("examples/primates.phy", "primates.phy");
  dir.Write("t.trees",
            "12 1\n(Tarsius_syrichta,(Lemur_catta,((((((Homo_sapiens,Pan),Gorilla),Pongo),"
            "Hylobates),(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),"
            "Saimiri_sciureus)))@1.0;\n");
  std::string outs[2];
  int k = 0;
  for (int clock : {1, 5}) {
    dir.Write("c.ctl",
              "seqfile = primates.phy\ntreefile = t.trees\noutfile = out.txt\nnoisy = 0\n"
              "ndata = 1\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 0\nalpha = 0.5\n"
              "getSE = 1\ncleandata = 0\nclock = " +
                  std::to_string(clock) + "\n");
    ProgramRun r = RunTavorn(dir, {"c.ctl"});
    ASSERT_EQ(r.status, 0) << r.out;
    outs[k++] = dir.Read("out.txt");
  }
  EXPECT_NEAR(PrintedLnL(outs[0]), PrintedLnL(outs[1]), 1e-4);
  std::vector<double> t1 = NodeTimes(outs[0]), t5 = NodeTimes(outs[1]);
  ASSERT_EQ(t1.size(), 11u);
  ASSERT_EQ(t5.size(), t1.size());
  for (size_t i = 0; i < t1.size(); i++) EXPECT_NEAR(t1[i], t5[i], 2e-5) << "node " << i + 13;
}

// fix_blength = 2 (keep the lengths of the tree file) has nothing to keep
// here: the ages are estimated as without it.
TEST(MultiLocusClock5, FixedLengthsOptionIgnored) {
  TempDir dir;
  CopyDatingExample(dir);
  dir.Write("dating.ctl", ExampleControl("clock = 5\nfix_blength = 2\n"));
  ProgramRun r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NEAR(PrintedLnL(dir.Read("dating.txt")), -5216.827770, 5216.83 * 1e-6);
}

// Bad input: each a clear message and status 255.
TEST(MultiLocusClock5, BadInput) {
  const std::string ok =
      "12 1\n(Tarsius_syrichta,(Lemur_catta,((((((Homo_sapiens,Pan)@0.06,Gorilla),Pongo),"
      "Hylobates),(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus))@0.25,"
      "Saimiri_sciureus)));\n";
  auto replace = [](std::string s, const std::string& a, const std::string& b) {
    return s.replace(s.find(a), a.size(), b);
  };
  struct Case {
    const char* what;
    std::string tree;
    std::string seqEdit[2];  // a name in the sequence file and its replacement
    std::string extra;
    const char* message;
  } cases[] = {
      {"species not in master tree",
       ok,
       {"M_sylvanus  ", "M_sylvestris"},
       "",
       "species M_sylvestris not found in master tree"},
      {"master tree not rooted",
       replace(replace(ok, "(Lemur_catta,", "Lemur_catta,"), ")));", "));"),
       {},
       "",
       "check and think about multificating trees."},
      {"lower bound above upper",
       replace(ok, "@0.25", ">0.3<0.2"),
       {},
       "",
       "node 16 of the master tree: lower bound 0.3 above upper bound 0.2"},
      {"bounds and an age",
       replace(ok, "@0.25", ">0.2<0.3@0.25"),
       {},
       "",
       "Use 'G(alpha, beta)' to specify the gamma calibration"},
      {"a bound without an age",
       replace(ok, "@0.25", ">0.2"),
       {},
       "",
       "node 16 of the master tree: a calibration needs the node's age"},
      {"age outside its bound",
       replace(ok, "@0.25", ">0.3@0.25"),
       {},
       "",
       "age 0.25 outside its bounds"},
      {"no calibration",
       replace(replace(ok, "@0.25", ""), "@0.06", ""),
       {},
       "",
       "needs fossil calibrations"},
      {"too few species in the tree file",
       replace(ok, "12 1", "13 1"),
       {},
       "",
       "is missing in the tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyDatingExample(dir);
    dir.Write("primates3.trees", c.tree);
    if (!c.seqEdit[0].empty()) {
      std::string seq = dir.Read("primates3.phy");
      size_t at = seq.rfind(c.seqEdit[0]);
      ASSERT_NE(at, std::string::npos);
      seq.replace(at, c.seqEdit[0].size(), c.seqEdit[1]);
      dir.Write("primates3.phy", seq);
    }
    dir.Write("dating.ctl", ExampleControl("clock = 5\n" + c.extra));
    ProgramRun r = RunTavorn(dir, {"dating.ctl"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}

// Clock 6 on the bundled loci: the three steps run, with their files, the
// step-3 lnL is IQ-TREE's on the grouped rates, and the smoothing objective of step 2 is the one an
// independent script computes from the formula (tests/multilocus/smoothing_reference.py, SciPy): at
// a given point (in.ClockStep2) the same value, and SciPy's L-BFGS-B from the same step-1 lengths
// (in.ClockStep1) the same minimum.
TEST(MultiLocusClock6, StepsFilesAndTheSmoothingObjective) {
  TempDir dir;
  CopyDatingExample(dir);
  dir.Write("dating.ctl", ExampleControl("clock = 6\n"));
  ProgramRun r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = dir.Read("dating.txt");
  for (const char* s : {"Step 1: Estimate branch lengths under no clock.",
                        "Step 2: Ad hoc rate smoothing to estimate branch rates.",
                        "Step 3: ML estimation of times and rates.", "Collapsing rates into groups",
                        "Sum of lnL over loci =", "Substititon rates for genes (per time unit)"})
    EXPECT_NE(out.find(s), std::string::npos) << s;
  EXPECT_NE(dir.Read("in.BV").find("Locus 3: 9 sequences, 15+1 branches"), std::string::npos);
  // RateDist.txt: per locus the count and a lower-triangular matrix of rate
  // differences, one row per node but the root.
  const std::string rd = dir.Read("RateDist.txt");
  EXPECT_NE(rd.find("\n    22\nR"), std::string::npos) << rd.substr(0, 200);
  EXPECT_NE(rd.find("\n    16\nR"), std::string::npos);
  // The step-3 lnL lies above the clock-5 one: the groups only add rates.
  EXPECT_GT(PrintedLnL(out), -5216.827770);
  EXPECT_EQ(r.out.find("The number of rate groups (0 for no change)? ") == std::string::npos,
            false);
  ExpectSoundStandardErrors(out);
  // The step-3 lnL is the sum of the loci's lnL by IQ-TREE 2 on the gene
  // trees with every branch at its group's rate x time span (the last
  // group-labelled tree of each locus):
  //   python3 tests/multilocus/iqtree_loci.py RUNDIR primates3.phy dating.txt HKY
  if (Have("iqtree2") && Have("/usr/bin/python3")) {
    const std::string res =
        Capture("/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
                "/tests/multilocus/iqtree_loci.py " + dir.Path() + " primates3.phy dating.txt HKY");
    const double sum = Number(res, R"(sum (-?[0-9.]+))");
    EXPECT_NEAR(PrintedLnL(out), sum, std::fabs(sum) * 1e-6) << res;
  }

  if (!Have("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  const std::string script = "/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
                             "/tests/multilocus/smoothing_reference.py ";
  const std::string args = " " + dir.Path() + " primates3.trees primates3.phy";
  Capture(script + "prepare" + args);
  ASSERT_TRUE(dir.Exists("in.ClockStep1") && dir.Exists("in.ClockStep2"));
  r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("read MLEs from step 1 from file"), std::string::npos);
  EXPECT_NE(r.out.find("read MLEs from step 2 from file"), std::string::npos);
  const std::string fpat = R"(\nf  = +([0-9.-]+) at the estimates of step 2)";
  const double fAt = Number(r.out, fpat),
               fRef = Number(Capture(script + "eval" + args), R"(f ([0-9.-]+))");
  EXPECT_NEAR(fAt, fRef, 1e-6 * std::fabs(fRef) + 1e-6);

  std::remove(dir.File("in.ClockStep2").c_str());
  r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  const double fMin = Number(r.out, fpat);
  const double fSci = Number(Capture(script + "min" + args), R"(fmin ([0-9.-]+))");
  EXPECT_NEAR(fMin, fSci, 1e-4 * std::fabs(fSci)) << "ours " << fMin << " scipy " << fSci;
}

TEST(MultiLocusClock6, BadInput) {
  {
    SCOPED_TRACE("in.ClockStep1 with too few numbers");
    TempDir dir;
    CopyDatingExample(dir);
    dir.Write("dating.ctl", ExampleControl("clock = 6\n"));
    dir.Write("in.ClockStep1", std::string(21, ' ') + "0.1 0.1 0.1\n");
    ProgramRun r = RunTavorn(dir, {"dating.ctl"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("in.ClockStep1: too few numbers for locus 1 (23 needed, 3 read)"),
              std::string::npos)
        << r.out;
  }
  {
    SCOPED_TRACE("in.ClockStep2 with too few numbers");
    TempDir dir;
    CopyDatingExample(dir);
    dir.Write("dating.ctl", ExampleControl("clock = 6\n"));
    dir.Write("in.ClockStep2", "0.3 0.5 0.5 x\n");
    ProgramRun r = RunTavorn(dir, {"dating.ctl"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("in.ClockStep2: too few numbers for step 2 (68 needed, 3 read)"),
              std::string::npos)
        << r.out;
  }
  {
    // The third locus lacks Homo and the Old World monkeys: neither calibrated node
    // is in its gene tree, and step 1 has no rate for it. Under clock 5 the
    // shared ages still date it.
    SCOPED_TRACE("a locus without calibrations");
    TempDir dir;
    CopyDatingExample(dir);
    std::string seq = dir.Read("primates3.phy");
    size_t third = seq.rfind("9 298");
    ASSERT_NE(third, std::string::npos);
    std::string head = seq.substr(0, third), tail = seq.substr(third);
    std::string kept = "4 298\n";
    for (const char* name : {"Lemur_catta", "Pan", "Gorilla", "Pongo"}) {
      size_t at = tail.find(name);
      kept += tail.substr(at, tail.find('\n', at) - at + 1);
    }
    dir.Write("primates3.phy", head + kept);
    dir.Write("dating.ctl", ExampleControl("clock = 6\n"));
    ProgramRun r = RunTavorn(dir, {"dating.ctl"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nneed fossils for this locus\n(locus 3: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("this calibration is not in gene tree."), std::string::npos);
    dir.Write("dating.ctl", ExampleControl("clock = 5\n"));
    r = RunTavorn(dir, {"dating.ctl"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Simulated loci on a known dated tree (bench/multilocus.py: random tree
// with the root and one daughter node calibrated, 3 loci of 8 species, 2
// species missing from the later loci, 500 sites, simulated by Bio++
// bppseqgen under HKY85): the printed ages lie within one and two standard
// errors of the true ones about as often as a normal estimate would (68%,
// 95%), a little less on data this small. Runs of 120 replicates gave 55-61%
// within 1 SE and 85-88% within 2 (our own NumPy simulator on the same trees:
// 62% and 93%); runs of 40, 53% and 83%. The bppseqgen installed ignores its
// seed option, so the loci differ from run to run and the bounds leave room
// for that.
TEST(MultiLocusClock5, SimulatedAgesWithinTheirErrors) {
  if (!Have("/usr/bin/python3") || !Have("bppseqgen"))
    GTEST_SKIP() << "python3 or bppseqgen missing";
  TempDir dir;
  const std::string res = Capture("/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
                                  "/bench/multilocus.py coverage " + TAVORN_BIN + " " + dir.Path() +
                                  " --reps 40 --loci 3 --tips 8 --sites 500 2>&1");
  const double one = Number(res, R"(([0-9.]+)% within 1 SE)"),
               two = Number(res, R"(([0-9.]+)% within 2 SE)");
  EXPECT_GE(two, 75.0) << res;
  EXPECT_GE(one, 42.0) << res;
  EXPECT_GE(Number(res, R"(coverage over (\d+) ages)"), 160.0) << res;
}

// A large master tree (110 species, the root's bigger side 108 of them, 2
// loci of 200 sites, bench/multilocus.py seed 12): each locus scales its
// vectors at the node above more than 100 tips, and the lnL is still the
// sum IQ-TREE 2 finds (-2874.977240 at the estimates; -keep-ident, since
// IQ-TREE would otherwise drop identical sequences).
TEST(MultiLocusClock5, LargeTreeWithScaling) {
  if (!Have("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  Capture("cd " + std::string(TAVORN_SOURCE_DIR) +
          "/bench && /usr/bin/python3 -c \"import multilocus as m; "
          "m.make_data('" +
          dir.Path() + "', 12, 2, 110, 200, 3, 5)\"");
  std::string ctl = dir.Read("loci.ctl");
  ASSERT_NE(ctl.find("getSE = 1"), std::string::npos);
  dir.Write("loci.ctl", ctl.replace(ctl.find("getSE = 1"), 9, "getSE = 0"));
  ProgramRun r = RunTavorn(dir, {"loci.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 node(s) used for scaling at locus 1: \n 112"), std::string::npos);
  EXPECT_NE(r.out.find("1 node(s) used for scaling at locus 2: \n 109"), std::string::npos);
  const double lnL = PrintedLnL(dir.Read("out.txt"));
  EXPECT_NEAR(lnL, -2874.977240, 2874.98 * 1e-6);
  if (!Have("iqtree2")) GTEST_SKIP() << "iqtree2 missing";
  const std::string res =
      Capture("/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
              "/tests/multilocus/iqtree_loci.py " + dir.Path() + " loci.phy out.txt HKY");
  EXPECT_NEAR(lnL, Number(res, R"(sum (-?[0-9.]+))"), 2874.98 * 1e-6) << res;
}

// Clock 6 on the bundled loci puts the root's branch to its older son in a
// rate group with no branch but the one to Tarsius: the root age trades
// against those rates, and the fit stops on the bound (the son as old as the
// root) or anywhere above it, by the random start. Whatever the start, the
// root age gets no SE ("**"), a son on the bound gets "*", and every other SE
// printed is a positive number that the independent script finds as well.
TEST(MultiLocusClock6, StandardErrorsOnABoundOrARidge) {
  for (const char* seed : {"1", "3"}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    CopyDatingExample(dir);
    dir.Write("dating.ctl", ExampleControl("clock = 6\n"));
    setenv("TAVORN_SEED", seed, 1);
    ProgramRun r = RunTavorn(dir, {"dating.ctl"});
    unsetenv("TAVORN_SEED");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = dir.Read("dating.txt");
    ExpectSoundStandardErrors(out);
    ExpectReferenceStandardErrors(dir, out);
    EXPECT_NE(out.find(R"(Node  13 (Kernnode  22) Time   0.43)"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex(R"(Node  13 \(Kernnode  22\) Time +[0-9.]+ (\S+))")));
    EXPECT_EQ(m[1].str(), "**");
  }
}

// Messages of the tree checks and of the rate smoothing, each reached by an
// input: status 255 and the message. Two loci of four species (from the
// bundled example) or many loci of three.
TEST(MultiLocusClock6, TreeAndSizeMessages) {
  std::string src;
  {
    TempDir tmp;
    tmp.CopyFromSource("examples/multilocus/primates3.phy", "p.phy");
    src = tmp.Read("p.phy");
  }
  std::string four;  // the first two loci, Homo, Pan and two macaques only
  {
    std::regex head(R"((\d+) (\d+)\n)");
    std::vector<std::smatch> heads;
    for (auto it = std::sregex_iterator(src.begin(), src.end(), head); it != std::sregex_iterator();
         ++it)
      heads.push_back(*it);
    ASSERT_GE(heads.size(), 2u);
    for (size_t l = 0; l < 2; l++) {
      const size_t from = static_cast<size_t>(heads[l].position() + heads[l].length());
      const size_t to =
          l + 1 < heads.size() ? static_cast<size_t>(heads[l + 1].position()) : src.size();
      std::string block = "4 " + heads[l][2].str() + "\n";
      std::istringstream in(src.substr(from, to - from));
      for (std::string line; std::getline(in, line);)
        for (const char* name : {"Homo_sapiens ", "Pan ", "Macaca_fuscata ", "M_mulatta "})
          if (line.rfind(name, 0) == 0) block += line + "\n";
      four += block + "\n";
    }
  }
  std::string many;  // 7300 loci of 3 species: 5 rates each, over the 36000 of step 2
  for (int l = 0; l < 7300; l++) many += "3 4\nA  ACGT\nB  ACGA\nC  TCGA\n\n";
  struct Case {
    const char* what;
    std::string tree, seq;
    int ndata;
    const char* message;
  } cases[] = {
      // Both sons of the root calibrated at its own age: branches of length
      // 0 fixed by the calibrations, refused before any step runs.
      {"root branches of length zero",
       "4 1\n((Homo_sapiens,Pan)@0.1,(Macaca_fuscata,M_mulatta)@0.1)@0.1;\n", four, 2,
       "\nError: node 5 (the ancestor of Homo_sapiens and M_mulatta) is calibrated at age 0.1, the "
       "age of "
       "its son node 6 (the ancestor of Homo_sapiens and Pan): a node must be older than its sons; "
       "change "
       "one of the ages.\n"},
      // A node with one son and one with three: as many nodes as a binary
      // tree, so only the sons' count tells.
      {"single son and trifurcation", "4 1\n(((Homo_sapiens,Pan)),Macaca_fuscata,M_mulatta)@0.1;\n",
       four, 2, "master tree has to be binary."},
      {"too many rates for the smoothing", "3 1\n((A,B)@0.1,C)@0.3;\n", many, 7300,
       "change NP for ad hoc rate smoothing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("t.trees", c.tree);
    dir.Write("s.phy", c.seq);
    dir.Write("c.ctl",
              "seqfile = s.phy\ntreefile = t.trees\noutfile = out.txt\nnoisy = 0\nndata = " +
                  std::to_string(c.ndata) +
                  "\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\nalpha = 0\n"
                  "getSE = 1\ncleandata = 0\nclock = 6\n");
    ProgramRun r = RunTavorn(dir, {"c.ctl"});
    EXPECT_EQ(r.status, 255) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos)
        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}
