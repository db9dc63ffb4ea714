// The approximately unbiased test and the expected likelihood weights in a
// whole run: fifteen topologies of the primates fitted under a fixed model,
// the table of the tree tests against IQ-TREE 2 on the same trees, the JSON
// summary, and the seed that repeats the replicates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

// HKY85 with kappa and the gamma shape fixed, lengths fitted on every tree.
const char* const CONTROL =
    "seqfile = primates.phy\n"
    "treefile = trees.nwk\n"
    "outfile = results.txt\n"
    "noisy = 0\nverbose = 0\nrunmode = 0\n"
    "model = 4\nfix_kappa = 1\nkappa = 10\nfix_alpha = 1\nalpha = 0.4\nncatG = 4\n"
    "cleandata = 0\n";

void PrimatesRun(const TempDir& dir) {
  dir.CopyFromSource("examples/primates.phy", "primates.phy");
  dir.CopyFromSource("tests/data/treetests_au_primates_trees.nwk", "trees.nwk");
  dir.Write("tavorn.ctl", CONTROL);
}

struct Row {
  int tree = 0;
  double li = 0, dli = 0, se = 0, pkh = 0, psh = 0, prell = 0, elw = 0, pau = 0;
};

// The table of the tree tests and the text from its header to the notes' end.
std::vector<Row> Table(const std::string& out, std::string* text = nullptr) {
  std::vector<Row> rows;
  const std::string header = "pRELL      ELW      pAU\n\n";
  size_t at = out.find(header);
  if (at == std::string::npos) return rows;
  if (text != nullptr) *text = out.substr(at, out.find("\n\n", out.find("pAU: ", at)) - at);
  std::istringstream in(out.substr(at + header.size()));
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    Row r;
    char mark = 0;
    if (sscanf(line.c_str(), "%d%c%lf %lf %lf%lf%lf%lf%lf%lf", &r.tree, &mark, &r.li, &r.dli, &r.se,
               &r.pkh, &r.psh, &r.prell, &r.elw, &r.pau) == 10) {
      rows.push_back(r);
    }
  }
  return rows;
}

// IQ-TREE 2.0.7 on the same alignment and trees, the model fixed at our
// base frequencies, the mean of seeds 1 to 4:
//   iqtree2 -s primates.phy -z trees.nwk -te tree1.nwk -zb 10000 -au -nt 1 -redo -keep-ident
//     -m 'HKY{10}+F{0.324121,0.304020,0.105528,0.266332}+G4{0.4}' -seed S
// (.iqtree, columns logL, p-SH, c-ELW, p-AU; primates.phy with one line per
// sequence). Its p-AU of tree 5 ranges from 0.050 to 0.066 over the seeds.
struct Iq {
  double logL, sh, elw, au;
};
const Iq IQ[15] = {
    {-5728.0719, 1.0, 0.60075, 0.99150},    {-5735.8324, 0.5513, 0.04760, 0.17125},
    {-5743.9100, 0.1942, 0.00737, 0.01012}, {-5741.0081, 0.2970, 0.00514, 0.01360},
    {-5739.9651, 0.3502, 0.02693, 0.05628}, {-5749.8967, 0.0794, 0.00186, 0.00301},
    {-5746.6712, 0.1388, 0.00296, 0.00502}, {-5733.1686, 0.7850, 0.05837, 0.14600},
    {-5733.1273, 0.7860, 0.06452, 0.21700}, {-5733.6671, 0.7300, 0.06352, 0.10425},
    {-5733.8736, 0.7177, 0.06612, 0.11175}, {-5735.8384, 0.5540, 0.04575, 0.13575},
    {-5740.6315, 0.3320, 0.00823, 0.03110}, {-5765.4240, 0.0081, 0.00004, 0.00016},
    {-5746.8004, 0.1505, 0.00088, 0.00798},
};

TEST(AuRun, PrimatesAgainstIqtree) {
  TempDir dir;
  PrimatesRun(dir);
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.Read("results.txt");
  std::vector<Row> rows = Table(out);
  ASSERT_EQ(rows.size(), 15u) << out;
  EXPECT_NE(out.find("pAU: P value of the approximately unbiased test (multiscale bootstrap: 10 "
                     "scales of 0.5 to 1.4 times the sites, 20000 replicates each)\n"),
            std::string::npos);
  // Binomial error of a proportion of 10000 replicates, both programs' own.
  auto mc = [](double p) { return 4 * std::sqrt(2 * p * (1 - p) / 10000) + 0.0005; };
  double sumELW = 0;
  for (int t = 0; t < 15; t++) {
    SCOPED_TRACE(t + 1);
    const Row& x = rows[t];
    // IQ-TREE's smallest branch length is 1e-6, ours 1e-8.
    EXPECT_NEAR(x.li, IQ[t].logL, 0.01);
    EXPECT_NEAR(x.pau, IQ[t].au, 0.03);
    if (std::fabs(IQ[t].au - 0.05) > 0.01) {
      EXPECT_EQ(x.pau < 0.05, IQ[t].au < 0.05);
    }
    EXPECT_NEAR(x.elw, IQ[t].elw, 0.015);
    if (t > 0) {
      EXPECT_NEAR(x.psh, IQ[t].sh, mc(IQ[t].sh));
    }
    sumELW += x.elw;
  }
  EXPECT_NEAR(sumELW, 1, 0.01);
  // The best tree is not rejected; the trees far below it are.
  EXPECT_GT(rows[0].pau, 0.9);
  EXPECT_LT(rows[13].pau, 0.01);
}

// The JSON holds ELW and pAU of every tree, as the table prints them.
TEST(AuRun, JsonHoldsElwAndPau) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  PrimatesRun(dir);
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Row> rows = Table(dir.Read("results.txt"));
  ASSERT_EQ(rows.size(), 15u);
  std::string expect;
  char buf[64];
  for (const Row& x : rows) {
    snprintf(buf, sizeof buf, "%.3f %.3f\n", x.elw, x.pau);
    expect += buf;
  }
  dir.Write("check.py",
            "import json\n"
            "t = json.load(open('results.txt.json'))['datasets'][0]['tree_tests']\n"
            "for x in t: print('%.3f %.3f' % (x['ELW'], x['pAU']))\n");
  std::string cmd = "cd " + dir.Path() + " && /usr/bin/python3 check.py 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  for (char line[256]; fgets(line, sizeof line, p);) got += line;
  ASSERT_EQ(pclose(p), 0) << got;
  EXPECT_EQ(got, expect);
}

// The replicates come from the run's one random stream: the same seed gives
// the same table, another seed other replicates.
TEST(AuRun, SeedRepeatsTheReplicates) {
  auto run = [](const char* seed) {
    TempDir dir;
    PrimatesRun(dir);
    setenv("TAVORN_SEED", seed, 1);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    unsetenv("TAVORN_SEED");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string text;
    Table(dir.Read("results.txt"), &text);
    return text;
  };
  const std::string a = run("7"), b = run("7"), c = run("8");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace
