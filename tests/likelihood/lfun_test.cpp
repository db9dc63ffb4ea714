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
      EXPECT_NEAR(got, want, 1e-6 * std::fabs(want) + 1e-4) << aln << " " << refs[i].model << " gamma " << g;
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
