// Least-squares branch lengths: ancestors of pairs, the Levenberg-Marquardt
// solver on problems with known solutions, and the recovery of a tree from
// distances that are exactly additive on it.
#include "tree/lsdistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/distances.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "tree/treeread.h"

namespace {

// Five tips s1..s5 and one tree read from text.
void FiveTipTree(const std::string& text) {
  ResetSettings();
  noisy = 0;
  com.ns = 5;
  com.seqname = {"s1", "s2", "s3", "s4", "s5"};
  AllocateNodes(2 * com.ns - 1);
  FILE* f = tmpfile();
  fputs(text.c_str(), f);
  rewind(f);
  int haslength = 0, haslabel = 0;
  ASSERT_EQ(ReadTreeP(f, haslength, haslabel, 0, 1), 0);
  fclose(f);
  dist.SeqDistance.assign(10, 0.0);
  dist.ancestor.assign(10, -1);
}

int Pair(int i, int j) { return i * (i - 1) / 2 + j; }

TEST(FindAncestors, MostRecentCommonAncestorOfEveryPair) {
  FiveTipTree("((1,2),(3,4),5);");
  FindAncestors();
  const int a12 = nodes[0].father, a34 = nodes[2].father, root = tree.root;
  ASSERT_EQ(nodes[1].father, a12);
  ASSERT_EQ(nodes[3].father, a34);
  EXPECT_EQ(dist.ancestor[Pair(1, 0)], a12);
  EXPECT_EQ(dist.ancestor[Pair(3, 2)], a34);
  for (int i = 2; i < 5; i++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(dist.ancestor[Pair(i, j)], root) << i << " " << j;
  EXPECT_EQ(dist.ancestor[Pair(4, 2)], root);
  EXPECT_EQ(dist.ancestor[Pair(4, 3)], root);
}

// Distances that are path lengths on the tree give back its branch lengths
// exactly, with a sum of squares of 0. The ten path lengths are summed by
// hand from the tree below.
TEST(LSDistance, RecoversTheLengthsOfAnAdditiveTree) {
  FiveTipTree("((1:0.1,2:0.2):0.05,(3:0.15,4:0.3):0.07,5:0.25);");
  std::vector<double> truth(static_cast<size_t>(tree.nbranch));
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) truth[static_cast<size_t>(nodes[i].ibranch)] = nodes[i].branch;
  const double d[10] = {0.30,                     // s2-s1
                        0.37, 0.47,               // s3-s1, s3-s2
                        0.52, 0.62, 0.45,         // s4-s1, s4-s2, s4-s3
                        0.40, 0.50, 0.47, 0.62};  // s5-s1 .. s5-s4
  for (int k = 0; k < 10; k++) dist.SeqDistance[static_cast<size_t>(k)] = d[k];
  com.clock = 0;
  com.ntime = tree.nbranch;
  std::vector<double> x(static_cast<size_t>(com.ntime), 0.05);
  double ss = -1;
  int status = LSDistance(&ss, x.data(), [](double* p, int) { return TimesInRange(p); });
  EXPECT_GE(status, 0);
  EXPECT_NEAR(ss, 0, 1e-12);
  for (int b = 0; b < com.ntime; b++)
    EXPECT_NEAR(x[static_cast<size_t>(b)], truth[static_cast<size_t>(b)], 1e-6) << b;
}

TEST(LSDistance, ReportsAnInfeasibleStartAndGoesOn) {
  FiveTipTree("((1,2),(3,4),5);");
  for (int k = 0; k < 10; k++) dist.SeqDistance[static_cast<size_t>(k)] = 0.2;
  com.clock = 0;
  com.ntime = tree.nbranch;
  std::vector<double> x(static_cast<size_t>(com.ntime), 0.05);
  x[0] = 100;  // above the upper limit 99 of TimesInRange
  double ss = 0;
  testing::internal::CaptureStdout();
  LSDistance(&ss, x.data(), [](double* p, int) { return TimesInRange(p); });
  EXPECT_NE(testing::internal::GetCapturedStdout().find("initial err in LSDistance()\n"),
            std::string::npos);
}

// Distances far beyond any path length give residuals above 1000 at every
// evaluation of the fit: the first is printed, the rest only counted.
TEST(LSDistance, FarResidualsPrintedOnceAndCounted) {
  FiveTipTree("((1,2),(3,4),5);");
  for (int k = 0; k < 10; k++) dist.SeqDistance[static_cast<size_t>(k)] = 1e6 * (k + 1);
  com.clock = 0;
  com.ntime = tree.nbranch;
  std::vector<double> x(static_cast<size_t>(com.ntime), 0.05);
  double ss = 0;
  testing::internal::CaptureStdout();
  LSDistance(&ss, x.data(), [](double* p, int) { return TimesInRange(p); });
  const std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t p = 0; (p = out.find("distances very different: diff = ", p)) != std::string::npos;
       p++)
    lines++;
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_NE(out.find(" residuals above 1000 in the least-squares fit"), std::string::npos) << out;
}

// Rosenbrock's function as two residuals, 10 (x1 - x0^2) and 1 - x0: the
// minimum is 0 at (1, 1).
int Rosenbrock(double* x, double* r, int, int) {
  r[0] = 10 * (x[1] - x[0] * x[0]);
  r[1] = 1 - x[0];
  return 0;
}
int RosenbrockJacobian(double* x, double* J, int, int) {
  J[0] = -20 * x[0];
  J[1] = 10;
  J[2] = -1;
  J[3] = 0;
  return 0;
}
int Anywhere(double*, int) { return 0; }

TEST(Nls2, RosenbrockWithNumericalAndAnalyticJacobian) {
  for (bool analytic : {false, true}) {
    double x[2] = {-1.2, 1}, s = -1;
    int status = nls2(nullptr, &s, x, 2, Rosenbrock, analytic ? RosenbrockJacobian : nullptr,
                      Anywhere, 2, 1e-10);
    EXPECT_EQ(status, 0) << analytic;
    EXPECT_NEAR(x[0], 1, 1e-5);
    EXPECT_NEAR(x[1], 1, 1e-5);
    EXPECT_NEAR(s, 0, 1e-10);
  }
}

// A line fit y = a + b t through three points (least squares in closed
// form: a = 5/6, b = 1/2 for the points (0, 1), (1, 1), (2, 2)), with the
// trace written for every iteration.
int LineResiduals(double* x, double* r, int, int) {
  const double t[3] = {0, 1, 2}, y[3] = {1, 1, 2};
  for (int k = 0; k < 3; k++) r[k] = y[k] - x[0] - x[1] * t[k];
  return 0;
}

TEST(Nls2, LinearLeastSquaresAndTrace) {
  double x[2] = {0, 0}, s = -1;
  FILE* trace = tmpfile();
  EXPECT_EQ(nls2(trace, &s, x, 2, LineResiduals, nullptr, Anywhere, 3, 1e-10), 0);
  EXPECT_NEAR(x[0], 5.0 / 6, 1e-6);
  EXPECT_NEAR(x[1], 0.5, 1e-6);
  EXPECT_NEAR(s, 1.0 / 6, 1e-9);  // residuals 1/6, -1/3, 1/6
  rewind(trace);
  int k = 0;
  double v = 0;
  EXPECT_EQ(fscanf(trace, "%d %lf", &k, &v), 2);
  EXPECT_EQ(k, 1);
  fclose(trace);
}

// Points with x0 < 0 are not acceptable: the fit of x0 towards -1 stops at
// the edge and never steps over it.
int TowardsMinusOne(double* x, double* r, int, int) {
  r[0] = x[0] + 1;
  return 0;
}
int NonNegative(double* x, int) { return x[0] < 0; }

TEST(Nls2, StaysInTheFeasibleRegion) {
  double x[1] = {0.5}, s = -1;
  nls2(nullptr, &s, x, 1, TowardsMinusOne, nullptr, NonNegative, 1, 1e-6);
  EXPECT_GE(x[0], 0);
  EXPECT_LT(x[0], 0.01);
  EXPECT_NEAR(s, (x[0] + 1) * (x[0] + 1), 1e-12);
}

}  // namespace
