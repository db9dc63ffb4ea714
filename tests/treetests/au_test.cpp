// The approximately unbiased test and the expected likelihood weights on
// per-pattern log-likelihoods made for the purpose (closed forms) and on
// the primates (IQ-TREE 2's values in rell_test.cpp).
#include "treetests/au.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/distributions.h"
#include "treetests/resample.h"
#include "util/timer.h"

namespace {

// One gene of npatt patterns of weight w each.
SiteList Sites(int npatt, int w) {
  SiteList s;
  for (int h = 0; h < npatt; h++)
    for (int k = 0; k < w; k++) s.site.push_back(h);
  s.start = {0, s.site.size()};
  s.nsite = {npatt * w};
  return s;
}

// Two trees: the region where tree 2 is the better one is a half-space, so
// the bootstrap probability at scale r is 1 - Phi(D sqrt(r) / SE) with D the
// difference of the two lnL and SE the sitewise standard error of it: d =
// D / SE, c = 0, and the AU p value is the one-sided normal test's,
// 1 - Phi(D / SE) for the worse tree and Phi(D / SE) for the better (the
// normal approximation holds closely with 2000 sites).
TEST(AuTest, TwoTreesGiveTheNormalTest) {
  const int npatt = 400, w = 5;
  std::vector<double> lnf(2 * npatt);
  double D = 0, mean = 0, ss = 0;
  for (int h = 0; h < npatt; h++) {
    lnf[h] = -3 - 0.01 * (h % 7);
    double delta = -0.003 + 0.1 * std::sin(2.3 * h);
    lnf[npatt + h] = lnf[h] + delta;
    D -= w * delta;
    mean += w * delta / (npatt * w);
  }
  for (int h = 0; h < npatt; h++) {
    double e = lnf[npatt + h] - lnf[h] - mean;
    ss += w * e * e;
  }
  const double z = D / std::sqrt(ss);
  ASSERT_GT(z, 1.5);
  ASSERT_LT(z, 2.5);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    SeedRandom(seed);
    std::vector<AUTree> au = AUTest(lnf.data(), 2, npatt, Sites(npatt, w), 10000);
    ASSERT_EQ(au.size(), 2u);
    EXPECT_TRUE(au[0].fitted && au[1].fitted);
    EXPECT_NEAR(au[1].pAU, 1 - NormalCDF(z), 0.006);
    EXPECT_NEAR(au[0].pAU, NormalCDF(z), 0.006);
    EXPECT_NEAR(au[1].c, 0, 0.1);
    EXPECT_NEAR(au[1].d, z, 0.15);
  }
}

// Trees with the same values tie in every replicate: both are the best
// (the region of either is the whole space), neither is rejected, and each
// has half the likelihood.
TEST(AuTest, IdenticalTreesAreBothBest) {
  const int npatt = 50;
  std::vector<double> lnf(3 * npatt);
  for (int h = 0; h < npatt; h++) {
    lnf[h] = lnf[npatt + h] = -2 - 0.05 * (h % 5);
    lnf[2 * npatt + h] = lnf[h] - 0.5;  // far worse: never the best
  }
  SeedRandom(11);
  std::vector<AUTree> au = AUTest(lnf.data(), 3, npatt, Sites(npatt, 4), 2000);
  EXPECT_EQ(au[0].pAU, 1);
  EXPECT_EQ(au[1].pAU, 1);
  EXPECT_EQ(au[2].pAU, 0);
  EXPECT_FALSE(au[0].fitted);

  // ELW: exp(0) / (1 + 1 + exp(-0.5 n)) in every replicate, n = 200 sites.
  std::vector<double> lnLb = {-10, -20, -10, -20, -110, -120};
  std::vector<double> elw = ExpectedLikelihoodWeights(lnLb.data(), 3, 2);
  EXPECT_NEAR(elw[0], 1 / (2 + std::exp(-100.0)), 1e-15);
  EXPECT_NEAR(elw[1], elw[0], 1e-15);
  EXPECT_NEAR(elw[2], std::exp(-100.0) / (2 + std::exp(-100.0)), 1e-50);
}

// Values that are not numbers (a damaged site-likelihood file) leave the
// tree never the best; the others are tested as without it.
TEST(AuTest, NotANumberIsNeverTheBest) {
  const int npatt = 20;
  std::vector<double> lnf(3 * npatt);
  for (int h = 0; h < npatt; h++) {
    lnf[h] = lnf[npatt + h] = -2 - 0.05 * (h % 5);
    lnf[2 * npatt + h] = h % 2 == 0 ? NAN : lnf[h];
  }
  SeedRandom(3);
  std::vector<AUTree> au = AUTest(lnf.data(), 3, npatt, Sites(npatt, 4), 500);
  EXPECT_EQ(au[0].pAU, 1);
  EXPECT_EQ(au[1].pAU, 1);
  EXPECT_EQ(au[2].pAU, 0);
  std::vector<double> lnLb = {-HUGE_VAL, NAN, -HUGE_VAL, -5};
  std::vector<double> elw = ExpectedLikelihoodWeights(lnLb.data(), 2, 2);
  EXPECT_DOUBLE_EQ(elw[0], 0.25);  // replicate 1: equal shares; replicate 2: all to tree 2
  EXPECT_DOUBLE_EQ(elw[1], 0.75);
}

// The replicates come from the shared stream: a seed repeats the result to
// the last bit, another seed draws other replicates.
TEST(AuTest, SeedRepeatsTheTest) {
  const int npatt = 30;
  std::vector<double> lnf(3 * npatt);
  for (int h = 0; h < npatt; h++) {
    lnf[h] = -2 - 0.1 * std::cos(h);
    lnf[npatt + h] = lnf[h] + 0.2 * std::sin(1.3 * h) - 0.01;
    lnf[2 * npatt + h] = lnf[h] + 0.2 * std::sin(0.7 * h + 1) - 0.02;
  }
  auto run = [&](uint32_t seed) {
    SeedRandom(seed);
    std::vector<double> p;
    for (const AUTree& t : AUTest(lnf.data(), 3, npatt, Sites(npatt, 10), 1000)) p.push_back(t.pAU);
    return p;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

// Every gene keeps its share of the sites at every scale: n' = r n rounded,
// gene by gene, each draw from the gene's own sites.
TEST(AuTest, ScaledReplicateKeepsTheGenes) {
  SiteList s;
  s.site = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3};  // 10 + 11 sites
  s.start = {0, 10, 21};
  s.nsite = {10, 11};
  SeedRandom(9);
  std::vector<int> counts(4, 7);
  for (double r : {0.5, 1.0, 1.4}) {
    SCOPED_TRACE(r);
    DrawReplicate(s, r, counts);
    EXPECT_EQ(counts[0] + counts[1], std::lround(10 * r));
    EXPECT_EQ(counts[2] + counts[3], std::lround(11 * r));  // 0.5: 5.5 -> 6
  }
}

// More trees than the memory set aside allows get fewer replicates, never
// fewer than 100; the default is twice the RELL bootstrap's.
TEST(AuTest, ReplicatesFollowTheTreeCount) {
  EXPECT_EQ(AUReplicates(15, 10000), 20000);
  EXPECT_EQ(AUReplicates(2, 500), 1000);
  EXPECT_EQ(AUReplicates(1000, 10000), 6710);  // 2^26 / (1000 x 10)
  EXPECT_EQ(AUReplicates(1000000, 10000), 100);
}

}  // namespace
