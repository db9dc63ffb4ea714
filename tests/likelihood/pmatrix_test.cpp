// Transition probabilities along a branch, against scipy.linalg.expm of the
// same rate matrix and closed forms.
#include "likelihood/pmatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/com.h"
#include "likelihood/models.h"
#include "tree/tree.h"

namespace {

enum { T, C, A, G };

class PMatrix : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
};

void ExpectMatrixNear(const double* got, const double* want, double tol, const std::string& what) {
  for (int k = 0; k < 16; k++)
    EXPECT_NEAR(got[k], want[k], tol) << what << " entry [" << k / 4 << "][" << k % 4 << "]";
}

void ExpectIdentity(const double* P, const std::string& what) {
  for (int k = 0; k < 16; k++) EXPECT_EQ(P[k], k % 5 == 0 ? 1 : 0) << what << " entry " << k;
}

// K80 P(t) from its three distinct values (same state, transition,
// transversion).
void K80Matrix(double same, double ts, double tv, double* P) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) P[i * 4 + j] = i == j ? same : (j == (i ^ 1) ? ts : tv);
}

// HKY85 rate matrix, states T C A G, for the scipy references below:
//   def hky(k, pi):
//     pi = np.array(pi); Q = np.outer(np.ones(4), pi)
//     Q[0,1] *= k; Q[1,0] *= k; Q[2,3] *= k; Q[3,2] *= k
//     np.fill_diagonal(Q, 0); np.fill_diagonal(Q, -Q.sum(1))
//     return Q / -(pi*np.diag(Q)).sum()
// and P = scipy.linalg.expm(hky(k, pi)*t) (K80: pi = [.25]*4).

TEST_F(PMatrix, K80ClosedForm) {
  // /usr/bin/python3: P = expm(hky(k, [.25]*4)*t); print(P[0,0], P[0,1], P[0,2])
  struct Case {
    double kappa, t, same, ts, tv;
  };
  const Case cases[] = {
      {1, 0.25, 0.787398482930342, 0.0708671723565527, 0.0708671723565527},
      {1, 2.0, 0.302112588417101, 0.2326291371943, 0.2326291371943},
      {3, 0.25, 0.789842711287315, 0.119522665251676, 0.0453173117305046},
      {3, 2.0, 0.320855231487847, 0.280093027509481, 0.199525870501336},
      {1.0001, 0.25, 0.787398482946927, 0.0708711529588978, 0.0708651820470875},
  };
  for (const Case& c : cases) {
    double P[16], want[16];
    PMatK80(P, c.t, c.kappa);
    K80Matrix(c.same, c.ts, c.tv, want);
    ExpectMatrixNear(P, want, 1e-14, "kappa " + std::to_string(c.kappa));
  }
  // Within 1e-5 of kappa = 1 the JC69 form holds: transitions and
  // transversions exactly alike; just beyond, they differ.
  double P[16];
  PMatK80(P, 0.25, 1.000001);
  EXPECT_EQ(P[T * 4 + C], P[T * 4 + A]);
  PMatK80(P, 0.25, 1.0001);
  EXPECT_NE(P[T * 4 + C], P[T * 4 + A]);
}

TEST_F(PMatrix, ZeroAndNegativeLengthsGiveIdentity) {
  com.model = HKY85;
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  EigenTN93(HKY85, 3, 3, pi, &nRoots, Root, Cijk);
  noisy = 0;
  for (double t : {0.0, -1.0, 1e-201}) {
    double P[16];
    testing::internal::CaptureStdout();
    PMatCijk(P, t);
    ExpectIdentity(P, "PMatCijk t=" + std::to_string(t));
    PMatK80(P, t, 3);
    ExpectIdentity(P, "PMatK80 t=" + std::to_string(t));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, t == -1.0 ? "\nt = -1.00000 in PMatK80" : "") << t;
  }
}

TEST_F(PMatrix, NegativeLengthWarnings) {
  com.model = JC69;
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  EigenTN93(JC69, 1, 1, pi, &nRoots, Root, Cijk);
  struct Case {
    int noisy;
    double t;
    const char* cijk;  // what PMatCijk prints
    const char* k80;   // what PMatK80 prints
  };
  const Case cases[] = {
      {4, -0.5, "\nt = -0.50000 in PMatCijk", "\nt = -0.50000 in PMatK80"},
      {3, -0.5, "", "\nt = -0.50000 in PMatK80"},
      {4, -0.005, "\nt = -0.00500 in PMatCijk", ""},
      {9, -0.0005, "", ""},
  };
  for (const Case& c : cases) {
    noisy = c.noisy;
    double P[16];
    testing::internal::CaptureStdout();
    PMatCijk(P, c.t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.cijk) << c.noisy << " " << c.t;
    testing::internal::CaptureStdout();
    PMatK80(P, c.t, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.k80) << c.t;
  }
}

TEST_F(PMatrix, LongBranchRowsTendToPi) {
  com.model = TN93;
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  EigenTN93(TN93, 3, 7, pi, &nRoots, Root, Cijk);
  double P[16];
  PMatCijk(P, 500);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_NEAR(P[i * 4 + j], pi[j], 1e-14);
}

// Two tips 0 and 1 under root 2; node kappa and frequencies differ.
void TwoTips() {
  AllocateNodes(3);
  tree.root = 2;
  tree.nnode = 3;
  const double kappa[2] = {2, 5};
  const double pis[2][4] = {{0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}};
  for (int i = 0; i < 2; i++) {
    nodes[i].father = 2;
    nodes[i].kappa = kappa[i];
    for (int j = 0; j < 4; j++) nodes[i].pi[j] = pis[i][j];
  }
  nodes[2].nson = 2, nodes[2].sons[0] = 0, nodes[2].sons[1] = 1;
}

TEST_F(PMatrix, BranchPMatrixK80PerBranchKappa) {
  // /usr/bin/python3: expm(hky(k, [.25]*4)*0.3) for k = 2, 5 and 3.
  TwoTips();
  com.model = K80;
  com.kappa = 3;
  struct Case {
    int nhomo, inode;
    double same, ts, tv;
  };
  const Case cases[] = {
      {2, 0, 0.754018630981316, 0.116390479359543, 0.0647954448295706},   // kappa 2
      {2, 1, 0.759578877012778, 0.161651343795608, 0.0393848895958071},   // kappa 5
      {-1, 1, 0.756048661169709, 0.137265269363568, 0.0533430347333617},  // com.kappa 3
  };
  for (const Case& c : cases) {
    com.nhomo = c.nhomo;
    double P[16], want[16];
    BranchPMatrix(P, nullptr, 0.3, c.inode);
    K80Matrix(c.same, c.ts, c.tv, want);
    ExpectMatrixNear(P, want, 1e-14, "nhomo " + std::to_string(c.nhomo));
  }
}

TEST_F(PMatrix, BranchPMatrixHKY85) {
  // /usr/bin/python3: print(expm(hky(k, pi)*0.5)) for the k and pi named.
  const double comK3[16] = {
      // k 3, pi [.25,.3,.2,.25]: com.kappa, com.pi
      0.621576257378759,  0.229583583632785,  0.066151181772647, 0.0826889772158088,
      0.191319653027321,  0.659840187984223,  0.066151181772647, 0.0826889772158088,
      0.0826889772158088, 0.0992267726589706, 0.622615882044568, 0.195468368080653,
      0.0826889772158088, 0.0992267726589706, 0.156374694464522, 0.661709555660698};
  const double node1ComPi[16] = {
      // k 5, pi [.25,.3,.2,.25]: node 1's kappa, com.pi
      0.621633218226438,  0.26625483308215,   0.0498275327517385, 0.0622844159396731,
      0.221879027568459,  0.66600902374013,   0.0498275327517385, 0.0622844159396731,
      0.0622844159396731, 0.0747412991276077, 0.632599772900967,  0.230374512031752,
      0.0622844159396731, 0.0747412991276077, 0.184299609625402,  0.678674675307317};
  const double node0[16] = {
      // k 2, pi [.1,.2,.3,.4]: node 0's own
      0.58353131565332,   0.136729813185563,  0.119888087640479, 0.159850783520638,
      0.0683649065927817, 0.651896222246102,  0.119888087640479, 0.159850783520638,
      0.0399626958801595, 0.0799253917603191, 0.61722769335803,  0.262884219001491,
      0.0399626958801595, 0.0799253917603191, 0.197163164251119, 0.682948748108403};
  const double node1[16] = {
      // k 5, pi [.4,.3,.2,.1]: node 1's own
      0.681130639475965,  0.24680360818957,   0.0480438348896431, 0.0240219174448216,
      0.329071477586093,  0.598862770079442,  0.0480438348896431, 0.0240219174448215,
      0.0960876697792862, 0.0720657523344647, 0.736699242384769,  0.0951473355014801,
      0.0960876697792862, 0.0720657523344646, 0.19029467100296,   0.641551906883289};
  TwoTips();
  com.model = HKY85;
  com.kappa = 3;
  const double pi[4] = {0.25, 0.3, 0.2, 0.25};
  for (int j = 0; j < 4; j++) com.pi[j] = pi[j];
  struct Case {
    int nhomo, inode;
    const double* want;
  };
  const Case cases[] = {{0, 1, comK3}, {2, 1, node1ComPi}, {4, 0, node0}, {4, 1, node1}};
  for (const Case& c : cases) {
    // Under nhomo 0 and 1 the eigen system installed before is used.
    EigenTN93(HKY85, com.kappa, com.kappa, com.pi, &nRoots, Root, Cijk);
    com.nhomo = c.nhomo;
    double P[16];
    BranchPMatrix(P, nullptr, 0.5, c.inode);
    ExpectMatrixNear(P, c.want, 1e-13,
                     "nhomo " + std::to_string(c.nhomo) + " node " + std::to_string(c.inode));
  }
}

TEST_F(PMatrix, BranchPMatrixUNREST) {
  // /usr/bin/python3: Q off-diagonal in row order = the 11 rates below,
  // G->A = 1, diag = -row sums; pi = left null vector of Q
  // (scipy.linalg.eig(Q.T)), normalised; Q /= -(pi*diag(Q)).sum();
  // print(pi, scipy.linalg.expm(Q*0.4))
  const double rates[11] = {1.2, 0.5, 0.8, 2.0, 0.3, 0.9, 0.4, 0.6, 1.7, 0.7, 1.1};
  const double wantPi[4] = {0.299544701986755, 0.241370033112583, 0.184126655629139,
                            0.274958609271523};
  const double want[16] = {
      0.722333778115352,  0.124864115110867,  0.0589049572569393, 0.0938971495168417,
      0.199121619111432,  0.657445617276071,  0.0425190780391512, 0.100913685573346,
      0.0583820434008033, 0.0742585961622544, 0.694386692163825,  0.172972668273117,
      0.0886015664402246, 0.114951816463865,  0.10315755240937,   0.69328906468654};
  TwoTips();
  com.model = UNREST;
  com.nhomo = -1;
  com.nrate = 11;
  com.ntime = 3;
  // The rates follow the times and the gene rates (none, or one of 2 genes).
  for (int ngr : {0, 1}) {
    com.nGeneRates = ngr;
    const int k0 = com.ntime + ngr;
    double x[15] = {0.1, 0.2, 0.3, 1.5};
    for (int k = 0; k < 11; k++) x[k0 + k] = rates[k];
    for (double& p : com.pi) p = 0.25;
    double P[16];
    BranchPMatrix(P, x, 0.4, 0);
    // Ten squarings of a second-order Taylor step: errors near 1e-8.
    ExpectMatrixNear(P, want, 5e-8, "nGeneRates " + std::to_string(ngr));
    for (int i = 0; i < 4; i++) EXPECT_NEAR(com.pi[i], wantPi[i], 1e-13);
    // A negative length changes nothing, yet frequencies are still refreshed.
    for (double& p : com.pi) p = 0.25;
    BranchPMatrix(P, x, -0.2, 0);
    ExpectIdentity(P, "t = -0.2");
    EXPECT_NEAR(com.pi[0], wantPi[0], 1e-13);
  }
}

TEST_F(PMatrix, StationaryFromP) {
  // Two states: pi = (b, a)/(a + b) for P = [[1-a, a], [b, 1-b]].
  // Three states, /usr/bin/python3: P = np.array([[.7,.2,.1],[.3,.5,.2],
  // [.1,.4,.5]]); w, v = scipy.linalg.eig(P.T); the vector of eigenvalue 1,
  // normalised.
  struct Case {
    int n;
    std::vector<double> P, pi;
  };
  const Case cases[] = {
      {2, {0.9, 0.1, 0.3, 0.7}, {0.75, 0.25}},
      {3, {0.7, 0.2, 0.1, 0.3, 0.5, 0.2, 0.1, 0.4, 0.5}, {0.425, 0.35, 0.225}},
  };
  for (const Case& c : cases) {
    std::vector<double> pi(c.n), space(c.n * (c.n + 1));
    std::vector<int> ipiv(c.n);
    StationaryFromP(c.P.data(), pi.data(), c.n, space.data(), ipiv.data());
    for (int i = 0; i < c.n; i++) EXPECT_NEAR(pi[i], c.pi[i], 1e-14) << c.n;
  }
}

}  // namespace
