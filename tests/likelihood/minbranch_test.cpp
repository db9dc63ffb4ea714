// Branch-by-branch optimisation: the likelihood in one branch length at
// the root against the full likelihood function, its analytic derivatives
// against finite differences, and the fits of method 1 (and 3) against
// method 0 and IQ-TREE 2.
// IQ-TREE 2 maxima on the fixed topologies (frequencies fixed to ours), in
// /tmp with tests/data/lik_<aln>.* copied there:
//   iqtree2 -s lik_<aln>.phy -te lik_<aln>.tre -m '<model>+F{0.33,0.32,0.11,0.24}[+G4]' -nt 1
// and "Log-likelihood of the tree:" of the .iqtree file (HKY). IQ-TREE bounds
// the GTR rates (relative to G-T) and stops short on woodmouse; for REV the
// reference is PhyML 3 (OMPI_ALLOW_RUN_AS_ROOT=1 as root):
//   phyml -i lik_<aln>.phy -u lik_<aln>.tre -m GTR -f 0.33,0.32,0.11,0.24 -c 1 | -c 4 -a e
//   -o lr -b 0   and ". Log-likelihood:" of the _phyml_stats.txt file.
#include "likelihood/minbranch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lik_fixture.h"
#include "likelihood/branchlik.h"
#include "likelihood/kernel/dispatch.h"
#include "numerics/minimiser.h"
#include "util/error.h"
#include "util/threads.h"
#include "util/timer.h"

using likfix::Model;

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};  // T C A G

// The per-category conditional vectors stay on once set; every test leaves
// them off for the other tests of the room.
class MinBranch : public testing::Test {
 protected:
  void TearDown() override {
    cond.conPPerCat = 0;
    conPValid.assign(conPValid.size(), 0);
    com.sspace = 0;
  }
};

struct BranchCase {
  const char* name;
  const char* aln;
  const char* tre;
  int cleandata;
  int model;
  double alpha;            // 0: one rate
  std::vector<int> genes;  // site counts of the genes (empty: one gene)
  int nhomo = 0;           // 2: one kappa per branch
  int Mgene = 0;           // 4: kappa and frequencies per gene
  int malpha = 0;          // 1: a gamma shape per gene
};

// Loads the case with its model on the tree's branch lengths (held fixed)
// and returns the substitution parameters.
std::vector<double> LoadCase(const BranchCase& c) {
  likfix::LoadAlignment(c.aln, c.cleandata, c.genes);
  com.ncatG = c.alpha > 0 ? 4 : 1;
  cond.conPPerCat = c.alpha > 0;
  likfix::LoadTree(likfix::ReadText(c.tre));
  com.sspace = 1 << 20;
  com.Mgene = c.Mgene;
  // Frequencies of their own for the genes (K80: equal, as the model has them).
  for (int g = 0; g < com.ngene; g++)
    for (int j = 0; j < 4; j++) com.piGene[g][j] = c.model <= K80 ? 0.25 : PiP[(j + g) % 4];
  Model m;
  m.model = c.model;
  if (c.model == REV)
    m.rates = {4.0, 0.5, 0.7, 0.9, 0.3};
  else if (c.model != JC69)
    m.rates = {3.5};
  // JC69 and K80 have equal frequencies, as the program sets them.
  for (int j = 0; j < 4; j++) m.pi[j] = c.model <= K80 ? 0.25 : PiP[j];
  m.alpha = c.alpha;
  std::vector<double> x = likfix::SetUp(m);
  if (c.nhomo || c.malpha) {
    com.nhomo = c.nhomo;
    if (c.malpha) {
      com.nalpha = com.ngene;
      com.fix_alpha = 0;
    }
    x = likfix::SetUpKeeping(m);
  }
  const int ka = com.nGeneRates + com.nrate + com.nFreqSets * 3;
  for (int g = 0; g < com.nalpha; g++) x[ka + g] = 0.4 + 0.8 * g;
  if (com.nGeneRates > 0) x[0] = 1.7;  // gene 2 evolves faster
  // Kappa of every branch, or of every gene, different.
  for (int k = 0; k < com.nrate && c.model != REV; k++) x[com.nGeneRates + k] = 1.5 + 0.37 * k;
  return x;
}

// -lnL and its derivatives in the length of branch i: the tree is re-rooted
// at the son end s, and only the father end f is recomputed.
struct BranchAtRoot {
  int f = 0, s = 0;
  double t = 0;
};

BranchAtRoot RootAtBranch(int i, double* x) {
  BranchAtRoot b{tree.branches[i][0], tree.branches[i][1], 0};
  b.t = nodes[b.s].branch;
  conPValid.assign(static_cast<size_t>(tree.nnode), 1);
  MoveRoot(b.s);
  ConditionalsAllCats(b.f, x);
  return b;
}

double Value(const BranchAtRoot& b, double t, double* x, double* work) {
  double v = 0;
  if (cond.conPPerCat)
    lfunt_SiteClass(t, b.f, b.s, x, &v, work);
  else
    lfunBranch(t, b.f, b.s, x, &v, work);
  return v;
}

void Derivs(const BranchAtRoot& b, double t, double* x, double* work, double* v) {
  if (cond.conPPerCat)
    lfuntdd_SiteClass(t, b.f, b.s, x, v, work);
  else
    lfunBranchDerivs(t, b.f, b.s, x, v, work);
}

const BranchCase BranchCases[] = {
    {"PrimatesGapsHKY", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0, {}},
    {"PrimatesJC69", "lik_primates.phy", "lik_primates.tre", 0, JC69, 0, {}},
    {"PrimatesK80Gamma", "lik_primates.phy", "lik_primates.tre", 0, K80, 0.5, {}},
    {"PrimatesGapsREVGamma", "lik_primates.phy", "lik_primates.tre", 0, REV, 0.5, {}},
    {"AmbiguitiesTwoGenes", "lik_ambig.phy", "lik_primates.tre", 0, HKY85, 0, {100, 140}},
    {"AmbiguitiesTwoGenesGamma", "lik_ambig.phy", "lik_primates.tre", 0, HKY85, 0.5, {100, 140}},
    {"KappaPerBranch", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0, {}, 2, 0},
    {"KappaPerBranchGamma", "lik_primates.phy", "lik_primates.tre", 0, F84, 0.5, {}, 2, 0},
    {"ShapePerGene", "lik_ambig.phy", "lik_primates.tre", 0, HKY85, 0.5, {100, 140}, 0, 0, 1},
    {"K80KappaPerGene", "lik_ambig.phy", "lik_primates.tre", 0, K80, 0, {100, 140}, 0, 4},
    {"KappaAndFrequenciesPerGene",
     "lik_ambig.phy",
     "lik_primates.tre",
     0,
     HKY85,
     0,
     {100, 140},
     0,
     4},
    {"KappaFrequenciesShapePerGene",
     "lik_ambig.phy",
     "lik_primates.tre",
     0,
     HKY85,
     0.5,
     {100, 140},
     0,
     4,
     1},
    {"Tips150ScaledClean", "lik_tips150.phy", "lik_tips150.tre", 1, HKY85, 0, {}},
    {"Tips150ScaledGamma", "lik_tips150.phy", "lik_tips150.tre", 1, HKY85, 0.5, {}},
    {"Tips150ScaledGapsREV", "lik_tips150.phy", "lik_tips150.tre", 0, REV, 0, {}},
};

// At the current length the branch likelihood is the full likelihood, for
// every branch of the tree (tips and interior nodes at the root, clean data
// and tip vectors, scaling, categories, genes with their own rates); the
// derivatives agree with central differences of the value.
TEST_F(MinBranch, BranchLikelihoodEqualsFullLikelihoodAndDerivatives) {
  for (const BranchCase& c : BranchCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = LoadCase(c);
    if (std::string(c.aln) == "lik_tips150.phy") {
      ASSERT_GT(cond.nscale, 0);
    }
    const double full = lnLFunction(x.data(), com.np);
    std::vector<double> work(static_cast<size_t>(BranchWorkDoubles()));
    const int root0 = tree.root;
    double worst = 0;
    for (int i = 0; i < tree.nbranch; i++) {
      const BranchAtRoot b = RootAtBranch(i, x.data());
      const double v = Value(b, b.t, x.data(), work.data());
      worst = std::max(worst, std::fabs(v - full) / full);
      if (i % 7 != 3) continue;
      // Derivatives on every seventh branch, at a length away from 0.
      const double t = std::max(b.t, 0.02), h = 1e-5 * t;
      double d[3], dp[3], dm[3];
      Derivs(b, t, x.data(), work.data(), d);
      EXPECT_NEAR(d[0], Value(b, t, x.data(), work.data()), 1e-9 * full);
      const double fp = Value(b, t + h, x.data(), work.data());
      const double fm = Value(b, t - h, x.data(), work.data());
      EXPECT_NEAR(d[1], (fp - fm) / (2 * h), 1e-5 * (1 + std::fabs(d[1]))) << "branch " << i;
      Derivs(b, t + h, x.data(), work.data(), dp);
      Derivs(b, t - h, x.data(), work.data(), dm);
      EXPECT_NEAR(d[2], (dp[1] - dm[1]) / (2 * h), 1e-5 * (1 + std::fabs(d[2]))) << "branch " << i;
    }
    EXPECT_LT(worst, 1e-10);
    MoveRoot(root0);
    conPValid.assign(static_cast<size_t>(tree.nnode), 0);
    EXPECT_NEAR(lnLFunction(x.data(), com.np), full, 1e-10 * full);
    cond.conPPerCat = 0;
  }
}

// The kernels this CPU runs give the values of the portable loops to the
// last bit: the full likelihood and, at every third branch, the branch
// likelihood and its derivatives (node updates, two-tip nodes in all
// categories at once, the sums of the branch routines).
TEST_F(MinBranch, ChosenKernelsGiveThePortableValues) {
  const kernel::KernelSet& chosen = kernel::Kernels();
  for (const BranchCase& c : BranchCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> vals[2];
    for (int pass = 0; pass < 2; pass++) {
      kernel::UseKernels(pass ? chosen : kernel::PortableKernels());
      std::vector<double> x = LoadCase(c);
      vals[pass].push_back(lnLFunction(x.data(), com.np));
      std::vector<double> work(static_cast<size_t>(BranchWorkDoubles()));
      const int root0 = tree.root;
      for (int i = 0; i < tree.nbranch; i += 3) {
        const BranchAtRoot b = RootAtBranch(i, x.data());
        double d[3];
        Derivs(b, std::max(b.t, 0.02), x.data(), work.data(), d);
        vals[pass].insert(vals[pass].end(), d, d + 3);
        vals[pass].push_back(Value(b, b.t, x.data(), work.data()));
      }
      MoveRoot(root0);
      conPValid.assign(static_cast<size_t>(tree.nnode), 0);
      cond.conPPerCat = 0;
    }
    kernel::UseKernels(chosen);
    ASSERT_EQ(vals[0].size(), vals[1].size());
    EXPECT_EQ(0, std::memcmp(vals[0].data(), vals[1].data(), vals[0].size() * sizeof(double)))
        << chosen.name << " vs portable: lnL " << vals[1][0] << " vs " << vals[0][0];
  }
}

// The branch routines give the same bits with any number of threads and any
// cut of the patterns into blocks, on every case of the table (scaling,
// categories, genes, a tip at the root), with the scale offsets computed at
// every call or held for the branch.
TEST_F(MinBranch, SameBitsForEveryThreadCountAndBlock) {
  const BranchBlocks blocks0 = branchBlocks;
  for (const BranchCase& c : BranchCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> ref;
    for (int nt : {1, 2, 3, 8}) {
      for (int small : {0, 1}) {
        threads::SetCount(nt);
        branchBlocks = small ? BranchBlocks{8, 8} : blocks0;
        std::vector<double> x = LoadCase(c);
        std::vector<double> work(static_cast<size_t>(BranchWorkDoubles())), vals;
        const int root0 = tree.root;
        for (int i = 0; i < tree.nbranch; i += 2) {
          const BranchAtRoot b = RootAtBranch(i, x.data());
          double d[3];
          Derivs(b, std::max(b.t, 0.02), x.data(), work.data(), d);
          vals.insert(vals.end(), d, d + 3);
          vals.push_back(Value(b, b.t, x.data(), work.data()));
          double u[3];
          Derivs(b, b.t + 0.01, x.data(), work.data(), u);
          HoldBranchScales();
          Derivs(b, b.t + 0.01, x.data(), work.data(), d);
          EXPECT_EQ(0, std::memcmp(u, d, sizeof d)) << "held offsets, branch " << i;
          vals.insert(vals.end(), d, d + 3);
          vals.push_back(Value(b, b.t, x.data(), work.data()));
          ReleaseBranchScales();
        }
        MoveRoot(root0);
        conPValid.assign(static_cast<size_t>(tree.nnode), 0);
        cond.conPPerCat = 0;
        if (ref.empty()) {
          ref = vals;
          continue;
        }
        ASSERT_EQ(ref.size(), vals.size());
        EXPECT_EQ(0, std::memcmp(ref.data(), vals.data(), ref.size() * sizeof(double)))
            << nt << " threads, " << (small ? "blocks of 8" : "default blocks");
      }
    }
  }
  threads::SetCount(1);
  branchBlocks = blocks0;
}

// A trial length of the Newton steps gives the value of the routine
// without derivatives, bit for bit (the steps accept or refuse on it), and
// the derivatives of the routine with them, on every case of the table.
TEST_F(MinBranch, TrialLengthGivesTheValueAndDerivativesOfBothRoutines) {
  for (const BranchCase& c : BranchCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = LoadCase(c);
    std::vector<double> work(static_cast<size_t>(BranchWorkDoubles()));
    const int root0 = tree.root;
    for (int i = 0; i < tree.nbranch; i += 3) {
      const BranchAtRoot b = RootAtBranch(i, x.data());
      for (double t : {b.t, 0.5 * b.t + 1e-4, b.t + 0.03}) {
        double d[3], u[3];
        Derivs(b, t, x.data(), work.data(), d);
        const double v = Value(b, t, x.data(), work.data());
        BranchTrial(t, b.f, b.s, x.data(), u, work.data());
        EXPECT_EQ(0, std::memcmp(&v, &u[0], sizeof v)) << "branch " << i << " t " << t;
        EXPECT_EQ(0, std::memcmp(d, u, sizeof d)) << "branch " << i << " t " << t;
      }
    }
    MoveRoot(root0);
    conPValid.assign(static_cast<size_t>(tree.nnode), 0);
    cond.conPPerCat = 0;
  }
}

// ---- fits ----

struct FitCase {
  const char* aln;
  int model;
  int gamma;
  double ref;  // IQ-TREE 2 or PhyML log-likelihood (commands at the top)
};

// Loads lik_<aln> with its tree and sets the options of a fit of every
// parameter (frequencies fixed, kappa from 2, alpha from 0.5) by method.
void FitOptions(const FitCase& c, int method, int fixblength) {
  likfix::LoadAlignment(std::string("lik_") + c.aln + ".phy", 0);
  cond.conPPerCat = 0;
  com.ncatG = 4;
  likfix::LoadTree(likfix::ReadText(std::string("lik_") + c.aln + ".tre"));
  com.sspace = 8000000;
  com.model = c.model;
  com.method = method;
  com.clock = 0;
  com.nhomo = 0;
  com.fix_blength = fixblength;
  com.fix_kappa = c.model == JC69;
  com.kappa = 2;
  com.alpha = c.gamma ? 0.5 : 0;
  com.fix_alpha = c.gamma ? 0 : 1;
  com.nalpha = c.gamma;
  com.fix_rho = 1;
  com.rho = 0;
  for (int j = 0; j < 4; j++) com.pi[j] = c.model <= K80 ? 0.25 : PiP[j];
}

// The fit by the given method (2 through minB, as the tree search calls
// it), starting from half the tree's branch lengths; returns the
// log-likelihood.
double Fit(const FitCase& c, int method, int* status = nullptr, int screen = 0) {
  FitOptions(c, method, 1);
  SeedRandom(17);
  noisy = screen;
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  AssignConP(cond.conP1.data());
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = 0.5 * nodes[i].branch + 1e-4;
  const int np = com.np;
  std::vector<double> xb(2 * static_cast<size_t>(np));
  ParameterBounds(np, reinterpret_cast<double(*)[2]>(xb.data()));
  // The branch rounds of method 1 go down to 1e-8; the joint fit is given
  // the same domain, so that both look for the same maximum.
  for (int i = 0; i < com.ntime; i++) xb[2 * i] = std::min(xb[2 * i], 1e-8);
  std::vector<double> space(static_cast<size_t>(MinimiserSpaceDoubles(np)) + tree.nnode);
  double lnL = lnLFunction(x.data(), np);
  int st = 0;
  if (method == 1 || method == 2)
    st = minB(nullptr, &lnL, x.data(), xb.data(), 1e-8, space.data());
  else if (method == 3)
    st = minB2(nullptr, &lnL, x.data(), xb.data(), 1e-8, space.data());
  else
    st = ming2(nullptr, &lnL, lnLFunction, x.data(), xb.data(), space.data(), 1e-8, np);
  if (status) *status = st;
  EXPECT_NEAR(lnLFunction(x.data(), np), lnL, 1e-8 * lnL);  // lnL belongs to x
  return -lnL;
}

// Real alignments, HKY85 and REV with and without gamma, and the maxima of
// IQ-TREE 2 (PhyML for REV) on them.
const FitCase REAL_CASES[] = {
    {"primates", HKY85, 0, -5995.4827},  {"primates", HKY85, 1, -5725.6933},
    {"primates", REV, 0, -5957.65639},   {"primates", REV, 1, -5717.70648},
    {"woodmouse", HKY85, 0, -1772.8416}, {"woodmouse", HKY85, 1, -1760.4162},
    {"woodmouse", REV, 0, -1769.81604},  {"woodmouse", REV, 1, -1757.16822},
};

// Method 1 reaches the maximum of method 0 on real alignments, under HKY85
// and REV with and without gamma; both agree with IQ-TREE 2 to the lower
// bounds' difference (PhyML for REV); the fit leaves the second derivatives of every branch.
TEST_F(MinBranch, Method1ReachesTheMaximumOfMethod0) {
  for (const FitCase& c : REAL_CASES) {
    SCOPED_TRACE(std::string(c.aln) + (c.model == REV ? " REV" : " HKY85") +
                 (c.gamma ? "+G4" : ""));
    const double l0 = Fit(c, 0);
    int status = 0;
    const double l1 = Fit(c, 1, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(l1, l0, 1e-4);
    EXPECT_NEAR(l1, c.ref, 0.01);
    const double* d2 = BranchHessianDiagonal();
    ASSERT_NE(d2, nullptr);
    for (int i = 0; i < tree.nbranch; i++) EXPECT_GT(d2[i], 0) << "branch " << i;
  }
  // Another tree (other lengths) is not given these numbers.
  nodes[tree.branches[0][1]].branch *= 1.5;
  EXPECT_EQ(BranchHessianDiagonal(), nullptr);
}

// Method 3 (branch lengths fitted inside every evaluation) reaches the
// maximum of method 1 on every case above (it starts from method 1's rounds
// and the nested fit confirms their maximum, its gradient from the
// likelihood with the fitted lengths held); it keeps no second derivatives.
TEST_F(MinBranch, Method3ReachesTheSameMaximum) {
  for (const FitCase& c : REAL_CASES) {
    SCOPED_TRACE(std::string(c.aln) + (c.model == REV ? " REV" : " HKY85") +
                 (c.gamma ? "+G4" : ""));
    const double l1 = Fit(c, 1);
    const double l3 = Fit(c, 3);
    EXPECT_NEAR(l3, l1, 1e-5);
    EXPECT_GE(l3, l1 - 1e-6);
    EXPECT_NEAR(l3, c.ref, 0.01);
    EXPECT_EQ(BranchHessianDiagonal(), nullptr);
  }
}

// A tree search scores trees by TreeScore, which fits them by minB when
// method != 0: HKY85+G4 on primates, IQ-TREE 2 as above.
TEST_F(MinBranch, TreeScoreFitsBranchByBranch) {
  FitOptions(FitCase{"primates", HKY85, 1, 0}, 1, 0);
  SeedRandom(3);
  testing::internal::CaptureStdout();  // the enlarged conP1 is reported
  std::vector<double> x(NP, 0.0);
  const double lnL = -TreeScore(x.data(), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(lnL, -5725.6933, 0.01);
  EXPECT_EQ(cond.conPPerCat, 1);
  EXPECT_NE(BranchHessianDiagonal(), nullptr);
}

// Only branch lengths free (JC69): one round of branch cycles, to the
// maximum of method 0. Method 2: two rounds, then the joint fit, after which
// the second derivatives are marked -1.
TEST_F(MinBranch, OneRoundWithoutSubstitutionParametersAndMethod2) {
  const FitCase jc{"primates", JC69, 0, 0};
  const double l0 = Fit(jc, 0);
  testing::internal::CaptureStdout();
  int status = -1;
  const double l1 = Fit(jc, 1, &status, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(l1, l0, 1e-4);
  EXPECT_NE(out.find("Round 1b: Blengths (21, e=1e-08)"), std::string::npos);
  EXPECT_EQ(out.find("Round 2"), std::string::npos);
  EXPECT_EQ(out.find("Round 1a"), std::string::npos);

  const FitCase hky{"primates", HKY85, 0, 0};
  testing::internal::CaptureStdout();
  const double l2 = Fit(hky, 2, &status, 3);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(l2, -5995.4827, 0.01);  // IQ-TREE 2, as above
  EXPECT_NE(out.find("Round 2b"), std::string::npos);
  EXPECT_EQ(out.find("Round 3a"), std::string::npos);
  EXPECT_EQ(out.find("Too slow"), std::string::npos);
  const double* d2 = BranchHessianDiagonal();
  ASSERT_NE(d2, nullptr);
  for (int i = 0; i < tree.nbranch; i++) EXPECT_EQ(d2[i], -1);
  noisy = 0;
}

// In the first cycle a Newton step that would leave the interval stops
// short of the bound: branches with an optimum at 0 come near 1e-8 but
// never onto it.
TEST_F(MinBranch, FirstCycleStopsShortOfTheBounds) {
  const BranchCase c{"woodmouse", "lik_woodmouse.phy", "lik_woodmouse.tre", 0, HKY85, 0, {}};
  std::vector<double> x = LoadCase(c);
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) nodes[i].branch = 1e-6;
  minbrec.tolerance = 1e9;  // one cycle, one accepted step per branch
  const double lnL = minbranches(x.data(), com.np);
  int nearzero = 0;
  for (int i = 0; i < tree.nnode; i++) {
    if (i == tree.root) continue;
    EXPECT_GT(nodes[i].branch, 1e-8);
    EXPECT_LT(nodes[i].branch, 50);
    nearzero += nodes[i].branch < 1e-7;
  }
  EXPECT_GT(nearzero, 0);
  EXPECT_NEAR(lnLFunction(x.data(), com.np), lnL, 1e-8 * lnL);  // tree back at its root
}

// The run ends with the messages of the failures.
TEST_F(MinBranch, Failures) {
  const BranchCase c{"primates", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0.5, {}};
  std::vector<double> x = LoadCase(c);
  std::vector<double> xb(2 * static_cast<size_t>(com.np), 1.0), space(1000);
  double lnL = 1;
  struct Case {
    const char* message;
    int ntime;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"minB: should not come here", 0,
       [&] { minB(nullptr, &lnL, x.data(), xb.data(), 1e-8, space.data()); }},
      {"minB2: should not come here", 0,
       [&] { minB2(nullptr, &lnL, x.data(), xb.data(), 1e-8, space.data()); }},
      {"ntime should be 0 in minbranches", 1, [&] { minbranches(x.data(), 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    com.ntime = k.ntime;
    testing::internal::CaptureStdout();
    EXPECT_THROW(k.call(), RunEnd);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(k.message), std::string::npos);
  }
  com.ntime = 0;
  // The derivatives with categories need 16 x (16 + 2 npatt) bytes of scratch.
  com.sspace = 16 * (16 + 2 * static_cast<size_t>(com.npatt)) - 1;
  std::vector<double> work(static_cast<size_t>(BranchWorkDoubles()));
  double v[3];
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      lfuntdd_SiteClass(0.1, nodes[tree.root].sons[0], tree.root, x.data(), v, work.data()),
      RunEnd);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string need = std::to_string(16 * (16 + 2 * com.npatt));
  EXPECT_NE(
      out.find("\n" + std::to_string(com.sspace) + " bytes in space, " + need + " bytes needed"),
      std::string::npos);
  EXPECT_NE(out.find("lfuntdd_SiteClass: not enough memory is allocated.\nLet me know."),
            std::string::npos);
}

// A whole fit by minB (HKY85+G4 on primates, blocks of 8 patterns) ends on
// the same bits with 1, 2, 3 and 8 threads.
TEST_F(MinBranch, FitGivesTheSameBitsForEveryThreadCount) {
  const BranchBlocks blocks0 = branchBlocks;
  branchBlocks = BranchBlocks{8, 8};
  std::vector<double> ref;
  for (int nt : {1, 2, 3, 8}) {
    threads::SetCount(nt);
    std::vector<double> got = {Fit(FitCase{"primates", HKY85, 1, 0}, 1)};
    for (int i = 0; i < tree.nnode; i++) got.push_back(nodes[i].branch);
    if (ref.empty()) {
      ref = got;
      continue;
    }
    ASSERT_EQ(ref.size(), got.size());
    EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), ref.size() * sizeof(double)))
        << nt << " threads: lnL " << got[0] << " vs " << ref[0];
  }
  threads::SetCount(1);
  branchBlocks = blocks0;
}

}  // namespace
