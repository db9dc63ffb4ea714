#include "numerics/distributions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "util/error.h"

namespace {

// Runs f, expects RunEnd, returns what was printed.
template <class F>
std::string FatalOutput(F f) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(f(), RunEnd);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(lnGamma, AgainstScipyAndExactValues) {
  // /usr/bin/python3 -c "from scipy.special import gammaln; print(repr(gammaln(x)))"
  // x < 7 goes through the shift to 7, integers 2..11 through Factorial.
  const double cases[][2] = {{0.001, 6.907178885383853},  {0.1, 2.252712651734206},
                             {0.5, 0.5723649429247},      {1.0, 0.0},
                             {1.5, -0.12078223763524526}, {2.5, 0.2846828704729192},
                             {3.7, 1.428072326665388},    {6.99, 6.560531049842762},
                             {7.0, 6.579251212010101},    {12.5, 18.73434751193645},
                             {100.0, 359.1342053695754},  {1e5, 1051287.7089736569}};
  for (const auto& c : cases)
    EXPECT_NEAR(lnGamma(c[0]), c[1], 1e-10 * std::max(1.0, std::fabs(c[1]))) << c[0];
  EXPECT_EQ(lnGamma(2), 0.0);
  EXPECT_EQ(lnGamma(11), std::log(3628800.0));  // ln 10!
  EXPECT_EQ(Factorial(10), 3628800);
  EXPECT_EQ(Factorial(0), 1);
}

TEST(lnGamma, BadArgumentsAreFatal) {
  EXPECT_EQ(FatalOutput([] { lnGamma(0); }), "\nError: lnGamma not implemented for x<0.\n");
  EXPECT_EQ(FatalOutput([] { lnGamma(-2.5); }), "\nError: lnGamma not implemented for x<0.\n");
  EXPECT_EQ(FatalOutput([] { Factorial(11); }), "\nError: n>10 in factorial.\n");
}

TEST(IncompleteGamma, AgainstScipyGammainc) {
  // /usr/bin/python3 -c "from scipy.special import gammainc; print(repr(gammainc(a, x)))"
  // covers the series (x <= 1 or x < a) and the continued fraction (x > 1, x >= a)
  struct Case {
    double a, x, p;
  };
  const Case cases[] = {
      {0.05, 0.01, 0.8155598057412847},      {0.05, 0.5, 0.9713173712441637},
      {0.05, 2.15, 0.9978460203289348},      {0.5, 0.01, 0.11246291601828491},
      {0.5, 0.5, 0.6826894921370859},        {0.5, 1.0, 0.8427007929497151},
      {0.5, 3.5, 0.9918490284064972},        {1.0, 0.01, 0.009950166250831952},
      {1.0, 1.5, 0.7768698398515702},        {1.0, 5.0, 0.9932620530009145},
      {2.5, 0.01, 2.9876015319066003e-06},   {2.5, 1.25, 0.22350492887667728},
      {2.5, 2.5, 0.584119813004492},         {2.5, 3.75, 0.813970166397133},
      {2.5, 9.5, 0.998077863179057},         {10.0, 0.5, 1.709670029348906e-10},
      {10.0, 5.0, 0.03182805730620481},      {10.0, 10.0, 0.5420702855281478},
      {10.0, 15.0, 0.9301463393005901},      {10.0, 32.0, 0.9999983173583612},
      {100.0, 50.0, 3.2000653245851495e-10}, {100.0, 100.0, 0.5132987982791487},
      {100.0, 150.0, 0.9999940754596646},    {1000.0, 500.0, 3.298272797068251e-86},
      {1000.0, 1000.0, 0.5042052441802155},  {1000.0, 1500.0, 1.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(IncompleteGamma(c.x, c.a, lnGamma(c.a)), c.p, 1e-9) << "a=" << c.a << " x=" << c.x;
  EXPECT_NEAR(IncompleteGamma(1, 1, 0), 1 - std::exp(-1.0), 1e-10);  // closed form
  EXPECT_EQ(IncompleteGamma(0, 2, 0), 0);
  EXPECT_EQ(IncompleteGamma(-1, 2, 0), -1);
  EXPECT_EQ(IncompleteGamma(1, 0, 0), -1);
  EXPECT_EQ(IncompleteGamma(NAN, 2, 0), -1);  // neither expansion settles: no endless loop
}

TEST(NormalQuantile, WithinTheAS70ErrorBound) {
  // /usr/bin/python3 -c "from scipy.stats import norm; print(repr(norm.ppf(p)))"
  // The AS 70 approximation promises |error| < 1.5e-8 in z for 1e-20 < p < 1 - 1e-20.
  const double cases[][2] = {{1e-19, -9.013271153126675}, {1e-10, -6.361340902404056},
                             {1e-4, -3.7190164854556804}, {0.02425, -1.972961051311885},
                             {0.3, -0.5244005127080409},  {0.5, 0.0},
                             {0.7, 0.5244005127080407},   {0.975, 1.959963984540054},
                             {0.9999, 3.719016485455709}, {0.999999999999, 7.0344869100478356}};
  for (const auto& c : cases) EXPECT_NEAR(NormalQuantile(c[0]), c[1], 1.5e-8) << c[0];
  EXPECT_EQ(NormalQuantile(1e-21), -999);
  EXPECT_EQ(NormalQuantile(1 - 1e-21), 999);
}

TEST(NormalCDF, AgainstScipyOnBothSidesOfTheBranchPoint) {
  // /usr/bin/python3 -c "from scipy.stats import norm; print(repr(norm.cdf(z)))"
  // checked to 9 significant digits, relative in the tails (AS 66 without its far-tail cut-off)
  const double cases[][2] = {{-37.0, 5.7255712225239266e-300}, {-8.0, 6.22096057427174e-16},
                             {-3.0, 0.0013498980316300933},    {-1.96, 0.024997895148220435},
                             {-1.28, 0.10027256795444206},     {-1.2799, 0.10029015382291412},
                             {-0.5, 0.3085375387259869},       {0.0, 0.5},
                             {0.3, 0.6179114221889526},        {1.28, 0.8997274320455579},
                             {2.5, 0.9937903346742238},        {6.0, 0.9999999990134123}};
  for (const auto& c : cases) {
    double tail = std::min(c[1], 1 - c[1]);
    EXPECT_NEAR(NormalCDF(c[0]), c[1], 1e-9 * tail) << c[0];
  }
  EXPECT_EQ(NormalCDF(0), 0.5);
}

TEST(ChiSquareQuantile, AgainstScipyOverAllStartingBranches) {
  // /usr/bin/python3 -c "from scipy.stats import chi2; print(repr(chi2.ppf(p, v)))"
  // AS 91 iterates to a relative change below 5e-7.
  struct Case {
    double p, v, q;
  };
  const Case cases[] = {{0.95, 1, 3.841458820694124},
                        {0.01, 1, 0.00015708785790970184},
                        {0.001, 0.5, 1.3499395786230753e-12},
                        {0.5, 2, 1.386294361119891},
                        {0.9, 0.1, 0.1526342278183781},
                        {0.99, 0.3, 3.8611867548333714},
                        {0.3, 0.2, 7.172172036821935e-06},
                        {0.05, 10, 3.9402991361190605},
                        {0.999, 50, 86.66081519040317},
                        {0.5, 500, 499.3334915888738},
                        {0.2, 0.02, 1.4351676219716144e-70},
                        {0.9999, 1, 15.136705226623606}};  // starting value beyond 2.2 v + 6
  for (const auto& c : cases) {
    double q = ChiSquareQuantile(c.p, c.v);
    // below 5e-7 the starting value is returned as it stands
    if (c.q < 5e-7)
      EXPECT_NEAR(q, c.q, 5e-7) << c.p << " " << c.v;
    else
      EXPECT_NEAR(q, c.q, 5e-7 * c.q) << c.p << " " << c.v;
  }
  EXPECT_EQ(ChiSquareQuantile(0.5e-6, 2), 0);
  EXPECT_EQ(ChiSquareQuantile(0.9999995, 2), 9999);
  EXPECT_EQ(ChiSquareQuantile(0.5, 0), -1);
  // a NaN probability reaches the refinement, where the incomplete gamma gives up
  EXPECT_EQ(FatalOutput([] { ChiSquareQuantile(NAN, 2); }), "\nError: \nIncompleteGamma.\n");
}

TEST(DiscreteGammaRates, CategoryMeansAndMediansAgainstScipy) {
  // Means: boundaries b_j = gamma.ppf((j+1)/K, a, scale=1/b), then
  //   K*a/b*(gammainc(a+1, b*b_j) - gammainc(a+1, b*b_{j-1})) (from scipy.special, scipy.stats).
  // Medians: gamma.ppf((2i+1)/(2K), a, scale=1/b), scaled to the mean a/b.
  struct Case {
    double a, b;
    int K;
    double mean[8], median[8];
  };
  const Case cases[] = {
      {0.5,
       0.5,
       4,
       {0.03338775338359955, 0.25191591759343734, 0.8202684819736505, 2.8944278470493128},
       {0.02907775476192582, 0.2807145371399754, 0.9247730651142095, 2.7654346429838887}},
      {0.05,
       0.05,
       4,
       {5.06253513325295e-13, 1.0616903503933304e-06, 0.005299323894251652, 3.9946996144148916},
       {4.8123943005210127e-17, 1.6779781406765527e-07, 0.0045896681716538065, 3.995410164030532}},
      {2.0,
       2.0,
       8,
       {0.1924171807324541, 0.39413225151457454, 0.5660496701425379, 0.7439776821737654,
        0.9453039521547797, 1.1946753726271981, 1.5514021798130786, 2.4120417108416117},
       {0.20651993393056325, 0.40414410172391474, 0.5791064937776453, 0.7605500335421311,
        0.9656623296508051, 1.2188007609415545, 1.5763558964237043, 2.288860450009681}},
      {1.3,
       0.6,
       5,
       {0.34341391920473224, 0.9460372086682902, 1.654750946928995, 2.674391117927126,
        5.21474014060419},
       {0.3691135255425761, 0.994973465331573, 1.736744629226546, 2.7906169667521254,
        4.941884746480513}},
      {50.0,
       50.0,
       4,
       {0.8264000435051164, 0.948550641771053, 1.040032857720915, 1.1850164570029156},
       {0.8415953223218998, 0.9509474931177448, 1.0408986194749743, 1.166558565085381}}};
  for (const auto& c : cases)
    for (int median = 0; median < 2; median++) {
      double freq[8], rate[8];
      DiscreteGammaRates(freq, rate, c.a, c.b, c.K, median);
      const double* ref = median ? c.median : c.mean;
      double sum = 0;
      for (int i = 0; i < c.K; i++) {
        EXPECT_EQ(freq[i], 1.0 / c.K);
        EXPECT_NEAR(rate[i], ref[i], 1e-6 * ref[i] + 1e-12)
            << "a=" << c.a << " K=" << c.K << " median=" << median << " i=" << i;
        sum += rate[i];
      }
      EXPECT_NEAR(sum / c.K, c.a / c.b, 1e-9);
    }
}

TEST(GaussLegendrePoints, TablesIntegratePolynomialsExactly) {
  for (int n : {10, 20, 32, 64}) {
    const double *x, *w;
    ASSERT_EQ(GaussLegendrePoints(&x, &w, n), 0);
    // n points integrate x^(2k) exactly up to degree 2n-1: integral over [-1,1] = 2/(2k+1)
    for (int k = 0; 2 * k <= 2 * n - 1; k += 3) {
      double s = 0;
      for (int i = 0; i < n / 2; i++) s += 2 * w[i] * std::pow(x[i], 2 * k);
      EXPECT_NEAR(s, 2.0 / (2 * k + 1), 1e-14) << n << " " << k;
    }
    for (int i = 1; i < n / 2; i++) EXPECT_LT(x[i - 1], x[i]);
  }
  const double *x, *w;
  GaussLegendrePoints(&x, &w, 10);
  EXPECT_EQ(x[0], 0.14887433898163122);
  EXPECT_EQ(w[0], 0.29552422471475287);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GaussLegendrePoints(&x, &w, 16), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "use 10, 20, 32 or 64 nodes for legendre.\n");
}

TEST(LBinormal, AgainstScipyBivariateNormal) {
  // P(X > h, Y > k) = multivariate_normal.cdf([-h, -k], cov=[[1, r], [r, 1]], abseps=1e-14,
  // releps=1e-14) (scipy.stats); for |r| = 1 the closed forms norm.sf(max(h, k)) and max(0,
  // norm.sf(h) - norm.cdf(k)). 10 points for |r| < 0.3, 20 for 0.3 <= |r| < 0.925, the
  // high-correlation form beyond.
  struct Case {
    double h, k, r, p;
  };
  const Case cases[] = {{0, 0, 0, 0.25},
                        {0, 0, 0.5, 1.0 / 3},
                        {0.3, -1.2, 0.2, 0.3523510967197211},
                        {-0.5, 1.1, -0.28, 0.07067332235108541},
                        {1.0, 0.5, 0.31, 0.07749406676159186},
                        {-1.5, -0.3, -0.7, 0.5520217537968005},
                        {0.8, 0.8, 0.9249, 0.16696524493796933},
                        {0.3, -1.2, -0.95, 0.2670812355663749},
                        {1.5, 2.0, 0.99, 0.022749515662487285},
                        {-0.7, 0.4, 0.93, 0.3445075650288829},
                        {-2.0, -2.5, 0.999, 0.9772498680518208},
                        {0.5, -0.2, -0.9999, 8.982558170012904e-104},
                        {-0.5, -0.2, -0.93, 0.2725053677817186},
                        {2.0, 1.0, 1.0, 0.022750131948179195},
                        {-0.4, -0.1, -1.0, 0.19524957888735317},
                        {0.4, 0.1, -1.0, 0.0}};
  for (const auto& c : cases) {
    EXPECT_NEAR(LBinormal(c.h, c.k, c.r), c.p, 1e-9) << c.h << " " << c.k << " " << c.r;
    EXPECT_NEAR(LBinormal(c.k, c.h, c.r), c.p, 1e-9)
        << "swapped " << c.h << " " << c.k << " " << c.r;
  }
  EXPECT_EQ(FatalOutput([] { LBinormal(0, 0, 1.5); }), "\nError: |r| > 1 in LBinormal.\n");
}

TEST(AutoDiscreteGamma, RowsSumToOneAndIndependenceGivesUniformRows) {
  for (int K : {2, 4, 5}) {
    // A row sums to K (Phi(z_i) - Phi(z_i-1)) with the boundaries z from AS 70, whose error of
    // 1.5e-8 moves each Phi by at most 0.4 * 1.5e-8.
    const double tol = K * 2 * 0.4 * 1.5e-8;
    for (double rho : {0.0, 0.4, 0.9, 0.99}) {
      double M[25], freq[5], rate[5], rho1;
      AutoDiscreteGamma(M, freq, rate, &rho1, 0.5, rho, K);
      for (int i = 0; i < K; i++) {
        double s = 0;
        for (int j = 0; j < K; j++) {
          s += M[i * K + j];
          if (rho == 0) {
            EXPECT_NEAR(M[i * K + j], 1.0 / K, tol) << K << " " << i << " " << j;
          }
          EXPECT_NEAR(M[i * K + j], M[j * K + i], 1e-12);  // the bivariate table is symmetric
        }
        EXPECT_NEAR(s, 1, tol) << K << " rho=" << rho << " row " << i;
      }
      if (rho == 0) {
        EXPECT_NEAR(rho1, 0, 1e-7);
      } else {
        EXPECT_GT(rho1, 0);
      }
      double mrate[5];
      DiscreteGammaRates(freq, mrate, 0.5, 0.5, K, 0);
      for (int i = 0; i < K; i++) EXPECT_EQ(rate[i], mrate[i]);
    }
  }
}

TEST(AutoDiscreteGamma, TransitionsAgainstScipy) {
  // K = 2, rho = 0.5: boundary z = 0, M[0][0] = 2 * P(X < 0, Y < 0) = 2 * (1/4 + asin(0.5)/(2 pi))
  // = 2/3 (closed form of the bivariate normal orthant probability).
  double M[4], freq[2], rate[2], rho1;
  AutoDiscreteGamma(M, freq, rate, &rho1, 1.0, 0.5, 2);
  EXPECT_NEAR(M[0], 2.0 / 3, 1.5e-8);
  EXPECT_NEAR(M[1], 1.0 / 3, 1.5e-8);
  // neighbour correlation = (sum_ij M_ij f_i r_i r_j - 1) / (sum_i r_i^2 f_i - 1) with the rates
  // above: rates 2*(1 - gammainc(2, ln 2))... closed form for a = 1: r0 = 1 - ln 2, r1 = 1 + ln 2,
  // so rho1 = ((2/3)(r0^2 + r1^2)/2 + (1/3) r0 r1 - 1) / ((r0^2 + r1^2)/2 - 1) = 1/3.
  EXPECT_NEAR(rate[0], 1 - std::log(2.0), 1e-9);
  EXPECT_NEAR(rho1, 1.0 / 3, 1e-7);
}
