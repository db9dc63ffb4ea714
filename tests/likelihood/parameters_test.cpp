// The parameter vector: block sizes and initial values, bounds, SetPar,
// the initial values of "in.tavorn", frequency parameters and TreeScore.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "lik_fixture.h"
#include "likelihood/models.h"
#include "util/error.h"
#include "util/timer.h"

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};

// Primates data and tree, with settings for a fit of branch lengths.
void Primates(int model, std::vector<int> genes = {}) {
  likfix::LoadAlignment("lik_primates.phy", 0, genes);
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  com.model = model;
  com.fix_blength = 0;
  com.fix_kappa = model == JC69 || model == F81;
  com.kappa = 2;
  com.alpha = 0;
  com.fix_alpha = 1;
  com.ncatG = 4;
  for (int j = 0; j < 4; j++) com.pi[j] = PiP[j];
}

// Discrete gamma with its shape estimated (starting from 0.5).
void EstimateAlpha() {
  com.alpha = 0.5;
  com.fix_alpha = 0;
  com.nalpha = 1;
}

std::vector<double> Initials(int* fromFile = nullptr) {
  std::vector<double> x(NP, 0.0);
  int ff = 0;
  SetupParameters(x.data(), fromFile ? fromFile : &ff);
  return x;
}

// Bounds as a flat vector of (lower, upper) pairs.
std::vector<double> Bounds() {
  std::vector<double> xb(2 * static_cast<size_t>(com.np));
  ParameterBounds(com.np, reinterpret_cast<double(*)[2]>(xb.data()));
  return xb;
}

// Every case starts from a fresh clock record: a fit run before leaves its
// estimates given as ages and frequencies.
class Parameters : public testing::Test {
 protected:
  void SetUp() override { clk = ClockRecord(); }
};

}  // namespace

TEST_F(Parameters, BlockSizes) {
  struct Case {
    const char* what;
    int model, nhomo, Mgene, ngene, gamma, fixAlpha, fixRho, nparK, clock;
    int np;  // ntime = nbranch = 21, or 10 ages under the global clock
  };
  const Case cases[] = {
      {"HKY85", HKY85, 0, 0, 1, 0, 1, 1, 0, 0, 21 + 1},
      {"JC69", JC69, 0, 0, 1, 0, 1, 1, 0, 0, 21},
      {"TN93", TN93, 0, 0, 1, 0, 1, 1, 0, 0, 21 + 2},
      {"REV", REV, 0, 0, 1, 0, 1, 1, 0, 0, 21 + 5},
      {"UNREST", UNREST, 0, 0, 1, 0, 1, 1, 0, 0, 21 + 11},
      {"HKY85+G estimated", HKY85, 0, 0, 1, 1, 0, 1, 0, 0, 21 + 1 + 1},
      {"HKY85+G fixed alpha", HKY85, 0, 0, 1, 1, 1, 1, 0, 0, 21 + 1},
      {"HKY85+G+rho", HKY85, 0, 0, 1, 1, 0, 0, 0, 0, 21 + 1 + 2},
      {"HKY85 nhomo 1", HKY85, 1, 0, 1, 0, 1, 1, 0, 0, 21 + 1 + 3},
      {"T92 nhomo 1", T92, 1, 0, 1, 0, 1, 1, 0, 0, 21 + 1 + 1},
      {"HKY85 nhomo 2", HKY85, 2, 0, 1, 0, 1, 1, 0, 0, 21 + 21},
      {"HKY85 nhomo 4", HKY85, 4, 0, 1, 0, 1, 1, 0, 0, 21 + 21 + 22 * 3},
      {"HKY85 two genes", HKY85, 0, 0, 2, 0, 1, 1, 0, 0, 21 + 1 + 1},
      {"REV Mgene 3, 3 genes", REV, 0, 3, 3, 0, 1, 1, 0, 0, 21 + 2 + 15},
      {"nparK 1", HKY85, 0, 0, 1, 1, 1, 1, 1, 0, 21 + 1 + 3},
      {"nparK 2", HKY85, 0, 0, 1, 1, 1, 1, 2, 0, 21 + 1 + 3 + 3},
      {"nparK 3", HKY85, 0, 0, 1, 1, 1, 1, 3, 0, 21 + 1 + 3 + 9},
      {"nparK 4", HKY85, 0, 0, 1, 1, 1, 1, 4, 0, 21 + 1 + 3 + 12},
      {"global clock", HKY85, 0, 0, 1, 0, 1, 1, 0, 1, 10 + 1},
      {"global clock, two genes", HKY85, 0, 0, 2, 0, 1, 1, 0, 1, 10 + 1 + 1},
  };
  for (const Case& c : cases) {
    Primates(c.model);
    com.nhomo = c.nhomo;
    com.Mgene = c.Mgene;
    com.ngene = c.ngene;
    for (int g = 0; g <= c.ngene; g++) com.genePatt[g] = g == c.ngene ? com.npatt : 0;
    com.alpha = c.gamma ? 0.5 : 0;
    com.fix_alpha = c.fixAlpha;
    com.nalpha = c.gamma && !c.fixAlpha;
    com.fix_rho = c.fixRho;
    com.rho = c.fixRho ? 0 : 0.3;
    com.nparK = c.nparK;
    com.clock = c.clock;
    if (c.nparK >= 3) com.rho = 0.4;
    std::vector<double> x = Initials();
    EXPECT_EQ(com.ntime, c.clock ? tree.nnode - com.ns : tree.nbranch) << c.what;
    EXPECT_EQ(com.np, c.np) << c.what;
    const std::vector<double> xb = Bounds();
    for (int i = 0; i < com.np; i++) EXPECT_LE(xb[2 * i], xb[2 * i + 1]) << c.what << " " << i;
    const double f = lnLFunction(x.data(), com.np);  // the initial point evaluates
    EXPECT_TRUE(std::isfinite(f) && f > 0) << c.what << " " << f;
    if (c.Mgene == 3) {  // three REV blocks, each 1 then 0.2 .. 0.3
      for (int b = 0; b < 3; b++) {
        const double* r = x.data() + com.ntime + 2 + 5 * b;
        EXPECT_EQ(r[0], 1) << b;
        for (int i = 1; i < 5; i++) EXPECT_TRUE(r[i] >= 0.2 && r[i] < 0.3) << b << " " << i;
      }
    }
  }
}

TEST_F(Parameters, BoundsOfEachBlock) {
  Primates(HKY85);
  com.nhomo = 1;
  EstimateAlpha();
  com.fix_rho = 0;
  com.rho = 0.2;
  Initials();
  ASSERT_EQ(com.np, 21 + 1 + 3 + 1 + 1);
  const std::vector<double> xb = Bounds();
  const int k = com.ntime;
  // Tip and interior branches alike: the bound of the branch-by-branch fit,
  // so that both methods reach a maximum with a tip branch at 0.
  for (int i = 0; i < com.ntime; i++) EXPECT_EQ(xb[2 * i], 1e-8) << i;
  EXPECT_EQ(xb[1], 50);
  EXPECT_EQ(xb[2 * k], 1e-5);  // kappa
  EXPECT_EQ(xb[2 * k + 1], 999);
  EXPECT_EQ(xb[2 * (k + 1)], -19);  // frequency parameters
  EXPECT_EQ(xb[2 * (k + 3) + 1], 9);
  EXPECT_EQ(xb[2 * (k + 4)], 0.005);  // alpha
  EXPECT_EQ(xb[2 * (k + 5)], -0.2);   // rho, the last entry
  EXPECT_EQ(xb[2 * (k + 5) + 1], 0.99);
  noisy = 3;
  testing::internal::CaptureStdout();
  Bounds();
  const std::string out = testing::internal::GetCapturedStdout();
  noisy = 0;
  EXPECT_EQ(out.rfind("\nBounds (np=27):\n   0.000", 0), 0u) << out;
}

// With fixed frequencies only the roots are refreshed; kappa1 and kappa2 of
// TN93 come in this order.
TEST_F(Parameters, SetParTN93Family) {
  Primates(TN93);
  std::vector<double> x = Initials();
  ASSERT_EQ(com.np, 21 + 2);
  double c0[64];
  for (int k = 0; k < 64; k++) c0[k] = Cijk[k];
  x[21] = 4.2;
  x[22] = 2.7;
  SetPar(x.data());
  double root[4], cijk[64];
  int n = 0;
  EigenTN93(TN93, 4.2, 2.7, PiP, &n, root, cijk);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(Root[k], root[k], 1e-14);
  for (int k = 0; k < 64; k++) EXPECT_EQ(Cijk[k], c0[k]);
  EXPECT_EQ(com.kappa, 4.2);
  EXPECT_EQ(nodes[tree.branches[3][1]].branch, x[3]);
}

// nhomo = 1: frequencies from 3 log ratios (T92: the GC content).
TEST_F(Parameters, SetParFrequencies) {
  for (int model : {HKY85, T92}) {
    Primates(model);
    com.nhomo = 1;
    std::vector<double> x = Initials();
    const int kf = com.ntime + 1;
    if (model == T92) {
      x[kf] = 0.4;
      SetPar(x.data());
      EXPECT_DOUBLE_EQ(com.pi[0], 0.3);
      EXPECT_DOUBLE_EQ(com.pi[1], 0.2);
      EXPECT_DOUBLE_EQ(com.pi[2], 0.3);
      EXPECT_DOUBLE_EQ(com.pi[3], 0.2);
      continue;
    }
    x[kf] = 0.5, x[kf + 1] = -1, x[kf + 2] = 0.2;
    SetPar(x.data());
    const double s = 1 + std::exp(0.5) + std::exp(-1.0) + std::exp(0.2);
    EXPECT_NEAR(com.pi[0], std::exp(0.5) / s, 1e-15);
    EXPECT_NEAR(com.pi[1], std::exp(-1.0) / s, 1e-15);
    EXPECT_NEAR(com.pi[2], std::exp(0.2) / s, 1e-15);
    EXPECT_NEAR(com.pi[3], 1 / s, 1e-15);
    FreqParamsToFreqs(x.data());
    EXPECT_NEAR(x[kf], std::exp(0.5) / s, 1e-15);
    EXPECT_NEAR(x[kf + 2], std::exp(0.2) / s, 1e-15);
  }
}

// nhomo = 4 on a rooted tree of 5 tips: 9 sets; nhomo = 3 relabels the nodes;
// nhomo = 5 refuses a node label outside the nodes.
TEST_F(Parameters, NonHomogeneousSets) {
  likfix::LoadSequences({"a", "b", "c", "d", "e"}, {"TCAG", "TCAA", "GGCA", "TTTT", "CCAG"}, 0);
  likfix::LoadTree("((a:0.1,b:0.2):0.1,(c:0.1,(d:0.3,e:0.1):0.2):0.05);");
  com.model = HKY85;
  com.kappa = 2;
  com.fix_blength = 1;
  com.nhomo = 4;
  Initials();
  EXPECT_EQ(com.nFreqSets, 9);
  EXPECT_EQ(com.np, 8 + 8 + 27);
  com.nhomo = 3;
  Initials();
  EXPECT_EQ(com.nFreqSets, 5 + 1 + 1);
  for (int i = 0; i < tree.nnode; i++)
    EXPECT_EQ(nodes[i].label, i < 5 ? i : i == tree.root ? 6 : 5) << i;
  com.nhomo = 5;
  for (int i = 0; i < tree.nnode; i++) nodes[i].label = i % 3;
  std::vector<double> x = Initials();
  EXPECT_EQ(com.nFreqSets, 3);
  nodes[4].label = -1;  // as a re-rooted tree leaves its new root
  testing::internal::CaptureStdout();
  EXPECT_THROW(SetPar(x.data()), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("node label in tree."), std::string::npos);
  nodes[2].label = 9;
  testing::internal::CaptureStdout();
  EXPECT_THROW(Initials(), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nError: node label in tree..\n"),
            std::string::npos);
}

TEST_F(Parameters, FatalOptionCombinations) {
  Primates(HKY85);
  com.clock = 3;
  testing::internal::CaptureStdout();
  EXPECT_THROW(Initials(), RunEnd);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("Combined clock model requires mutliple genes."),
      std::string::npos);
  Primates(HKY85);
  com.fix_kappa = 1;
  com.Mgene = 3;
  testing::internal::CaptureStdout();
  EXPECT_THROW(Initials(), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Mgene options"), std::string::npos);
  Primates(HKY85);
  com.clock = 2;
  testing::internal::CaptureStdout();
  std::vector<double> x(NP, 0.0);
  EXPECT_THROW(TreeScore(x.data(), nullptr), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("local clock in TreeScore"),
            std::string::npos);
}

// fix_blength = -1: every entry random, kappa and alpha included.
TEST_F(Parameters, RandomStart) {
  Primates(HKY85);
  EstimateAlpha();
  com.fix_blength = -1;
  std::vector<double> x = Initials();
  ASSERT_EQ(com.np, 23);
  for (int i = 0; i < 21; i++) EXPECT_TRUE(x[i] >= 0.1 && x[i] < 1.1) << i;
  for (int i = 21; i < 23; i++) EXPECT_TRUE(x[i] >= 0.5 && x[i] < 1.5) << i;
}

namespace {

// Runs the set-up with "in.tavorn" holding text; returns fromFile.
int WithInitials(const std::string& text, std::vector<double>& x, std::string* out = nullptr) {
  std::string buf = text;
  parrec.finitials = fmemopen(buf.data(), buf.size(), "r");
  x.assign(NP, 0.0);
  int fromFile = 0;
  testing::internal::CaptureStdout();
  try {
    SetupParameters(x.data(), &fromFile);
  } catch (...) {
    const std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    fclose(parrec.finitials);
    parrec.finitials = nullptr;
    throw;
  }
  const std::string o = testing::internal::GetCapturedStdout();
  if (out) *out = o;
  fclose(parrec.finitials);
  parrec.finitials = nullptr;
  return fromFile;
}

}  // namespace

TEST_F(Parameters, InitialValuesFromFile) {
  Primates(HKY85);
  com.fix_blength = 2;  // no times: np = kappa + 3 frequency entries
  com.nhomo = 1;
  std::vector<double> x;
  std::string out;
  EXPECT_EQ(WithInitials("3.1 0.1 0.2 0.3\n", x, &out), 1);
  EXPECT_EQ(out, "\nReading initials/paras from file (np=4). Stop if wrong.\n");
  EXPECT_EQ(x[0], 3.1);
  EXPECT_EQ(x[3], 0.3);
  EXPECT_EQ(clk.agesAsParameters, 0);

  // -1 first: the frequencies themselves follow.
  EXPECT_EQ(WithInitials("-1 3.1 0.4 0.3 0.2\n", x), -1);
  EXPECT_EQ(clk.agesAsParameters, 1);
  SetPar(x.data());
  EXPECT_DOUBLE_EQ(com.pi[0], 0.4);
  EXPECT_NEAR(com.pi[3], 0.1, 1e-15);
  EXPECT_EQ(com.kappa, 3.1);
  clk.agesAsParameters = 0;

  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"3.1 0.1 abc 0.3",
       "\nError: in.tavorn: err at #3, the value is missing or not a number; edit or remove "
       "in.tavorn.\n"},
      {"3.1 0.1",
       "\nError: in.tavorn: err at #3, the value is missing or not a number; edit or remove "
       "in.tavorn.\n"},
      {"-1 3.1 0.1",
       "\nError: in.tavorn: err at #3, the value is missing or not a number; edit or remove "
       "in.tavorn.\n"},
      {"3.1 nan 0.1 0.1",
       "\nError: in.tavorn: err at #2, the value is missing or not a number; edit or remove "
       "in.tavorn.\n"},
      {"-1 3.1 0.5 0.4 0.3",
       "base frequencies in in.tavorn must be non-negative and sum to at most 1"},
      {"-1 3.1 0.5 -0.1 0.3",
       "base frequencies in in.tavorn must be non-negative and sum to at most 1"},
  };
  for (const auto& b : bad) {
    EXPECT_THROW(WithInitials(b.text, x, &out), RunEnd) << b.text;
    EXPECT_NE(out.find(b.message), std::string::npos) << b.text << ": " << out;
    clk.agesAsParameters = 0;
  }
}

TEST_F(Parameters, FreqTransformAndCategoryParameters) {
  double x[3] = {0.0, std::log(2.0), std::log(3.0)}, f[3];
  FreqTransform(x, f, 4);  // 1, 2, 3 and 1 over 7
  EXPECT_NEAR(f[0], 1.0 / 7, 1e-15);
  EXPECT_NEAR(f[1], 2.0 / 7, 1e-15);
  EXPECT_NEAR(f[2], 3.0 / 7, 1e-15);
  FreqTransform(x, x, 4);
  EXPECT_NEAR(x[2], 3.0 / 7, 1e-15);

  // nparK = 3 and 4 with K = 3: rows of the category transitions.
  for (int nparK : {3, 4}) {
    Primates(HKY85);
    com.fix_blength = 2;
    com.alpha = 0.5;
    com.ncatG = 3;
    com.nparK = nparK;
    com.rho = 0.4;
    std::vector<double> x2 = Initials();
    const int nrow = nparK == 3 ? 2 : 3;
    ASSERT_EQ(com.np, 1 + 2 + 2 * nrow);
    x2[1] = 0.5, x2[2] = 1.0;
    for (int i = 0; i < 2 * nrow; i++) x2[3 + i] = 0.1 * (i + 1) - 0.3;
    SetPar(x2.data());
    const double* M = ratecat.catTrans;
    for (int i = 0; i < 3; i++) {
      double s = 0;
      for (int j = 0; j < 3; j++) s += M[i * 3 + j];
      EXPECT_NEAR(s, 1, 1e-14) << nparK << " row " << i;
    }
    const double s0 = 1 + std::exp(-0.2) + std::exp(-0.1);
    double mean = 0;
    for (int r = 0; r < 3; r++) mean += ratecat.catFreq[r] * ratecat.catRate[r];
    EXPECT_NEAR(mean, 1, 1e-14);
    if (nparK == 3) {
      // Doubly stochastic, and the scaling of rows and columns of a matrix
      // with exp(x) in its first two rows and columns and 1 elsewhere: the
      // cross ratios against the last row and column are exp(x).
      for (int j = 0; j < 3; j++) EXPECT_NEAR(M[j] + M[3 + j] + M[6 + j], 1, 1e-14);
      for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
          EXPECT_NEAR(M[i * 3 + j] * M[8] / (M[i * 3 + 2] * M[6 + j]), std::exp(x2[3 + i * 2 + j]),
                      1e-12);
    } else {
      EXPECT_NEAR(M[0], std::exp(-0.2) / s0, 1e-15);
      for (int j = 0; j < 3; j++) {  // catFreq is stationary
        double s = 0;
        for (int i = 0; i < 3; i++) s += ratecat.catFreq[i] * M[i * 3 + j];
        EXPECT_NEAR(s, ratecat.catFreq[j], 1e-12);
      }
    }
    const double m0 = M[0];
    FreqParamsToFreqs(x2.data());
    EXPECT_NEAR(x2[3], nparK == 3 ? m0 : std::exp(-0.2) / s0, 1e-15);
  }
}

// nparK = 3 anywhere within the bounds of its parameters (-19 .. 9), where
// rows and columns alone would leave the last row negative: every entry
// positive, every row summing to 1 and every column to 1 within rounding.
TEST(DoublyStochastic, EveryRowAndColumnAProbabilityVector) {
  const std::vector<std::vector<double>> cases = {
      {0, 0, 0, 0},                              // 1/3 everywhere
      {9, 9, 9, 9},                              // upper bounds
      {-19, -19, -19, -19},                      // lower bounds
      {9, -19, -19, 9},                          // near a permutation
      {2.0, 1.5, 0.8, 2.2, 9, -3, 4, -19, 0.5},  // K = 4
  };
  for (const auto& xs : cases) {
    const int K = xs.size() == 4 ? 3 : 4;
    double M[16];
    DoublyStochasticFromParams(xs.data(), M, K);
    for (int i = 0; i < K; i++) {
      double row = 0, col = 0;
      for (int j = 0; j < K; j++) {
        EXPECT_GT(M[i * K + j], 0.0);
        row += M[i * K + j];
        col += M[j * K + i];
      }
      EXPECT_NEAR(row, 1, 1e-15);
      EXPECT_NEAR(col, 1, 1e-12);
    }
    if (xs[0] == 0) {
      EXPECT_NEAR(M[4], 1.0 / 3, 1e-15);
    }
  }
}

// Fit of HKY85+G4 (kappa, alpha and all branch lengths; frequencies fixed)
// on the fixed topology of lik_primates.tre. IQ-TREE 2:
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -m 'HKY+F{0.33,0.32,0.11,0.24}+G4' -nt 1
//   Log-likelihood of the tree: -5725.6933 (alpha 0.3859)
// PhyML 3: phyml -i lik_primates.phy -u lik_primates.tre -m HKY85 -f 0.33,0.32,0.11,0.24 -t e
//   -c 4 -a e -o lr -b 0  gives -5725.689523.
TEST_F(Parameters, TreeScoreMatchesIqTree) {
  Primates(HKY85);
  EstimateAlpha();
  std::vector<double> x(NP, 0.0);
  const double lnL = -TreeScore(x.data(), nullptr);
  EXPECT_NEAR(lnL, -5725.6933, 0.01);
  EXPECT_NEAR(com.alpha, 0.3859, 0.01);
  EXPECT_GT(likrec.nevaluation, 0);
}

// Tree search with "in.tavorn": the substitution parameters are read once
// (np - ntime values) and stay fixed for every later tree; only branch
// lengths are fitted. IQ-TREE 2 with kappa and alpha fixed:
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -m 'HKY{3.1}+F{0.33,0.32,0.11,0.24}+G4{0.6}'
//   -nt 1 Log-likelihood of the tree: -5822.0349
TEST_F(Parameters, TreeScoreHoldsValuesFromFile) {
  Primates(HKY85);
  EstimateAlpha();
  com.runmode = 3;
  std::string buf = "3.1 0.6\n";
  parrec.ninitialsread = 0;  // the first call of the run reads the file
  parrec.finitials = fmemopen(buf.data(), buf.size(), "r");
  std::vector<double> x(NP, 0.0);
  testing::internal::CaptureStdout();
  TreeScore(x.data(), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Those are fixed for tree search.  Stop if wrong."), std::string::npos);
  EXPECT_EQ(com.np, com.ntime);
  for (int t = 0; t < 2; t++) {
    EXPECT_EQ(x[com.ntime], 3.1);
    EXPECT_EQ(com.kappa, 3.1);
    EXPECT_EQ(com.alpha, 0.6);
    if (t == 0) {
      EXPECT_NEAR(-TreeScore(x.data(), nullptr), -5822.0349, 0.01);
    }
  }
  fclose(parrec.finitials);
  parrec.finitials = nullptr;
  parrec.substFixed = 0;
  com.runmode = 0;
}

// Under the global clock the fit has 10 ages and kappa; its maximum cannot
// exceed the fit without a clock (the HKY85 fit of lik_primates.tre without
// gamma, IQ-TREE 2: iqtree2 -s lik_primates.phy -te lik_primates.tre
// -m 'HKY+F{0.33,0.32,0.11,0.24}' -nt 1 gives -5995.4827).
TEST_F(Parameters, TreeScoreGlobalClock) {
  Primates(HKY85);
  std::vector<double> x(NP, 0.0);
  const double free = -TreeScore(x.data(), nullptr);
  EXPECT_NEAR(free, -5995.4827, 0.01);
  com.clock = 1;
  const double clocked = -TreeScore(x.data(), nullptr);
  EXPECT_EQ(com.np, tree.nnode - com.ns + 1);
  EXPECT_LT(clocked, free);
  EXPECT_GT(clocked, free - 200);
  com.clock = 0;
}

// Gene rates held fixed (fix_rgene = 1) are 1: two genes of one alignment
// score as the alignment in one piece, with and without the clock. A fresh
// sequence file leaves the later genes' rates unset, so they start at 0 here.
TEST_F(Parameters, FixedGeneRatesAreOne) {
  for (int clock : {0, 1}) {
    SCOPED_TRACE(clock);
    double lnL[2] = {0, 0};
    for (int genes : {1, 2}) {
      Primates(HKY85, genes == 2 ? std::vector<int>{449, 449} : std::vector<int>{});
      com.rgene[1] = 0;
      com.clock = clock;
      com.fix_rgene = 1;
      SeedRandom(7);
      std::vector<double> x = Initials();
      EXPECT_EQ(com.nGeneRates, 0);
      lnL[genes - 1] = -lnLFunction(x.data(), com.np);
    }
    EXPECT_NEAR(lnL[1], lnL[0], 1e-6);
  }
  com.clock = 0;
  com.fix_rgene = 0;
}
