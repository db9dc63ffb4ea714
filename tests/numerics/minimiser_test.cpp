#include "numerics/minimiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/com.h"
#include "numerics/linalg.h"

namespace {

int ncall = 0;  // evaluations of the test objectives

// The minimiser keeps process-wide state (central differences stay on once
// switched on); every test starts from a fresh one.
class Minimiser : public testing::Test {
 protected:
  void SetUp() override {
    minstate = MinimiserState{};
    minstate.evalCount = &ncall;
    noisy = 0;
    Small_Diff = 1e-6;
    ncall = 0;
  }
  void TearDown() override {
    minstate = MinimiserState{};
    noisy = 0;
  }
};

struct Ming2Result {
  int status;
  double f;
  std::vector<double> x, space;
};

Ming2Result RunMing2(ObjectiveFunction fun, std::vector<double> x, const std::vector<double>& xb,
                     double e = 1e-8, FILE* trace = nullptr) {
  int n = static_cast<int>(x.size());
  Ming2Result r{0, 0, {}, std::vector<double>(MinimiserSpaceDoubles(n) + 1)};
  r.status = ming2(trace, &r.f, fun, x.data(), xb.data(), r.space.data(), e, n);
  r.x = x;
  return r;
}

// (x0 - 1)^2 + 3 (x1 + 2)^2 + x0 x1: unconstrained minimum at (24/11, -26/11), f = -407/121
// (solve 2(x0-1) + x1 = 0, 6(x1+2) + x0 = 0); with x1 >= 0 the minimum is (1, 0), f = 12,
// where df/dx1 = 13 points out of the interval.
double Quadratic(double* x, int) {
  ncall++;
  return (x[0] - 1) * (x[0] - 1) + 3 * (x[1] + 2) * (x[1] + 2) + x[0] * x[1];
}
double Rosenbrock(double* x, int) {
  ncall++;
  return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
}
// x - 2 log x: minimum at x = 2, f = 2 - 2 ln 2 (derivative 1 - 2/x).
double OneVariable(double* x, int) {
  ncall++;
  return x[0] - 2 * std::log(x[0]);
}
// No dependence on x1: a flat direction.
double FlatDirection(double* x, int) {
  ncall++;
  return (x[0] - 0.3) * (x[0] - 0.3) * (1 + x[0] * x[0]);
}
// 0.5 (x - m)' A (x - m) with four coupled variables, m = (1, -1, 2, 0.5),
// A = [[4, 1, 0, 0], [1, 3, 1, 0], [0, 1, 2, 0.5], [0, 0, 0.5, 1]].
double Coupled(double* x, int) {
  ncall++;
  static const double A[4][4] = {{4, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 2, 0.5}, {0, 0, 0.5, 1}};
  const double d[4] = {x[0] - 1, x[1] + 1, x[2] - 2, x[3] - 0.5};
  double f = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) f += 0.5 * d[i] * A[i][j] * d[j];
  return f;
}
// Every evaluation is worse than the last: every line search fails.
double EverWorse(double*, int) { return ++ncall; }

}  // namespace

TEST_F(Minimiser, NoVariablesMeansNoEvaluation) {
  double f = -1;
  EXPECT_EQ(ming2(nullptr, &f, Quadratic, nullptr, nullptr, nullptr, 1e-8, 0), 0);
  EXPECT_EQ(ncall, 0);
}

TEST_F(Minimiser, KnownMinimaOfBoundedProblems) {
  struct Case {
    const char* name;
    ObjectiveFunction fun;
    std::vector<double> x, xb, xmin;
    double fmin, tol;
    int status;
  };
  const Case cases[] = {
      // interior minimum with both variables free: status 1
      {"quadratic inside",
       Quadratic,
       {0.5, -1},
       {-10, 10, -10, 10},
       {24.0 / 11, -26.0 / 11},
       -407.0 / 121,
       1e-5,
       1},
      // minimum on the bound x1 = 0: status 0
      {"quadratic on bound", Quadratic, {3, 2}, {-10, 10, 0, 10}, {1, 0}, 12, 1e-5, 0},
      // Rosenbrock: minimum at (1, 1), f = 0
      {"Rosenbrock", Rosenbrock, {-1.2, 1}, {-2, 2, -2, 2}, {1, 1}, 0, 1e-3, 1},
      // one variable, convergence tested from iteration 0
      {"one variable", OneVariable, {0.3}, {1e-3, 50}, {2}, 2 - 2 * std::log(2.0), 1e-5, 1},
      // minimum of x - 2 ln x beyond the upper bound 1.5: ends on it
      {"one variable on bound",
       OneVariable,
       {0.3},
       {1e-3, 1.5},
       {1.5},
       1.5 - 2 * std::log(1.5),
       1e-9,
       0},
      // flat in x1: x0 at the minimum 0.3, x1 where it started
      {"flat direction", FlatDirection, {2, 0.7}, {-5, 5, -5, 5}, {0.3, 0.7}, 0, 1e-5, 1},
  };
  for (const auto& c : cases) {
    minstate = MinimiserState{};
    Ming2Result r = RunMing2(c.fun, c.x, c.xb);
    EXPECT_EQ(r.status, c.status) << c.name;
    for (size_t i = 0; i < c.xmin.size(); i++)
      EXPECT_NEAR(r.x[i], c.xmin[i], c.tol) << c.name << " x" << i;
    EXPECT_NEAR(r.f, c.fmin, 1e-8) << c.name;
    std::vector<double> xr = r.x;
    EXPECT_EQ(r.f, c.fun(xr.data(), static_cast<int>(xr.size())))
        << c.name;  // *f is the value at x
  }
}

TEST_F(Minimiser, FinalInverseHessianOfAQuadratic) {
  // Hessian of Quadratic: [[2, 1], [1, 6]]; inverse [[6, -1], [-1, 2]] / 11.
  Ming2Result r = RunMing2(Quadratic, {0.5, -1}, {-10, 10, -10, 10});
  ASSERT_EQ(r.status, 1);
  const double inv[4] = {6.0 / 11, -1.0 / 11, -1.0 / 11, 2.0 / 11};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.space[i], inv[i], 0.05) << i;
}

TEST_F(Minimiser, StartOutsideTheBoundsIsFixedAndReported) {
  noisy = 3;
  testing::internal::CaptureStdout();
  Ming2Result r = RunMing2(Quadratic, {0.4, -1}, {-10, 10, 0, 10});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\n  0.400000  0.000000\n -10.00000   0.00000\n  10.00000  10.00000\n"
                      "warning: ming2, 1 paras at boundary.\nIterating by ming2\nInitial: fx=    "
                      "12.360000\nx=  0.40000  0.00000\n",
                      0),
            0u)
      << out.substr(0, 300);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.x[1], 0);
  EXPECT_NEAR(r.x[0], 1, 1e-5);
}

TEST_F(Minimiser, VariablesAllOnBoundsAreReleasedWhenPulledInwards) {
  // Both start on a bound, the minimum (24/11, -26/11) is inside.
  Ming2Result r = RunMing2(Quadratic, {-10, 10}, {-10, 10, -10, 10});
  EXPECT_EQ(r.status, 1);
  EXPECT_NEAR(r.x[0], 24.0 / 11, 1e-5);
  EXPECT_NEAR(r.x[1], -26.0 / 11, 1e-5);
}

TEST_F(Minimiser, CoupledVariablesJoinAndLeaveTheMatrixInItsMiddle) {
  // All four start on bounds and are released one by one (the matrix grows
  // around the rows already there); with x1 >= 0 the second variable ends on
  // its bound (its row and column leave from the middle); the space is
  // exactly MinimiserSpaceDoubles, so a sweep past the matrix shows under the
  // sanitizers. References:
  //   /usr/bin/python3 -c "import numpy as np; A=np.array([[4,1,0,0],[1,3,1,0],
  //     [0,1,2,0.5],[0,0,0.5,1.]]); print(np.linalg.inv(A))"
  // and, with x1 = 0, the other three from A_ff (x_f - m_f) = -A_f1 (0 - m_1):
  // x = (3/4, 0, 10/7, 11/14), f = 61/56.
  Ming2Result r = RunMing2(Coupled, {-5, 5, -5, 5}, {-5, 5, -5, 5, -5, 5, -5, 5});
  ASSERT_EQ(r.status, 1);
  const double xmin[4] = {1, -1, 2, 0.5};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.x[i], xmin[i], 1e-5) << i;
  const double inv[16] = {0.2786885246,  -0.1147540984, 0.0655737705,  -0.0327868852,
                          -0.1147540984, 0.4590163934,  -0.262295082,  0.131147541,
                          0.0655737705,  -0.262295082,  0.7213114754,  -0.3606557377,
                          -0.0327868852, 0.131147541,   -0.3606557377, 1.1803278689};
  for (int i = 0; i < 16; i++) EXPECT_NEAR(r.space[i], inv[i], 0.05) << i;

  minstate = MinimiserState{};
  r = RunMing2(Coupled, {0.5, 3, 0.5, 0.5}, {-5, 5, 0, 5, -5, 5, -5, 5});
  EXPECT_EQ(r.status, 0);
  const double onBound[4] = {0.75, 0, 10.0 / 7, 11.0 / 14};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.x[i], onBound[i], 1e-5) << i;
  EXPECT_NEAR(r.f, 61.0 / 56, 1e-8);
}

TEST_F(Minimiser, RepeatedLineSearchFailuresEndAsNotConverged) {
  FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  Ming2Result r = RunMing2(EverWorse, {0.5, 0.5}, {0, 1, 0, 1}, 1e-8, trace);
  EXPECT_EQ(r.status, -1);
  // fail, fail (central differences on), fail again: stop
  EXPECT_EQ(minstate.CentralDifferences, 1);
  std::rewind(trace);
  std::string text;
  for (int c; (c = std::fgetc(trace)) != EOF;) text += static_cast<char>(c);
  std::fclose(trace);
  EXPECT_EQ(text.rfind("\n  0  0.0000      1.000000  x:  0.50000   0.50000  \n  1 99.0000 ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n  2 "), std::string::npos);
  EXPECT_EQ(text.find("\n  3 "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 20), "\ncheck convergence!\n");

  // Central differences stay on: the next run stops after two failures.
  Ming2Result r2 = RunMing2(EverWorse, {0.5, 0.5}, {0, 1, 0, 1});
  EXPECT_EQ(r2.status, -1);
  EXPECT_EQ(minstate.CentralDifferences, 1);
}

TEST_F(Minimiser, Linesearch2Brackets) {
  auto parabola = [](double* x, int) {
    ncall++;
    return (x[0] - 0.37) * (x[0] - 0.37);
  };
  auto downhill = [](double* x, int) {
    ncall++;
    return -x[0];
  };
  auto flat = [](double*, int) {
    ncall++;
    return 2.5;
  };
  double x0 = 0, p = 1, buf;
  struct Case {
    const char* name;
    ObjectiveFunction fun;
    double step, limit, a, f;
  };
  const Case cases[] = {
      {"parabola (vertex exact)", parabola, 0.01, 8, 0.37, 0},
      {"parabola after a shrink", parabola, 1, 8, 0.37, 0},
      {"downhill to the limit", downhill, 0.1, 1, 1, -1},
      {"flat: initial step", flat, 0.01, 8, 0.01, 2.5},
      {"step at limit", parabola, 1, 1, 0, 0.37 * 0.37},
      {"step zero", parabola, 0, 1, 0, 0.37 * 0.37},
  };
  for (const auto& c : cases) {
    double f = c.fun(&x0, 1);
    ncall = 0;
    double a = Linesearch2(c.fun, &f, &x0, &p, c.step, c.limit, 1e-8, &buf, 1);
    EXPECT_NEAR(a, c.a, 1e-10) << c.name;
    EXPECT_NEAR(f, c.f, 1e-12) << c.name;
    if (c.a == 0) {
      EXPECT_EQ(ncall, 0) << c.name;
    }
  }
  EXPECT_EQ(LineValue(0.5, parabola, &x0, &p, &buf, 1), (0.5 - 0.37) * (0.5 - 0.37));
  EXPECT_EQ(buf, 0.5);

  // The progress line: expand to 0.04 and 0.16 ("++"), bracket (0.04, 0.16, 0.64), vertex
  // 0.37 far from 0.16 ("Y"), then close and converged ("C"), one blank to fill five
  // characters, then f, the refinement index, the step and the six evaluations.
  noisy = 3;
  double f = parabola(&x0, 1);
  ncall = 0;
  testing::internal::CaptureStdout();
  Linesearch2(parabola, &f, &x0, &p, 0.01, 8, 1e-8, &buf, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n  1 h-m-p  0.0100 8.0000   1.0000 ++YC      0.000000  1 0.3700     6");
  testing::internal::CaptureStdout();
  Linesearch2(parabola, &f, &x0, &p, 1, 1, 1e-8, &buf, 1);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "\n  1 h-m-p  1.0000 1.0000   1.0000 \nh-m-p:      1.00000000e+00      1.00000000e+00      "
      "1.00000000e+00     0.000000\n");
}

TEST_F(Minimiser, NumericalGradientForwardCentralAndIntoTheInterval) {
  auto cube = [](double* x, int) { return x[0] * x[0] * x[0]; };
  auto root = [](double* x, int) {
    return std::sqrt(x[0]) + std::sqrt(1 - x[1]);
  };  // NaN outside [0, 1]
  double x = 1, g, space[4];
  // forward while the direction is long, step eh = 1e-6 (|x| + 1): error f''/2 eh = 3 eh
  minstate.SIZEp = 99;
  NumericalGradient(1, &x, 1, &g, cube, space, nullptr);
  EXPECT_NEAR(g, 3, 3 * 2e-6 * 1.01);
  EXPECT_GT(g - 3, 3 * 2e-6 * 0.99);
  // central once SIZEp < 1: error eh^2 with eh = (2e-6)^0.67
  minstate.SIZEp = 0.5;
  NumericalGradient(1, &x, 1, &g, cube, space, nullptr);
  EXPECT_NEAR(g, 3, 1.01 * std::pow(2e-6, 1.34));
  // on a bound the step goes into the interval, also with central differences on
  minstate.CentralDifferences = 1;
  double xy[2] = {0.25, 1}, gg[2];
  const int marks[2] = {0, 1};
  NumericalGradient(2, xy, root(xy, 2), gg, root, space, marks);
  EXPECT_NEAR(gg[0], 1.0, 1e-6);  // d sqrt(x)/dx at 0.25 = 1, central
  EXPECT_TRUE(std::isfinite(gg[1]));
  EXPECT_LT(gg[1], -100);  // -1/(2 sqrt(1 - y)) is unbounded at y = 1
}

TEST_F(Minimiser, NumericalHessianAgainstAnalyticDerivatives) {
  // f = exp(x0) sin(x1) + x0^2 x1^3 + x2^4 x0
  auto fun = [](double* x, int) {
    return std::exp(x[0]) * std::sin(x[1]) + x[0] * x[0] * x[1] * x[1] * x[1] +
           std::pow(x[2], 4) * x[0];
  };
  double x[3] = {0.3, -0.8, 1.2}, g[3], H[9], space[6];
  const double a = x[0], b = x[1], c = x[2];
  const double ga[3] = {std::exp(a) * std::sin(b) + 2 * a * b * b * b + std::pow(c, 4),
                        std::exp(a) * std::cos(b) + 3 * a * a * b * b, 4 * c * c * c * a};
  const double Ha[9] = {std::exp(a) * std::sin(b) + 2 * b * b * b,
                        std::exp(a) * std::cos(b) + 6 * a * b * b,
                        4 * c * c * c,
                        std::exp(a) * std::cos(b) + 6 * a * b * b,
                        -std::exp(a) * std::sin(b) + 6 * a * a * b,
                        0,
                        4 * c * c * c,
                        0,
                        12 * c * c * a};
  NumericalHessian(3, x, fun(x, 3), g, H, fun, space);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(g[i], ga[i], 1e-7) << i;
  for (int i = 0; i < 9; i++) EXPECT_NEAR(H[i], Ha[i], 1e-4) << i;
  // the covariance the callers take: the inverse of the Hessian
  int ispace[3];
  double Hinv[9];
  std::copy(H, H + 9, Hinv);
  MatInverse(Hinv, 3, 3, ispace);
  double prod[9];
  MatMultiply(Hinv, Ha, prod, 3, 3, 3);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(prod[i], i % 4 == 0, 1e-4);
}

TEST_F(Minimiser, NumericalJacobianOfAVectorFunction) {
  auto fun = [](double* x, double* y, int, int) {
    y[0] = x[0] * x[1];
    y[1] = std::sin(x[0]);
    y[2] = x[1] * x[1];
    return 0;
  };
  double x[2] = {0.7, 0}, J[6], space[8];
  NumericalJacobian(x, J, fun, space, 2, 3);
  // analytic: [[x1, x0], [cos x0, 0], [0, 2 x1]]; central error below e^2 |f'''|
  const double Ja[6] = {0, 0.7, std::cos(0.7), 0, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(J[i], Ja[i], 1e-8) << i;
  EXPECT_EQ(x[1], 0);
}

TEST_F(Minimiser, BoundOnTheUnitDisc) {
  auto outside = [](double* x, int) { return x[0] * x[0] + x[1] * x[1] > 1 ? 1 : 0; };
  double x[2] = {0, 0}, d[2] = {1, 0}, x1[2];
  // 20 * 0.75^k: k = 10 gives 1.126 (outside), k = 11 gives 0.8448 (inside)
  EXPECT_DOUBLE_EQ(bound(2, x, d, x1, outside), 20 * std::pow(0.75, 11));
  // in the corner of the unit square, moving out in both coordinates: no move
  auto outsquare = [](double* x, int) { return x[0] > 1 || x[1] > 1 ? 1 : 0; };
  double xr[2] = {1, 1}, dr[2] = {1, 1};
  noisy = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bound(2, xr, dr, x1, outsquare), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bound:no move..\n");
  EXPECT_EQ(dr[0], 0);
  EXPECT_EQ(dr[1], 0);
}

namespace {

// 60 coupled variables, most of them with their minimum on the lower
// bound 1e-8 (like branch lengths that go to 0): sum over i of
// (i % 7 + 1) (x_i - c_i)^2 + 100 (sum of x)^2, c_i = 0.05 (i % 5 - 1).
constexpr int NCOUPLED = 60;
double CoupledOnBounds(double* x, int n) {
  ncall++;
  double f = 0, s = 0;
  for (int i = 0; i < n; i++) {
    const double c = 0.05 * (i % 5 - 1);
    f += (i % 7 + 1) * (x[i] - c) * (x[i] - c);
    s += x[i];
  }
  return f + 100 * s * s;
}

}  // namespace

// Steps that end where a variable meets its bound never leave it outside
// by a rounding, and a variable on its bound that the direction would take
// out waits (either made every later line search fail): the fit ends
// converged, inside the bounds, at the minimum of SciPy's L-BFGS-B,
// 1.767197205628469 with 59 variables on the bound (/usr/bin/python3:
// scipy.optimize.minimize(f, x0, jac=g, method='L-BFGS-B',
// bounds=[(1e-8, 50)] * 60, options=dict(ftol=1e-15, gtol=1e-12)) from the
// same start).
TEST_F(Minimiser, StepsToABoundStayInside) {
  std::vector<double> x(NCOUPLED), xb(2 * NCOUPLED);
  for (int i = 0; i < NCOUPLED; i++) {
    x[i] = 0.01 + 0.003 * (i % 11);
    xb[2 * i] = 1e-8;
    xb[2 * i + 1] = 50;
  }
  noisy = 3;  // a line search refused for want of room prints "h-m-p:"
  testing::internal::CaptureStdout();
  Ming2Result r = RunMing2(CoupledOnBounds, x, xb);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("h-m-p:"), std::string::npos);
  EXPECT_NE(r.status, -1);
  EXPECT_NEAR(r.f, 1.767197205628469, 1e-8);
  for (int i = 0; i < NCOUPLED; i++) {
    EXPECT_GE(r.x[i], xb[2 * i]) << i;
    EXPECT_LE(r.x[i], xb[2 * i + 1]) << i;
  }
}

// The probe of each variable alone: none gains at the bounded minimum (1, 0)
// of Quadratic (x1 >= 0, where df/dx1 = 13 points out); from x0 = 1.5 the
// move of x0 alone gains up to 0.25 (f = (x0 - 1)^2 + 12 along it), slope
// df/dx0 = 1; a known slope below the screen leaves the variable unprobed.
TEST_F(Minimiser, LargestAxisGainFindsTheVariableThatStillMoves) {
  const std::vector<double> xb = {-10, 10, 0, 10};
  std::vector<double> space(2);
  std::vector<double> x = {1, 0};
  AxisGain a = LargestAxisGain(Quadratic, x.data(), xb.data(), Quadratic(x.data(), 2), 2, 0,
                               nullptr, 0, space.data());
  EXPECT_EQ(a.index, -1);
  EXPECT_EQ(a.gain, 0);
  EXPECT_LE(ncall, 1 + 3);  // two probes of x0, one of x1 (none below its bound)

  x = {1.5, 0};
  const double f = Quadratic(x.data(), 2);
  a = LargestAxisGain(Quadratic, x.data(), xb.data(), f, 2, 0, nullptr, 0, space.data());
  EXPECT_EQ(a.index, 0);
  EXPECT_GT(a.gain, 0.2);
  EXPECT_LE(a.gain, 0.25 + 1e-12);
  EXPECT_NEAR(Quadratic(std::vector<double>{a.to, 0}.data(), 2), f - a.gain, 1e-12);
  EXPECT_NEAR(a.slope, 1, 0.01);
  EXPECT_EQ(x[0], 1.5);  // the point itself is left alone

  const double small[1] = {0.05}, clear[1] = {1};
  EXPECT_EQ(
      LargestAxisGain(Quadratic, x.data(), xb.data(), f, 2, 1, small, 0.1, space.data()).index, -1);
  EXPECT_EQ(
      LargestAxisGain(Quadratic, x.data(), xb.data(), f, 2, 1, clear, 0.1, space.data()).index, 0);
}

// 0.5 (1e4 (x0 - 1)^2 + (x1 - 2)^2): curvatures 1e4 and 1, minimum (1, 2).
double BadlyScaled(double* x, int) {
  ncall++;
  return 0.5 * (1e4 * (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2));
}

// A starting inverse Hessian from the curvatures makes the first direction
// the Newton step: the same minimum in fewer evaluations than from the
// identity. A scale given for another number of variables is not used.
TEST_F(Minimiser, StartScaleOfTheInverseHessian) {
  const std::vector<double> xb = {-10, 10, -10, 10};
  const Ming2Result plain = RunMing2(BadlyScaled, {0.5, 0.5}, xb);
  const int nplain = ncall;
  const double scale[2] = {1e-4, 1};
  minstate.startScale = scale;
  minstate.startScaleN = 2;
  ncall = 0;
  const Ming2Result scaled = RunMing2(BadlyScaled, {0.5, 0.5}, xb);
  const int nscaled = ncall;
  minstate.startScaleN = 3;
  ncall = 0;
  RunMing2(BadlyScaled, {0.5, 0.5}, xb);
  const int nother = ncall;
  minstate.startScale = nullptr;
  for (const Ming2Result* r : {&plain, &scaled}) {
    EXPECT_GE(r->status, 0);
    EXPECT_NEAR(r->x[0], 1, 1e-4);
    EXPECT_NEAR(r->x[1], 2, 1e-4);
  }
  EXPECT_LT(nscaled, nplain);
  EXPECT_EQ(nother, nplain);
}
