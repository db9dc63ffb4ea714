// Log-likelihoods of fixed trees with fixed parameters, against IQ-TREE 2.
// Reference commands (in /tmp, with tests/data copied there):
//   iqtree2 -s <alignment> -te <tree> -m '<model>' -blfix -nt 1
// and the value "Log-likelihood of the tree:" of the .iqtree file.
// Base frequencies (T C A G) .24 .32 .33 .11 are F{0.33,0.32,0.11,0.24} there;
// F84 with kappa 2 is TN{1 + 2/pR, 1 + 2/pY} = TN{5.54545454545455,4.57142857142857};
// TN93 kappa1 (T-C) 4.2, kappa2 (A-G) 2.7 is TN{2.7,4.2}; REV with T-C 4,
// T-A .5, T-G .7, C-A .9, C-G .3 is GTR{0.9,1,0.5,0.3,4.0,0.7}; T92 with
// GC = .43 is HKY{3.5}+F{0.285,0.215,0.215,0.285}. Gamma: +G4{0.5}, +G8{1.3}
// (category means).
// "clean" alignments: the same file with every column that holds a gap or
// an ambiguity removed before IQ-TREE reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "lik_fixture.h"

using likfix::Model;

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};
const double PiT92[4] = {0.285, 0.215, 0.285, 0.215};

Model Make(int model, std::vector<double> rates, const double* pi, double alpha, int K) {
  Model m;
  m.model = model;
  m.rates = std::move(rates);
  if (pi)
    for (int j = 0; j < 4; j++) m.pi[j] = pi[j];
  m.alpha = alpha;
  m.ncatG = K;
  return m;
}

// The eight models with the parameters above; gamma: 0 none, 1 G4(0.5), 2 G8(1.3).
Model Case(const std::string& name, int gamma) {
  const double a = gamma == 0 ? 0 : gamma == 1 ? 0.5 : 1.3;
  const int K = gamma == 2 ? 8 : 4;
  if (name == "JC69") return Make(JC69, {}, nullptr, a, K);
  if (name == "K80") return Make(K80, {3.5}, nullptr, a, K);
  if (name == "F81") return Make(F81, {}, PiP, a, K);
  if (name == "F84") return Make(F84, {2.0}, PiP, a, K);
  if (name == "HKY85") return Make(HKY85, {3.5}, PiP, a, K);
  if (name == "T92") return Make(T92, {3.5}, PiT92, a, K);
  if (name == "TN93") return Make(TN93, {4.2, 2.7}, PiP, a, K);
  return Make(REV, {4.0, 0.5, 0.7, 0.9, 0.3}, PiP, a, K);
}

struct Ref {
  const char* model;
  double lnL[3];  // no gamma, G4{0.5}, G8{1.3}
};

void CheckTable(const char* aln, const char* tre, int cleandata, const Ref* refs, int n) {
  likfix::LoadAlignment(aln, cleandata);
  likfix::LoadTree(likfix::ReadText(tre));
  for (int i = 0; i < n; i++)
    for (int g = 0; g < 3; g++) {
      const double want = refs[i].lnL[g];
      const double got = likfix::LogLikelihood(Case(refs[i].model, g));
      EXPECT_NEAR(got, want, 1e-6 * std::fabs(want) + 1e-4)
          << aln << " " << refs[i].model << " gamma " << g;
    }
}

}  // namespace

// lik_primates.phy (12 x 898, gaps as missing data) on lik_primates.tre.
TEST(Lfun, PrimatesGapsAsMissing) {
  const Ref refs[] = {
      {"JC69", {-6833.9178, -6348.8530, -6418.0337}},
      {"K80", {-6507.9105, -6030.5610, -6103.2927}},
      {"F81", {-6705.4473, -6187.4981, -6269.2078}},
      {"F84", {-6311.4491, -5782.2777, -5871.0620}},
      {"HKY85", {-6348.2900, -5834.7424, -5915.9335}},
      {"T92", {-6453.3525, -5992.3861, -6060.4486}},
      {"TN93", {-6323.8178, -5827.6455, -5905.3287}},
      {"REV", {-6300.3366, -5840.1876, -5911.7257}},
  };
  CheckTable("lik_primates.phy", "lik_primates.tre", 0, refs, 8);
}

// The same alignment with cleandata = 1 (gap columns removed, tips as states).
TEST(Lfun, PrimatesClean) {
  const Ref refs[] = {
      {"JC69", {-6761.2044, -6275.3730, -6345.4277}},
      {"K80", {-6442.3138, -5963.6938, -6037.5234}},
      {"F81", {-6636.7435, -6117.7851, -6200.3704}},
      {"F84", {-6251.8872, -5720.3021, -5810.4586}},
      {"HKY85", {-6287.5701, -5771.5498, -5854.1641}},
      {"T92", {-6389.1399, -5926.5198, -5995.7853}},
      {"TN93", {-6263.8164, -5764.8120, -5844.0398}},
      {"REV", {-6241.2352, -5777.9304, -5851.0974}},
  };
  CheckTable("lik_primates.phy", "lik_primates.tre", 1, refs, 8);
}

// lik_ambig.phy: 240 sites of the primates with ambiguity codes (R Y M K S W
// H B V D N), gaps and "?" put in; each code stands for its listed bases.
TEST(Lfun, AmbiguityCodes) {
  const Ref refs[] = {
      {"JC69", {-1831.4154, -1710.3451, -1726.7831}},
      {"K80", {-1749.5147, -1629.2667, -1647.3024}},
      {"F81", {-1810.9562, -1676.0395, -1696.8511}},
      {"F84", {-1723.1426, -1574.3742, -1600.2742}},
      {"HKY85", {-1730.2968, -1588.3485, -1611.5160}},
      {"T92", {-1747.4816, -1626.4592, -1644.3665}},
      {"TN93", {-1724.9070, -1588.0768, -1610.3965}},
      {"REV", {-1718.2345, -1592.2342, -1612.8717}},
  };
  CheckTable("lik_ambig.phy", "lik_primates.tre", 0, refs, 8);
}

// lik_woodmouse.phy (15 x 965 with N) on lik_woodmouse.tre, with branches of
// 1e-6 among them.
TEST(Lfun, WoodmouseWithN) {
  const Ref refs[] = {
      {"JC69", {-1856.2058, -1847.6798, -1850.2709}},
      {"K80", {-1819.7504, -1811.2204, -1813.8110}},
      {"F81", {-1825.0110, -1816.5087, -1819.0963}},
      {"F84", {-1782.0297, -1773.4538, -1776.0794}},
      {"HKY85", {-1787.8007, -1779.3177, -1781.9017}},
      {"T92", {-1800.7753, -1792.1676, -1794.7908}},
      {"TN93", {-1788.8626, -1780.3835, -1782.9670}},
      {"REV", {-1796.7057, -1787.9416, -1790.6478}},
  };
  CheckTable("lik_woodmouse.phy", "lik_woodmouse.tre", 0, refs, 8);
}

// Two genes: sites 1-450 and 451-898 of lik_primates.phy. The reference is
// the sum of IQ-TREE's values for the two halves (g1.phy, g2.phy), each with
// the gene's own model; tre2.tre is lik_primates.tre with every length doubled.
namespace {

const double PiG2[4] = {0.30, 0.25, 0.25, 0.20};

struct GeneCase {
  const char* what;
  int model, Mgene, fixRgene, nalpha;
  double alpha;
  std::vector<double> tail;  // x after the times: gene rates, rates, alphas
  double lnL;
};

}  // namespace

TEST(Lfun, SeveralGenes) {
  // Commands, gene 1 then gene 2:
  // A: iqtree2 -s g1.phy -te lik_primates.tre -m 'HKY{3.5}+F{0.33,0.32,0.11,0.24}+G4{0.5}' -blfix
  // -nt 1
  //    iqtree2 -s g2.phy -te tre2.tre -m 'HKY{3.5}+F{0.33,0.32,0.11,0.24}+G4{0.5}' -blfix -nt 1
  //    -2966.1875 + -2925.6811
  // B: iqtree2 -s g1.phy -te lik_primates.tre -m 'HKY{3.5}+F{0.33,0.32,0.11,0.24}' -blfix -nt 1
  //    iqtree2 -s g2.phy -te lik_primates.tre -m 'HKY{3.5}+F{0.25,0.25,0.2,0.3}' -blfix -nt 1
  //    -3229.3538 + -3152.5603
  // C: iqtree2 -s g1.phy -te lik_primates.tre -m 'TN{2.7,4.2}+F{0.33,0.32,0.11,0.24}' -blfix -nt 1
  //    iqtree2 -s g2.phy -te lik_primates.tre -m 'TN{5.0,3.0}+F{0.25,0.25,0.2,0.3}' -blfix -nt 1
  //    -3218.6878 + -3180.0459
  // D: iqtree2 -s g1.phy -te lik_primates.tre -m 'HKY{3.5}+F{0.33,0.32,0.11,0.24}+G4{0.5}' -blfix
  // -nt 1
  //    iqtree2 -s g2.phy -te lik_primates.tre -m 'HKY{3.5}+F{0.33,0.32,0.11,0.24}+G4{1.3}' -blfix
  //    -nt 1 -2966.1875 + -2912.9346
  // E: iqtree2 -s g1.phy -te lik_primates.tre -m
  // 'GTR{0.9,1,0.5,0.3,4.0,0.7}+F{0.33,0.32,0.11,0.24}' -blfix -nt 1
  //    iqtree2 -s g2.phy -te lik_primates.tre -m
  //    'GTR{1.2,1,0.4,0.6,2.5,0.8}+F{0.33,0.32,0.11,0.24}' -blfix -nt 1 -3205.8932 + -3139.7145
  const GeneCase cases[] = {
      {"A Mgene 0, gene rate 2, gamma", HKY85, 0, 0, 0, 0.5, {2.0, 3.5}, -2966.1875 + -2925.6811},
      {"B Mgene 2, own frequencies", HKY85, 2, 1, 0, 0, {3.5}, -3229.3538 + -3152.5603},
      {"C Mgene 4, own kappas and frequencies",
       TN93,
       4,
       1,
       0,
       0,
       {4.2, 2.7, 3.0, 5.0},
       -3218.6878 + -3180.0459},
      {"D Malpha", HKY85, 0, 1, 2, 0.5, {3.5, 0.5, 1.3}, -2966.1875 + -2912.9346},
      {"E Mgene 3, own REV rates",
       REV,
       3,
       1,
       0,
       0,
       {4.0, 0.5, 0.7, 0.9, 0.3, 2.5, 0.4, 0.8, 1.2, 0.6},
       -3205.8932 + -3139.7145},
  };
  for (const GeneCase& c : cases) {
    likfix::LoadAlignment("lik_primates.phy", 0, {450, 448});
    likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
    for (int j = 0; j < 4; j++) {
      com.piGene[0][j] = PiP[j];
      com.piGene[1][j] = c.Mgene == 2 || c.Mgene == 4 ? PiG2[j] : PiP[j];
    }
    Model m = Make(c.model, {1}, PiP, c.alpha, 4);
    com.Mgene = c.Mgene;
    com.fix_rgene = c.fixRgene;
    std::vector<double> x = likfix::SetUp(m);
    if (c.nalpha) {  // one estimated shape per gene
      com.nalpha = c.nalpha;
      com.fix_alpha = 0;
      x = likfix::SetUpKeeping(m);
    }
    ASSERT_EQ(com.np, static_cast<int>(c.tail.size())) << c.what;
    for (size_t i = 0; i < c.tail.size(); i++) x[i] = c.tail[i];
    EXPECT_NEAR(-lnLFunction(x.data(), com.np), c.lnL, 1e-6 * std::fabs(c.lnL) + 1e-4) << c.what;
    if (c.Mgene == 2) {  // the same with kappa fixed at com.kappa: no rate entry
      com.fix_kappa = 1;
      com.kappa = 3.5;
      x = likfix::SetUpKeeping(Make(c.model, {}, PiP, 0, 4));
      ASSERT_EQ(com.np, 0);
      EXPECT_NEAR(-lnLFunction(x.data(), com.np), c.lnL, 1e-6 * std::fabs(c.lnL) + 1e-4)
          << "fixed kappa";
    }
  }
}

// ---- Against a direct computation written here: P(t) = exp(Qt) by a Taylor
// series with scaling and squaring, and the plain pruning sum per pattern on
// encoded data (cleandata = 1). ----
namespace {

void Expm(const double* Q, double t, double* P) {
  double A[16], T[16], S[16];
  double norm = 0;
  for (int i = 0; i < 4; i++) {
    double r = 0;
    for (int j = 0; j < 4; j++) r += std::fabs(Q[i * 4 + j] * t);
    norm = std::max(norm, r);
  }
  int sq = 0;
  while (norm > 1e-3) {
    norm /= 2;
    sq++;
  }
  const double sc = t / std::ldexp(1.0, sq);
  for (int k = 0; k < 16; k++) {
    A[k] = Q[k] * sc;
    T[k] = A[k];
    P[k] = (k % 5 == 0) + A[k];
  }
  for (int n = 2; n <= 10; n++) {  // T = A^n / n!
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        double s = 0;
        for (int l = 0; l < 4; l++) s += T[i * 4 + l] * A[l * 4 + j];
        S[i * 4 + j] = s / n;
      }
    for (int k = 0; k < 16; k++) {
      T[k] = S[k];
      P[k] += T[k];
    }
  }
  for (int q = 0; q < sq; q++) {
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        double s = 0;
        for (int l = 0; l < 4; l++) s += P[i * 4 + l] * P[l * 4 + j];
        S[i * 4 + j] = s;
      }
    for (int k = 0; k < 16; k++) P[k] = S[k];
  }
}

// Scales Q (diagonal = -row sums) to mean rate 1 under pi.
void Normalise(double* Q, const double* pi) {
  double mr = 0;
  for (int i = 0; i < 4; i++) {
    double r = 0;
    for (int j = 0; j < 4; j++)
      if (j != i) r += Q[i * 4 + j];
    Q[i * 4 + i] = -r;
    mr += pi[i] * r;
  }
  for (int k = 0; k < 16; k++) Q[k] /= mr;
}

// L[h*4 + i]: probability of the data of pattern h below inode given state
// i; QOf(s) is the rate matrix of the branch that ends in node s.
template <class QFn>
void Below(int inode, const QFn& QOf, double rate, std::vector<double>& L) {
  const int n = com.npatt;
  L.assign(static_cast<size_t>(n) * 4, 1.0);
  if (inode < com.ns) {
    for (int h = 0; h < n; h++)
      for (int i = 0; i < 4; i++) L[h * 4 + i] = com.seqdata[inode][h] == i;
    return;
  }
  std::vector<double> c;
  for (int k = 0; k < nodes[inode].nson; k++) {
    const int s = nodes[inode].sons[k];
    Below(s, QOf, rate, c);
    double P[16];
    Expm(QOf(s), nodes[s].branch * rate, P);
    for (int h = 0; h < n; h++)
      for (int i = 0; i < 4; i++) {
        double v = 0;
        for (int j = 0; j < 4; j++) v += P[i * 4 + j] * c[h * 4 + j];
        L[h * 4 + i] *= v;
      }
  }
}

void Below(int inode, const double* Q, double rate, std::vector<double>& L) {
  Below(
      inode, [Q](int) { return Q; }, rate, L);
}

// Site likelihoods of every pattern at the given rate, root frequencies pi.
std::vector<double> PatternLikelihoods(const double* Q, const double* pi, double rate) {
  std::vector<double> L, f(com.npatt);
  Below(tree.root, Q, rate, L);
  for (int h = 0; h < com.npatt; h++)
    f[h] = pi[0] * L[h * 4] + pi[1] * L[h * 4 + 1] + pi[2] * L[h * 4 + 2] + pi[3] * L[h * 4 + 3];
  return f;
}

void HkyQ(double kappa, const double* pi, double* Q) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) Q[i * 4 + j] = i == j ? 0 : pi[j] * ((i ^ j) == 1 ? kappa : 1);
  Normalise(Q, pi);
}

}  // namespace

// UNREST: the 11 rates relative to G->A = 1, root frequencies the stationary
// distribution of Q (taken here from the rows of exp(1000 Q)).
TEST(Lfun, UnrestAgainstMatrixExponential) {
  likfix::LoadAlignment("lik_primates.phy", 1);
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  const std::vector<double> r = {2.5, 0.4, 0.8, 3.1, 0.6, 0.3, 0.7, 1.1, 1.9, 0.5, 0.9};
  double Q[16] = {};
  const int order[11][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 2}, {1, 3},
                            {2, 0}, {2, 1}, {2, 3}, {3, 0}, {3, 1}};
  for (int k = 0; k < 11; k++) Q[order[k][0] * 4 + order[k][1]] = r[k];
  Q[3 * 4 + 2] = 1;
  double one[4] = {1, 1, 1, 1}, P[16], pi[4];
  Normalise(Q, one);
  Expm(Q, 1000, P);
  for (int j = 0; j < 4; j++) pi[j] = P[j];
  Normalise(Q, pi);
  double want = 0;
  const std::vector<double> f = PatternLikelihoods(Q, pi, 1);
  for (int h = 0; h < com.npatt; h++) want += com.fpatt[h] * std::log(f[h]);

  Model m;
  m.model = UNREST;
  m.rates = r;
  // The program's exp(Qt) is a second-order step on Qt/1024 and 10
  // squarings, good to about 1e-8 per entry: hence 1e-7 here.
  EXPECT_NEAR(likfix::LogLikelihood(m), want, 1e-7 * std::fabs(want));
  for (int j = 0; j < 4; j++) EXPECT_NEAR(com.pi[j], pi[j], 1e-10);
}

// Auto-discrete gamma (alpha .5, rho .4, K 4) against the forward recursion
// over the sites: a_0 = catFreq * L_0, a_i[r] = L_i[r] sum_j a_(i-1)[j] M[j][r].
// On lik_tips150 the scaled path of the function is taken.
TEST(Lfun, AutoDiscreteGammaAgainstForwardRecursion) {
  for (const char* data : {"lik_primates", "lik_tips150"}) {
    likfix::LoadAlignment(std::string(data) + ".phy", 1);
    likfix::LoadTree(likfix::ReadText(std::string(data) + ".tre"));
    Model m = Case("HKY85", 1);
    com.rho = 0.4;
    std::vector<double> x = likfix::SetUp(m);
    com.rho = 0.4;
    x = likfix::SetUpKeeping(m);
    ASSERT_EQ(lnLFunction, lfunAutodGamma);
    const double got = -lnLFunction(x.data(), com.np);

    const int K = com.ncatG;
    double Q[16];
    HkyQ(3.5, PiP, Q);
    std::vector<std::vector<double>> L(K);
    for (int r = 0; r < K; r++) L[r] = PatternLikelihoods(Q, PiP, ratecat.catRate[r]);
    std::vector<double> a(K), b(K);
    double want = 0;
    for (int i = 0; i < com.ls; i++) {
      const int h = com.pose[i];
      for (int r = 0; r < K; r++) {
        double s = 0;
        if (i == 0)
          s = ratecat.catFreq[r];
        else
          for (int j = 0; j < K; j++) s += a[j] * ratecat.catTrans[j * K + r];
        b[r] = L[r][h] * s;
      }
      double t = 0;
      for (int r = 0; r < K; r++) t += b[r];
      for (int r = 0; r < K; r++) a[r] = b[r] / t;
      want += std::log(t);
    }
    EXPECT_NEAR(got, want, 1e-9 * std::fabs(want)) << data;
    EXPECT_EQ(cond.nscale > 0, std::string(data) == "lik_tips150");
  }
}

// Nonparametric rates (nparK = 2, K = 3): two free rates and two frequency
// parameters; the third rate makes the mean 1.
TEST(Lfun, NonparametricRateClasses) {
  likfix::LoadAlignment("lik_primates.phy", 1);
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  Model m = Case("HKY85", 1);
  m.ncatG = 3;
  com.nparK = 2;
  std::vector<double> x = likfix::SetUp(m);
  ASSERT_EQ(com.np, 1 + 2 + 2);
  ASSERT_EQ(lnLFunction, lfundG);
  const double xr[5] = {3.5, 0.1, 0.8, 0.3, -0.4};  // kappa, rates, frequency parameters
  for (int i = 0; i < 5; i++) x[i] = xr[i];
  const double got = -lnLFunction(x.data(), com.np);

  const double s = 1 + std::exp(0.3) + std::exp(-0.4);
  const double p[3] = {std::exp(0.3) / s, std::exp(-0.4) / s, 1 / s};
  const double rate[3] = {0.1, 0.8, (1 - p[0] * 0.1 - p[1] * 0.8) / p[2]};
  double Q[16];
  HkyQ(3.5, PiP, Q);
  std::vector<double> f(com.npatt, 0.0);
  for (int r = 0; r < 3; r++) {
    const std::vector<double> fr = PatternLikelihoods(Q, PiP, rate[r]);
    for (int h = 0; h < com.npatt; h++) f[h] += p[r] * fr[h];
  }
  double want = 0;
  for (int h = 0; h < com.npatt; h++) want += com.fpatt[h] * std::log(f[h]);
  EXPECT_NEAR(got, want, 1e-9 * std::fabs(want));
  EXPECT_NEAR(ratecat.catRate[2], rate[2], 1e-12);
}

// The per-pattern lines of "lnf", written while RateAncestor is negative;
// patterns of weight 0 contribute nothing.
TEST(Lfun, PatternLinesAndZeroWeights) {
  likfix::LoadAlignment("lik_primates.phy", 0);
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  for (double alpha : {0.0, 0.5}) {
    std::vector<double> x = likfix::SetUp(Case("HKY85", alpha > 0));
    const double lnL = -lnLFunction(x.data(), com.np);
    likrec.flnf = tmpfile();
    com.RateAncestor = -9;
    EXPECT_DOUBLE_EQ(-lnLFunction(x.data(), com.np), lnL);
    com.RateAncestor = 0;
    rewind(likrec.flnf);
    double sum = 0, first = 0;
    int n = 0, h, chars = 0;
    double w, lh, p, lsp;
    char pattern[64];
    while (fscanf(likrec.flnf, "%d %lf %lf %lf %lf %63s", &h, &w, &lh, &p, &lsp, pattern) == 6) {
      EXPECT_EQ(h, n + 1);
      EXPECT_NEAR(p, std::exp(lh), 1e-10);  // lh is printed to 10 decimals
      EXPECT_NEAR(lsp, com.ls * std::exp(lh), 1e-4);
      if (n == 0) first = lh;
      chars = static_cast<int>(strlen(pattern));
      sum += w * lh;
      n++;
    }
    fclose(likrec.flnf);
    likrec.flnf = nullptr;
    EXPECT_EQ(n, com.npatt);
    EXPECT_EQ(chars, com.ns);
    EXPECT_NEAR(sum, lnL, 1e-6);
    // keep only pattern 1
    std::vector<double> saved = com.fpatt;
    for (int k = 1; k < com.npatt; k++) com.fpatt[k] = 0;
    EXPECT_NEAR(-lnLFunction(x.data(), com.np), saved[0] * first, 1e-10 * saved[0]);
    com.fpatt = saved;
  }
}

// A pattern of probability 0 (two different tips joined by branches of
// length 0) is reported once and counted as 1e-80.
TEST(Lfun, ZeroSiteLikelihoodIsReported) {
  likfix::LoadSequences({"a", "b", "c"}, {"TT", "CT", "AT"}, 0);
  likfix::LoadTree("(a:0,b:0,c:0.1);");
  Model m = Case("JC69", 0);
  std::vector<double> x = likfix::SetUp(m);
  testing::internal::CaptureStdout();
  const double lnL = -lnLFunction(x.data(), com.np);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n\nlfun: h=   1  fh=0.000000e+00\nData: TCA\n");  // x (empty) as one row first
  // pattern 2 (TTT): 1/4 x (1/4 + 3/4 e^(-4t/3)) with t = 0.1
  const double l2 = std::log(0.25 * (0.25 + 0.75 * std::exp(-0.4 / 3)));
  EXPECT_NEAR(lnL, std::log(1e-80) + l2, 1e-9);
}

// Under a global clock the branch lengths come from the node ages; with two
// genes the second gene's rate multiplies its branches. The same lengths
// and gene rate without a clock give the same value.
TEST(Lfun, GlobalClockMatchesLengths) {
  likfix::LoadAlignment("lik_primates.phy", 0, {450, 448});
  likfix::LoadTree(
      "((((Homo_sapiens,Pan),Gorilla),Pongo),((Macaca_fuscata,M_mulatta),(Tarsius_syrichta,"
      "Lemur_catta),(((M_fascicularis,M_sylvanus),Hylobates),Saimiri_sciureus)));");
  Model m = Case("HKY85", 1);
  com.clock = 1;
  com.fix_blength = 0;
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  com.model = HKY85;
  com.kappa = 3.5;
  com.alpha = 0.5;
  com.ncatG = 4;
  for (int j = 0; j < 4; j++) com.pi[j] = PiP[j];
  SetupParameters(x.data(), &fromFile);
  ASSERT_EQ(com.ntime, tree.nnode - com.ns);
  ASSERT_EQ(com.np, com.ntime + 1 + 1);
  x[com.ntime] = 1.7;  // rate of gene 2
  const double lnClock = -lnLFunction(x.data(), com.np);
  std::vector<double> lengths(tree.nnode);
  for (int i = 0; i < tree.nnode; i++) lengths[i] = nodes[i].branch;

  com.clock = 0;
  com.fix_blength = 2;
  SetupParameters(x.data(), &fromFile);
  for (int i = 0; i < tree.nnode; i++) nodes[i].branch = lengths[i];
  ASSERT_EQ(com.np, 1 + 1);
  x[0] = 1.7;
  x[1] = 3.5;
  EXPECT_NEAR(-lnLFunction(x.data(), com.np), lnClock, 1e-9 * std::fabs(lnClock));
  (void)m;
}

// Non-homogeneous models: nhomo = 2 (a kappa per branch, one set of
// frequencies) and nhomo = 4 (a kappa per branch and frequencies per node,
// the root's at the root), against the direct sum with one Q per branch.
TEST(Lfun, NonHomogeneousModels) {
  likfix::LoadAlignment("lik_primates.phy", 1);
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  for (int nhomo : {2, 4}) {
    Model m = Case("HKY85", 0);
    com.nhomo = nhomo;
    com.model = HKY85;
    com.fix_blength = 2;
    com.fix_kappa = 0;
    for (int j = 0; j < 4; j++) com.pi[j] = PiP[j];
    std::vector<double> x = likfix::SetUpKeeping(m);
    const int nb = tree.nbranch;
    ASSERT_EQ(com.np, nb + (nhomo == 4 ? 3 * tree.nnode : 0));
    std::vector<std::vector<double>> Q(tree.nnode, std::vector<double>(16)), pi(tree.nnode);
    for (int b = 0; b < nb; b++) x[b] = 1.5 + 0.3 * b;
    for (int i = 0; i < tree.nnode; i++) {
      double* f = x.data() + nb + 3 * i;
      pi[i].assign(PiP, PiP + 4);
      if (nhomo == 4) {
        f[0] = 0.1 * (i % 5) - 0.2, f[1] = 0.05 * (i % 3), f[2] = -0.1 * (i % 4);
        const double s = 1 + std::exp(f[0]) + std::exp(f[1]) + std::exp(f[2]);
        pi[i] = {std::exp(f[0]) / s, std::exp(f[1]) / s, std::exp(f[2]) / s, 1 / s};
      }
    }
    for (int b = 0; b < nb; b++) {
      const int son = tree.branches[b][1];
      HkyQ(x[b], pi[son].data(), Q[son].data());
    }
    const double got = -lnLFunction(x.data(), com.np);
    std::vector<double> L;
    Below(
        tree.root, [&Q](int s) { return Q[s].data(); }, 1.0, L);
    double want = 0;
    const double* pr = pi[tree.root].data();
    for (int h = 0; h < com.npatt; h++)
      want += com.fpatt[h] * std::log(pr[0] * L[h * 4] + pr[1] * L[h * 4 + 1] +
                                      pr[2] * L[h * 4 + 2] + pr[3] * L[h * 4 + 3]);
    EXPECT_NEAR(got, want, 1e-9 * std::fabs(want)) << "nhomo " << nhomo;
  }
  com.nhomo = 0;
}
