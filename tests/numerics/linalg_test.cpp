#include "numerics/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/error.h"

namespace {

using Mat = std::vector<double>;

// U diag(Root) V for n x n.
Mat Spectral(const Mat& U, const double* Root, const Mat& V, int n, double t = 1,
             bool expo = false) {
  Mat r(n * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++)
        r[i * n + j] += U[i * n + k] * (expo ? std::exp(Root[k] * t) : Root[k]) * V[k * n + j];
  return r;
}

// A GTR rate matrix, order T C A G, with pi = (0.1, 0.2, 0.3, 0.4) and
// exchangeabilities TC 2, TA 0.5, TG 0.7, CA 0.3, CG 0.6, AG 4.
const Mat kRevQ = {-0.83, 0.4,  0.15,  0.28, 0.2,  -0.53, 0.09, 0.24,
                   0.05,  0.06, -1.71, 1.6,  0.07, 0.12,  1.2,  -1.39};
const double kRevPi[4] = {0.1, 0.2, 0.3, 0.4};

}  // namespace

TEST(EigenReversibleQ, ReproducesQWithInverseAndSortedRoots) {
  // Roots of kRevQ: /usr/bin/python3 -c "import numpy as np; ... sorted(np.linalg.eigvals(Q).real,
  // reverse=True)" with Q = S*pi (S the exchangeabilities above), diagonal = -row sums.
  const double roots[4] = {0, -0.5102995700297436, -1.0032207574310041, -2.946479672539252};
  double Root[4], space[4];
  Mat U(16), V(16);
  ASSERT_EQ(EigenReversibleQ(kRevQ.data(), kRevPi, 4, Root, U.data(), V.data(), space), 0);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(Root[i], roots[i], 1e-13) << i;
  Mat q = Spectral(U, Root, V, 4);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(q[i], kRevQ[i], 1e-14) << i;
  Mat vu(16);
  MatMultiply(V.data(), U.data(), vu.data(), 4, 4, 4);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(vu[i], i % 5 == 0, 1e-14) << i;
}

TEST(EigenReversibleQ, JukesCantorRootsAndTransitionProbabilities) {
  Mat Q(16, 1.0 / 3);
  for (int i = 0; i < 4; i++) Q[i * 5] = -1;
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  double Root[4], space[4];
  Mat U(16), V(16);
  EigenReversibleQ(Q.data(), pi, 4, Root, U.data(), V.data(), space);
  // closed form: eigenvalues 0 and -4/3 (three times)
  EXPECT_NEAR(Root[0], 0, 1e-15);
  for (int i = 1; i < 4; i++) EXPECT_NEAR(Root[i], -4.0 / 3, 1e-14);
  // closed form: P_ii(t) = 1/4 + 3/4 exp(-4t/3), P_ij(t) = 1/4 - 1/4 exp(-4t/3)
  const double t = 0.37;
  Mat P = Spectral(U, Root, V, 4, t, true);
  for (int i = 0; i < 16; i++)
    EXPECT_NEAR(
        P[i], i % 5 == 0 ? 0.25 + 0.75 * std::exp(-4 * t / 3) : 0.25 - 0.25 * std::exp(-4 * t / 3),
        1e-14);
}

TEST(EigenReversibleQ, ZeroFrequencyStateStaysFixed) {
  // pi = (0.3, 0, 0.3, 0.4); Q = S*pi with S the exchangeabilities above.
  const double pi[4] = {0.3, 0, 0.3, 0.4};
  const double S[4][4] = {{0, 2, 0.5, 0.7}, {2, 0, 0.3, 0.6}, {0.5, 0.3, 0, 4}, {0.7, 0.6, 4, 0}};
  Mat Q(16, 0.0);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++)
      if (j != i) Q[i * 4 + j] = S[i][j] * pi[j], Q[i * 4 + i] -= Q[i * 4 + j];
  }
  double Root[4], space[4];
  Mat U(16), V(16);
  ASSERT_EQ(EigenReversibleQ(Q.data(), pi, 4, Root, U.data(), V.data(), space), 0);
  // Roots of the block of states T, A, G:
  // /usr/bin/python3 -c "import numpy as np;
  // Q=np.array([[-0.43,0.15,0.28],[0.15,-1.75,1.6],[0.21,1.2,-1.41]]);
  //   print(sorted(np.linalg.eigvals(Q).real, reverse=True))"
  const double roots[4] = {0, 0, -0.6130418789144854, -2.9769581210855147};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(Root[i], roots[i], 1e-13) << i;
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(U[1 * 4 + j], j == 1);
    EXPECT_EQ(U[j * 4 + 1], j == 1);
    EXPECT_EQ(V[1 * 4 + j], j == 1);
    EXPECT_EQ(V[j * 4 + 1], j == 1);
  }
  Mat q = Spectral(U, Root, V, 4);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (i != 1 && j != 1) {
        EXPECT_NEAR(q[i * 4 + j], Q[i * 4 + j], 1e-14) << i << j;
      }
  Mat P = Spectral(U, Root, V, 4, 2.0, true);
  for (int j = 0; j < 4; j++) EXPECT_NEAR(P[1 * 4 + j], j == 1, 1e-15);
}

TEST(EigenTridiagonalQL, TridiagonalFromHouseholderGivesOrthonormalVectors) {
  // A symmetric 5 x 5 matrix with a zero row left of the diagonal in row 2.
  const int n = 5;
  const Mat a0 = {4, 1, 0, 2, -1, 1, 3, 0, 0.5, 2, 0, 0, 6, 1, 0, 2, 0.5, 1, -2, 1, -1, 2, 0, 1, 1};
  Mat z = a0;
  double d[n], e[n];
  HouseholderTridiagonal(z.data(), n, d, e);
  EXPECT_EQ(e[0], 0);
  ASSERT_EQ(EigenTridiagonalQL(d, e, n, z.data()), 0);
  SortEigen(d, z.data(), n);
  // /usr/bin/python3 -c "import numpy as np; a=np.array([...]).reshape(5,5);
  // print(np.linalg.eigvalsh(a)[::-1])"
  const double ev[n] = {6.184647662631788, 5.1357424564388685, 4.006732184615243,
                        -0.1997461875867666, -3.127376116099133};
  for (int i = 0; i < n; i++) EXPECT_NEAR(d[i], ev[i], 1e-12) << i;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double zz = 0, az = 0;
      for (int k = 0; k < n; k++) zz += z[k * n + i] * z[k * n + j];
      EXPECT_NEAR(zz, i == j, 1e-14);
      for (int k = 0; k < n; k++) az += a0[j * n + k] * z[k * n + i];
      EXPECT_NEAR(az, d[i] * z[j * n + i], 1e-12);  // A z_i = d_i z_i
    }
}

TEST(EigenTridiagonalQL, NonConvergenceIsReportedNotLooped) {
  double d[3] = {1, NAN, 2}, e[3] = {0, 1, 1}, z[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(EigenTridiagonalQL(d, e, 3, z), -1);
}

TEST(SortEigen, DecreasingWithColumnsFollowing) {
  double d[4] = {-1, 3, 0, 3};
  double z[16] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
  SortEigen(d, z, 4);
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{3, 3, 0, -1}));
  // the last of the tied 3s (column 3) comes first
  EXPECT_EQ(std::vector<double>(z, z + 4), (std::vector<double>{3, 1, 2, 0}));
}

TEST(MatMultiply, RectangularProduct) {
  const double a[6] = {1, 2, 3, 4, 5, 6};     // 2 x 3
  const double b[6] = {7, 8, 9, 10, 11, 12};  // 3 x 2
  double c[4];
  MatMultiply(a, b, c, 2, 3, 2);
  EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{58, 64, 139, 154}));
}

TEST(MatExponential, MatchesScipyExpm) {
  // UNREST rate matrix, order T C A G, diagonal = -row sums.
  const Mat Qu = {-1.9, 0.3, 1.2,  0.4, 0.9, -1.6, 0.2, 0.5,
                  0.6,  0.1, -2.9, 2.2, 0.3, 1.1,  0.8, -2.2};
  struct Case {
    double t;
    Mat P;
  };
  // /usr/bin/python3 -c "from scipy.linalg import expm; import numpy as np;
  // print(expm(Q*t).flatten())" The tolerance is the truncation bound of the scheme: 2^10 squarings
  // of a Taylor step with error (|Q|t/2^10)^3/6, |Q| = 5.8 the largest absolute row sum.
  const Case cases[] = {
      {0.05,
       {0.9106528475102142, 0.01444351604531944, 0.05371303635152107, 0.02119060009294532,
        0.04157183282631117, 0.9240993715379752, 0.01062068026762445, 0.02370811536808918,
        0.02751969691655383, 0.00739361256889074, 0.8677944237695976, 0.09729226674495782,
        0.01522245032956444, 0.05026931564997649, 0.03593012835087905, 0.89857810566958}},
      {1.3,
       {0.25961498716990794, 0.22300320431263873, 0.21562238861880353, 0.30175941989864963,
        0.2476900105057309, 0.2991950996435125, 0.18467366799196805, 0.2684412218587885,
        0.21555366108524893, 0.2486914078949408, 0.20805230660388477, 0.3277026244159254,
        0.21908186642058466, 0.27523709707044075, 0.19214726111070385, 0.31353377539827065}},
      {6.0,
       {0.23547608080897037, 0.2639836407917831, 0.19886474695835582, 0.30167553144088977,
        0.2354767186540852, 0.2639816431309169, 0.19886562330443072, 0.3016760149105663,
        0.23547733996555387, 0.2639833160857845, 0.19886492310302012, 0.3016744208456405,
        0.23547740191248812, 0.26398250879705965, 0.19886527152130773, 0.30167481776914395}},
  };
  for (const auto& c : cases) {
    Mat Q = Qu, space(16);
    MatExponential(Q.data(), c.t, 4, 10, space.data());
    double tol = std::pow(5.8 * c.t, 3) / (6 * std::pow(4.0, 10));
    for (int i = 0; i < 16; i++) EXPECT_NEAR(Q[i], c.P[i], tol) << "t=" << c.t << " i=" << i;
  }
}

// A long branch under fast rates (|Q| t of hundreds, as a high gamma category
// or a large UNREST rate gives) takes more squarings than asked for: the
// Taylor step is kept small, so P stays a matrix of probabilities.
TEST(MatExponential, LongTimesStayProbabilities) {
  const Mat Qu = {-1.9, 0.3, 1.2,  0.4, 0.9, -1.6, 0.2, 0.5,
                  0.6,  0.1, -2.9, 2.2, 0.3, 1.1,  0.8, -2.2};
  // /usr/bin/python3 -c "from scipy.linalg import expm; import numpy as np;
  // print(expm(Q*200)[0])": every row is the stationary distribution.
  const double pi[4] = {0.23547689813562328, 0.263982707376367, 0.1988651715752365,
                        0.3016752229127062};
  for (double t : {200.0, 5000.0, 1e6}) {
    Mat Q = Qu, space(16);
    MatExponential(Q.data(), t, 4, 10, space.data());
    for (int i = 0; i < 16; i++) EXPECT_NEAR(Q[i], pi[i % 4], 1e-9) << "t=" << t << " i=" << i;
  }
}

TEST(MatExponential, AgreesWithEigenFormForReversibleQ) {
  // expm(Q*0.7) of kRevQ, /usr/bin/python3 -c "from scipy.linalg import expm;
  // print(expm(Q*0.7).flatten())"
  const double P[16] = {
      0.5761621623922155,  0.18362541090542017, 0.09477487404298025, 0.14543755265938396,
      0.0918127054527101,  0.7094992318925086,  0.07311336346139155, 0.1255746991933897,
      0.03159162468099342, 0.04874224230759436, 0.4716907990532483,  0.44797533395816364,
      0.03635938816484598, 0.06278734959669482, 0.3359815004686225,  0.5648717617698367};
  Mat Q = kRevQ, space(16), U(16), V(16);
  double Root[4], sq[4];
  EigenReversibleQ(kRevQ.data(), kRevPi, 4, Root, U.data(), V.data(), sq);
  Mat Pe = Spectral(U, Root, V, 4, 0.7, true);
  MatExponential(Q.data(), 0.7, 4, 10, space.data());
  for (int i = 0; i < 16; i++) {
    EXPECT_NEAR(Pe[i], P[i], 1e-14) << i;
    EXPECT_NEAR(Q[i], P[i], std::pow(3.42 * 0.7, 3) / (6 * std::pow(4.0, 10)))
        << i;  // truncation bound as above
  }
}

TEST(MatExponential, ZeroTimeIsIdentityAndBadTimeSquareIsFatal) {
  Mat Q = kRevQ, space(16);
  MatExponential(Q.data(), 0, 4, 10, space.data());
  for (int i = 0; i < 16; i++) EXPECT_EQ(Q[i], i % 5 == 0);
  for (int ts : {1, 32}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(MatExponential(Q.data(), 1, 4, ts, space.data()), RunEnd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: TimeSquare not good.\n");
  }
}

TEST(MatInverse, InverseAndLinearSystem) {
  // Needs a row swap in the first column.
  const double a[9] = {0, 2, 1, 1, 1, 0, 3, 0, 1};
  // /usr/bin/python3 -c "import numpy as np; print(np.linalg.inv([[0,2,1],[1,1,0],[3,0,1]]))"
  const double inv[9] = {-0.2, 0.4, 0.2, 0.2, 0.6, -0.2, 0.6, -1.2, 0.4};
  double x[9];
  int space[3];
  std::copy(a, a + 9, x);
  MatInverse(x, 3, 3, space);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(x[i], inv[i], 1e-15) << i;
  // m = n + 1: [A | b] with b = A (1, -2, 3)' = (-1, -1, 6)
  double ab[12] = {0, 2, 1, -1, 1, 1, 0, -1, 3, 0, 1, 6};
  MatInverse(ab, 3, 4, space);
  EXPECT_NEAR(ab[3], 1, 1e-15);
  EXPECT_NEAR(ab[7], -2, 1e-15);
  EXPECT_NEAR(ab[11], 3, 1e-15);
}

TEST(MatInverse, SingularMatrixEndsTheRun) {
  double x[4] = {1, 2, 2, 4};
  int space[2];
  testing::internal::CaptureStdout();
  try {
    MatInverse(x, 2, 2, space);
    ADD_FAILURE() << "no RunEnd";
  } catch (const RunEnd& r) {
    EXPECT_EQ(r.status, FAIL_STATUS);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nError: xmax = 0.0000e+00 close to zero at   2!\t\n\nError: singular matrix in "
            "MatInverse.\n");
}
