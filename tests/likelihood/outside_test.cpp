// Branch-length derivatives from outside vectors: against central
// differences of the likelihood function on real and simulated alignments
// (gaps and ambiguities, clean data, scaling nodes, gamma categories, genes
// with their own rates and models), the same bits for every thread count,
// and the joint fit that takes them against the one by differences and
// IQ-TREE 2.
#include "likelihood/outside.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lik_fixture.h"
#include "numerics/distributions.h"
#include "numerics/minimiser.h"
#include "util/threads.h"

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};  // T C A G

class Outside : public testing::Test {
 protected:
  void TearDown() override {
    cond.conPPerCat = 0;
    threads::SetCount(1);
  }
};

struct GradCase {
  const char* name;
  const char* aln;
  const char* tre;
  int cleandata;
  int model;
  double alpha;            // 0: one rate
  std::vector<int> genes;  // site counts of the genes (empty: one gene)
  int Mgene = 0;
  bool storePerCategory = false;  // one rate, with the store of an earlier gamma fit
  int nparK = 0;                  // 2: free rates and frequencies of the categories
};

// The options of a fit of every branch length, kappa or the REV rates,
// alpha and the gene rates, on the loaded data and tree; runs the parameter
// set-up and returns x with the tree's lengths.
std::vector<double> SetUpFit(int model, double alpha, int Mgene, int nparK = 0) {
  com.model = model;
  com.nparK = nparK;
  com.method = 0;
  com.clock = 0;
  com.nhomo = 0;
  com.Mgene = Mgene;
  com.fix_blength = 1;
  com.fix_kappa = model == JC69;
  com.kappa = 2;
  com.alpha = alpha;
  com.fix_alpha = alpha > 0 ? 0 : 1;
  com.nalpha = alpha > 0;
  com.fix_rho = 1;
  com.rho = 0;
  for (int j = 0; j < 4; j++) com.pi[j] = model <= K80 ? 0.25 : PiP[j];
  for (int g = 0; g < com.ngene; g++)
    for (int j = 0; j < 4; j++) com.piGene[g][j] = model <= K80 ? 0.25 : PiP[(j + g) % 4];
  com.ntime = tree.nbranch;
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  testing::internal::CaptureStdout();  // an enlarged conP1 is reported
  SetupParameters(x.data(), &fromFile);
  testing::internal::GetCapturedStdout();
  AssignConP(cond.conP1.data());
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = nodes[i].branch;
  return x;
}

// Loads the case, with lengths away from the tree's maximum so that the
// derivatives are not near 0; returns x.
std::vector<double> LoadCase(const GradCase& c) {
  likfix::LoadAlignment(c.aln, c.cleandata, c.genes);
  cond.conPPerCat = 0;
  com.ncatG = c.alpha > 0 ? 4 : 1;
  likfix::LoadTree(likfix::ReadText(c.tre));
  if (c.storePerCategory) {
    // Vectors per category stay on once set, and the category rates with
    // them; the one-rate likelihood uses the first block at rate 1.
    com.ncatG = 4;
    cond.conPPerCat = 1;
    testing::internal::CaptureStdout();
    EnlargeConP1PerCategory(tree.nnode, com.ns, com.npatt, com.ncatG);
    testing::internal::GetCapturedStdout();
    DiscreteGammaRates(ratecat.catFreq, ratecat.catRate, 0.5, 0.5, com.ncatG, 0);
  }
  std::vector<double> x = SetUpFit(c.model, c.alpha, c.Mgene, c.nparK);
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = 1.3 * nodes[i].branch + 0.002 * (i % 5);
  for (int k = com.ntime; k < com.np; k++) x[k] = 0.5 + 0.37 * (k - com.ntime);
  if (c.model == REV) {
    const double rates[5] = {4.0, 0.5, 0.7, 0.9, 0.3};
    for (int b = 0; b < (com.Mgene > 2 ? com.ngene : 1); b++)
      for (int k = 0; k < 5; k++) x[RateStart() + 5 * b + k] = rates[k] * (1 + 0.1 * b);
  }
  if (c.alpha > 0) x[AlphaStart()] = c.alpha;
  if (c.nparK) {
    // Rates of the first three categories, then equal frequencies: the
    // last rate is 2.1.
    const int k = AlphaStart() + com.nalpha + (com.fix_rho ? 0 : 1);
    const double rates[3] = {0.2, 0.6, 1.1};
    for (int i = 0; i < 3; i++) x[k + i] = rates[i];
    for (int i = k + 3; i < com.np; i++) x[i] = 0;
  }
  return x;
}

const GradCase Cases[] = {
    {"PrimatesGapsHKY", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0, {}},
    {"PrimatesJC69", "lik_primates.phy", "lik_primates.tre", 0, JC69, 0, {}},
    {"PrimatesHKYStorePerCategory",
     "lik_primates.phy",
     "lik_primates.tre",
     0,
     HKY85,
     0,
     {},
     0,
     true},
    {"PrimatesK80Gamma", "lik_primates.phy", "lik_primates.tre", 0, K80, 0.5, {}},
    {"PrimatesGapsREVGamma", "lik_primates.phy", "lik_primates.tre", 0, REV, 0.5, {}},
    {"WoodmouseCleanHKYGamma", "lik_woodmouse.phy", "lik_woodmouse.tre", 1, HKY85, 0.3, {}},
    {"AmbiguitiesTwoGenesGamma", "lik_ambig.phy", "lik_primates.tre", 0, HKY85, 0.5, {100, 140}},
    {"HKYPerGeneGamma", "lik_ambig.phy", "lik_primates.tre", 0, HKY85, 0.5, {100, 140}, 4},
    {"K80KappaPerGene", "lik_ambig.phy", "lik_primates.tre", 0, K80, 0, {100, 140}, 4},
    {"Tips150ScaledClean", "lik_tips150.phy", "lik_tips150.tre", 1, HKY85, 0, {}},
    {"Tips150ScaledGamma", "lik_tips150.phy", "lik_tips150.tre", 1, HKY85, 0.5, {}},
    {"Tips150ScaledGapsREVGamma", "lik_tips150.phy", "lik_tips150.tre", 0, REV, 0.5, {}},
    {"PrimatesRateClasses", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0.5, {}, 0, false, 2},
    {"Tips1000UnderflowGamma", "lik_tips1000.phy", "lik_tips1000.tre", 1, HKY85, 0.5, {}},
};

// Central difference of the likelihood function in x[i], extrapolated from
// steps h, h/2 and h/4 (error of order h^6), with a step large enough that
// the rounding of lnL does not show.
double CentralDifference(std::vector<double>& x, int i) {
  const double xi = x[i], h = 0.02 * xi;
  auto D = [&](double s) {
    x[i] = xi + s;
    const double fp = lnLFunction(x.data(), com.np);
    x[i] = xi - s;
    const double fm = lnLFunction(x.data(), com.np);
    x[i] = xi;
    return (fp - fm) / (2 * s);
  };
  const double d1 = D(h), d2 = D(h / 2), d4 = D(h / 4);
  const double r1 = (4 * d2 - d1) / 3, r2 = (4 * d4 - d2) / 3;
  return (16 * r2 - r1) / 15;
}

// Every branch's derivative agrees with central differences of the full
// likelihood function, relative to the derivative (and to the size of lnL
// for those near 0).
TEST_F(Outside, DerivativesAgreeWithCentralDifferences) {
  for (const GradCase& c : Cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = LoadCase(c);
    ASSERT_TRUE(BranchGradientApplies());
    if (std::string(c.aln).find("tips") != std::string::npos) {
      ASSERT_GT(cond.nscale, 0);
    }
    const double f = lnLFunction(x.data(), com.np);
    std::vector<double> g(static_cast<size_t>(com.np), 0.0);
    ASSERT_EQ(BranchGradient(x.data(), com.np, g.data()), com.ntime);
    // The vectors are those of x: the likelihood is unchanged.
    EXPECT_EQ(lnLFunction(x.data(), com.np), f);
    double worst = 0;
    // Every branch, or every seventh on the big tree.
    for (int i = 0; i<com.ntime; i += com.ntime> 300 ? 7 : 1) {
      const double d = CentralDifference(x, i);
      const double err = std::fabs(g[i] - d) / (std::fabs(d) + 1e-9 * std::fabs(f));
      worst = std::max(worst, err);
      EXPECT_LT(err, 1e-6) << "branch " << i << ": " << g[i] << " vs " << d;
    }
    printf("%-28s worst relative difference %.2e\n", c.name, worst);
  }
}

// The cases not covered give no entries, and the fit keeps its differences.
TEST_F(Outside, UncoveredCasesGiveNoEntries) {
  const GradCase c = Cases[0];
  struct Uncovered {
    const char* name;
    void (*set)();
  };
  const Uncovered cases[] = {
      {"clock", [] { com.clock = 1; }},
      {"kappa per branch", [] { com.nhomo = 2; }},
      {"UNREST", [] { com.model = UNREST; }},
      {"branch lengths fixed", [] { com.fix_blength = 2; }},
      {"no branch entries", [] { com.ntime = 0; }},
  };
  for (const Uncovered& u : cases) {
    SCOPED_TRACE(u.name);
    std::vector<double> x = LoadCase(c);
    u.set();
    std::vector<double> g(static_cast<size_t>(com.np), 7.0);
    EXPECT_FALSE(BranchGradientApplies());
    EXPECT_EQ(BranchGradient(x.data(), com.np, g.data()), 0);
    EXPECT_EQ(g[0], 7.0);
  }
  // Rate categories sharing one store: each category's vectors overwrite
  // the last.
  const GradCase gamma{"K80Gamma", "lik_primates.phy", "lik_primates.tre", 0, K80, 0.5, {}};
  std::vector<double> x = LoadCase(gamma);
  ASSERT_TRUE(BranchGradientApplies());
  cond.conPPerCat = 0;
  EXPECT_FALSE(BranchGradientApplies());
}

// Random sequences of 12 tips and 3000 sites: more patterns than one block
// of the pass, so that the threads share them.
void LoadRandomAlignment() {
  const int ns = 12, ls = 3000;
  std::vector<std::string> names, seqs(ns, std::string(ls, 'T'));
  unsigned long long r = 12345;
  for (int j = 0; j < ns; j++) {
    char name[8];
    std::snprintf(name, sizeof name, "s%d", j);
    names.emplace_back(name);
    for (int i = 0; i < ls; i++) {
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      // Mostly the first sequence's base, so that the sites are related.
      const int b = (r >> 33) % 10 < 7 && j > 0 ? -1 : static_cast<int>((r >> 40) % 4);
      seqs[j][i] = b < 0 ? seqs[0][i] : "TCAG"[b];
    }
  }
  likfix::LoadSequences(names, seqs, 1);
}

// Over several blocks of patterns the derivatives agree with differences
// and are the same to the last bit for 1, 2, 3 and 8 threads, and so is the
// joint fit that takes them.
TEST_F(Outside, SameBitsForEveryThreadCount) {
  LoadRandomAlignment();
  ASSERT_GT(com.npatt, 1000);
  cond.conPPerCat = 0;
  com.ncatG = 4;
  likfix::LoadTree(
      "((((s0:0.1,s1:0.2):0.05,(s2:0.1,s3:0.3):0.02):0.1,((s4:0.2,s5:0.1):0.1,s6:0.4):0.03):0.1,"
      "(s7:0.1,(s8:0.2,s9:0.1):0.04):0.1,(s10:0.3,s11:0.2):0.2);");
  std::vector<double> x = SetUpFit(HKY85, 0.5, 0);
  ASSERT_TRUE(BranchGradientApplies());
  std::vector<double> g1(static_cast<size_t>(com.np));
  BranchGradient(x.data(), com.np, g1.data());
  for (int i = 0; i < com.ntime; i++) {
    const double d = CentralDifference(x, i);
    EXPECT_LT(std::fabs(g1[i] - d), 1e-6 * std::fabs(d) + 1e-6) << "branch " << i;
  }
  for (int n : {2, 3, 8}) {
    threads::SetCount(n);
    std::vector<double> g(static_cast<size_t>(com.np));
    BranchGradient(x.data(), com.np, g.data());
    EXPECT_EQ(0, std::memcmp(g.data(), g1.data(), com.ntime * sizeof(double))) << n << " threads";
  }
  // So is the joint fit that takes them.
  const int np = com.np;
  std::vector<double> xb(2 * static_cast<size_t>(np)), fitted[2];
  ParameterBounds(np, reinterpret_cast<double(*)[2]>(xb.data()));
  for (int pass = 0; pass < 2; pass++) {
    threads::SetCount(pass ? 3 : 1);
    fitted[pass] = x;
    std::vector<double> space(static_cast<size_t>(MinimiserSpaceDoubles(np)));
    double lnL = lnLFunction(fitted[pass].data(), np);
    const AnalyticBranchGradient branchGradient;
    ming2(nullptr, &lnL, lnLFunction, fitted[pass].data(), xb.data(), space.data(), 1e-8, np);
    fitted[pass].push_back(lnL);
  }
  EXPECT_EQ(0, std::memcmp(fitted[0].data(), fitted[1].data(), (np + 1) * sizeof(double)));
}

// ---- fits ----

// The joint fit of every parameter from half the tree's lengths, with the
// branch entries of the gradient from BranchGradient or by differences;
// returns lnL.
double JointFit(const GradCase& c, bool analytic) {
  std::vector<double> x = LoadCase(c);
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = 0.5 * nodes[i].branch + 1e-4;
  const int np = com.np;
  std::vector<double> xb(2 * static_cast<size_t>(np));
  ParameterBounds(np, reinterpret_cast<double(*)[2]>(xb.data()));
  std::vector<double> space(static_cast<size_t>(MinimiserSpaceDoubles(np)));
  double lnL = lnLFunction(x.data(), np);
  if (analytic) {
    const AnalyticBranchGradient branchGradient;
    ming2(nullptr, &lnL, lnLFunction, x.data(), xb.data(), space.data(), 1e-8, np);
  } else {
    ming2(nullptr, &lnL, lnLFunction, x.data(), xb.data(), space.data(), 1e-8, np);
  }
  EXPECT_EQ(minstate.leadingGradient, nullptr);  // the hook ends with the fit
  EXPECT_NEAR(lnLFunction(x.data(), np), lnL, 1e-8 * lnL);
  return -lnL;
}

// The fit with these derivatives reaches the maximum of the fit by
// differences and of IQ-TREE 2 (frequencies fixed to ours, in /tmp with
// tests/data/lik_<aln>.* copied there:
//   iqtree2 -s lik_<aln>.phy -te lik_<aln>.tre -m 'HKY+F{0.33,0.32,0.11,0.24}+G4' -nt 1
// "Log-likelihood of the tree:" of the .iqtree file).
TEST_F(Outside, JointFitReachesTheSameMaximum) {
  struct FitCase {
    GradCase c;
    double ref;
  };
  const FitCase cases[] = {
      {{"primates", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0.5, {}}, -5725.6933},
      {{"woodmouse", "lik_woodmouse.phy", "lik_woodmouse.tre", 0, HKY85, 0.5, {}}, -1760.4162},
  };
  for (const FitCase& f : cases) {
    SCOPED_TRACE(f.c.name);
    const double la = JointFit(f.c, true), ld = JointFit(f.c, false);
    EXPECT_NEAR(la, ld, 1e-4);
    EXPECT_GT(la, f.ref - 0.01);
  }
}

}  // namespace

// The analytic second derivatives in the branch lengths agree with central
// differences of the analytic gradient (itself checked above against the
// likelihood), pair by pair; cases with several genes are left to the
// differences.
TEST_F(Outside, BranchHessianAgreesWithDifferencesOfTheGradient) {
  for (const GradCase& c : Cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = LoadCase(c);
    const int nb = com.ntime;
    if (nb > 300) continue;
    std::vector<double> H(static_cast<size_t>(com.np) * com.np, -7.0);
    const int got = BranchHessian(x.data(), com.np, H.data(), com.np);
    if (com.ngene > 1) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(H[0], -7.0);
      continue;
    }
    ASSERT_EQ(got, nb);
    std::vector<double> gp(static_cast<size_t>(nb)), gm(static_cast<size_t>(nb));
    double worst = 0;
    for (int j = 0; j<nb; j += nb> 60 ? 5 : 1) {
      const double xj = x[j], h = 1e-3 * xj;
      x[j] = xj + h;
      ASSERT_EQ(BranchGradient(x.data(), com.np, gp.data()), nb);
      x[j] = xj - h;
      ASSERT_EQ(BranchGradient(x.data(), com.np, gm.data()), nb);
      x[j] = xj;
      // The differences' rounding: relative to the column's largest entry.
      double scale = 0;
      for (int i = 0; i < nb; i++)
        scale = std::max(scale, std::fabs(H[static_cast<size_t>(i) * com.np + j]));
      for (int i = 0; i < nb; i++) {
        const double d = (gp[i] - gm[i]) / (2 * h), a = H[static_cast<size_t>(i) * com.np + j];
        const double err = std::fabs(a - d) / (std::fabs(d) + 1e-4 * scale);
        worst = std::max(worst, err);
        EXPECT_LT(err, 1e-3) << "pair " << i << ", " << j << ": " << a << " vs " << d;
        EXPECT_EQ(a, H[static_cast<size_t>(j) * com.np + i]);
      }
    }
    printf("%-28s worst relative difference %.2e\n", c.name, worst);
  }
}
