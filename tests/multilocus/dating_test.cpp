// Divergence times over several loci (clock 5 and 6), run end to end on the
// bundled example and on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

const char* const EXAMPLE_FILES[] = {"dating.ctl", "primates3.phy", "primates3.trees"};

void CopyDatingExample(const TempDir& dir) {
  for (const char* f : EXAMPLE_FILES) dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
}

// The control file of the example with some settings replaced.
std::string ExampleControl(const std::string& extra) {
  return "seqfile = primates3.phy\ntreefile = primates3.trees\noutfile = dating.txt\n"
         "noisy = 0\nndata = 3\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\nalpha = 0\n"
         "getSE = 1\ncleandata = 0\n" + extra;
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
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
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

}  // namespace

// The bundled example under clock 5: three loci of the primate alignment
// (9 to 12 species each), two calibrated nodes, HKY85 with one kappa per
// locus. The printed lnL is the sum of the loci's lnL that IQ-TREE 2 finds
// on the gene trees with lengths rate x time span:
//   python3 tests/multilocus/iqtree_loci.py RUNDIR primates3.phy dating.txt HKY
// (iqtree2 -s locus.phy -te gene.nwk -m 'HKY{k}+F{..}' -blfix -wsl per locus)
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
  for (auto it = std::sregex_iterator(res.begin(), res.end(), re); it != std::sregex_iterator(); ++it) {
    const double age = std::stod((*it)[1].str()), g = std::stod((*it)[2].str());
    if (std::fabs(age - 0.25) < 1e-9 || std::fabs(age - 0.06) < 1e-9) continue;
    EXPECT_LT(std::fabs(g) * 0.02, 0.02) << "age " << age << " gradient " << g;
    nchecked++;
  }
  EXPECT_GE(nchecked, 6) << res;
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
    dir.Write("c.ctl", "seqfile = primates.phy\ntreefile = t.trees\noutfile = out.txt\nnoisy = 0\n"
                       "ndata = 1\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 0\nalpha = 0.5\n"
                       "getSE = 1\ncleandata = 0\nclock = " + std::to_string(clock) + "\n");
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
      {"species not in master tree", ok, {"M_sylvanus  ", "M_sylvestris"}, "",
       "species M_sylvestris not found in master tree"},
      {"master tree not rooted", replace(replace(ok, "(Lemur_catta,", "Lemur_catta,"), ")));", "));"),
       {}, "", "check and think about multificating trees."},
      {"lower bound above upper", replace(ok, "@0.25", ">0.3<0.2"), {}, "",
       "node 16 of the master tree: lower bound 0.3 above upper bound 0.2"},
      {"bounds and an age", replace(ok, "@0.25", ">0.2<0.3@0.25"), {}, "",
       "Use 'G(alpha, beta)' to specify the gamma calibration"},
      {"a bound without an age", replace(ok, "@0.25", ">0.2"), {}, "",
       "node 16 of the master tree: a calibration needs the node's age"},
      {"age outside its bound", replace(ok, "@0.25", ">0.3@0.25"), {}, "",
       "age 0.25 outside its bounds"},
      {"no calibration", replace(replace(ok, "@0.25", ""), "@0.06", ""), {}, "",
       "needs fossil calibrations"},
      {"too few species in the tree file", replace(ok, "12 1", "13 1"), {}, "",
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
