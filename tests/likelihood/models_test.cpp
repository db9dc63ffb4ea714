// Rate matrices and eigen systems of the substitution models, checked through
// the transition probabilities they give against closed forms and against
// scipy.linalg.expm of the same rate matrix.
#include "likelihood/models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/com.h"
#include "likelihood/pmatrix.h"
#include "tree/tree.h"
#include "util/error.h"

namespace {

enum { T, C, A, G };

class Models : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
};

// Transition probabilities of the TN93 model in the closed form of Tamura and
// Nei (1993): exchange rates a1 (T<->C), a2 (A<->G) and b (transversions),
// each times pi_j, scaled to mean rate 1. Covers JC69 .. TN93 as special
// cases.
void TN93Closed(const double* pi, double a1, double a2, double b, double t, double* P) {
  const double pY = pi[T] + pi[C], pR = pi[A] + pi[G];
  const double mr = 2 * pi[T] * pi[C] * a1 + 2 * pi[A] * pi[G] * a2 + 2 * pY * pR * b;
  a1 /= mr, a2 /= mr, b /= mr;
  const double eb = std::exp(-b * t);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      const bool iY = i < 2, jY = j < 2;
      if (iY != jY) {
        P[i * 4 + j] = pi[j] * (1 - eb);
        continue;
      }
      const double pg = iY ? pY : pR, po = iY ? pR : pY, a = iY ? a1 : a2;
      const double eg = std::exp(-(pg * a + po * b) * t);
      P[i * 4 + j] = pi[j] + pi[j] * po / pg * eb + ((i == j ? pg : 0) - pi[j]) / pg * eg;
    }
}

void ExpectMatrixNear(const double* got, const double* want, double tol, const std::string& what) {
  for (int k = 0; k < 16; k++)
    EXPECT_NEAR(got[k], want[k], tol) << what << " entry [" << k / 4 << "][" << k % 4 << "]";
}

std::string ReadBack(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
  fclose(f);
  return s;
}

const double piUneq[4] = {0.1, 0.2, 0.3, 0.4};
const double piT92[4] = {0.3, 0.2, 0.3, 0.2};
const double piEq[4] = {0.25, 0.25, 0.25, 0.25};

TEST_F(Models, EigenTN93FamilyMatchesClosedForm) {
  struct Case {
    int model;
    double kappa1, kappa2;  // as passed
    const double* pi;
    int nroots;
    double a1, a2;  // the exchange rates these mean (transversions 1)
  };
  const double pY = 0.3, pR = 0.7;  // of piUneq
  const Case cases[] = {
      {JC69, 7, 7, piEq, 2, 1, 1},
      {K80, 3, 99, piEq, 3, 3, 3},  // kappa2 ignored below TN93
      {F81, 5, 5, piUneq, 2, 1, 1},
      {F84, 2, -1, piUneq, 3, 1 + 2 / pY, 1 + 2 / pR},  // F84 as rates of TN93
      {HKY85, 4, -1, piUneq, 4, 4, 4},
      {T92, 3, -1, piT92, 4, 3, 3},
      {TN93, 3, 6, piUneq, 4, 3, 6},
  };
  for (const Case& c : cases) {
    com.model = c.model;
    com.kappa = 5;
    EigenTN93(c.model, c.kappa1, c.kappa2, c.pi, &nRoots, Root, Cijk);
    const std::string name = ModelNames[c.model];
    EXPECT_EQ(nRoots, c.nroots) << name;
    EXPECT_EQ(Root[0], 0) << name;
    if (c.nroots == 3) {
      EXPECT_NEAR(Root[2], Root[3], 1e-14) << name;
    }
    if (c.model == HKY85) {
      EXPECT_GT(std::fabs(Root[2] - Root[3]), 0.1);
    }
    if (c.model == JC69 || c.model == F81) {
      EXPECT_EQ(com.kappa, 1) << name;
    }
    for (double t : {0.05, 0.7, 4.0}) {
      double P[16], want[16];
      PMatCijk(P, t);
      TN93Closed(c.pi, c.a1, c.a2, 1, t, want);
      ExpectMatrixNear(P, want, 1e-13, name + " t=" + std::to_string(t));
    }
  }
  // JC69: S = 4/3, P[i][i] = 1/4 + 3/4 exp(-4t/3).
  com.model = JC69;
  EigenTN93(JC69, 1, 1, piEq, &nRoots, Root, Cijk);
  EXPECT_NEAR(Root[1], -4.0 / 3, 1e-15);
  double P[16];
  PMatCijk(P, 0.6);
  EXPECT_NEAR(P[0], 0.25 + 0.75 * std::exp(-0.8), 1e-15);
}

TEST_F(Models, RootOnlyRefreshFollowsKappa) {
  struct Case {
    int model;
    double k1, k2, a1, a2;  // new kappas and the rates they mean
  };
  const Case cases[] = {
      {HKY85, 7, 7, 7, 7},
      {TN93, 0.5, 9, 0.5, 9},
      {F84, 1.5, 1.5, 1 + 1.5 / 0.3, 1 + 1.5 / 0.7},
  };
  for (const Case& c : cases) {
    com.model = c.model;
    EigenTN93(c.model, 2, 3, piUneq, &nRoots, Root, Cijk);
    EigenTN93Roots(c.model, c.k1, c.k2, piUneq, Root);
    double P[16], want[16];
    PMatCijk(P, 0.4);
    TN93Closed(piUneq, c.a1, c.a2, 1, 0.4, want);
    ExpectMatrixNear(P, want, 1e-13, ModelNames[c.model]);
  }
}

TEST_F(Models, EigenTN93RefusesOtherModels) {
  com.model = REV;
  testing::internal::CaptureStdout();
  EXPECT_THROW(EigenTN93(REV, 2, 2, piUneq, &nRoots, Root, Cijk), RunEnd);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: model in EigenTN93.\n");
}

TEST_F(Models, RateMatrixREVMatchesExpm) {
  // /usr/bin/python3: pi=[.1,.2,.3,.4]; S symmetric with T-C 2.5, T-A .4,
  // T-G .7, C-A 1.3, C-G .6, A-G 1; Q=S*pi, diag = -row sums,
  // Q /= -(pi*diag(Q)).sum(); print(scipy.linalg.expm(Q*t)) for t = 0.3, 2.0
  const double rates[5] = {2.5, 0.4, 0.7, 1.3, 0.6};
  const double want03[16] = {
      0.679677706954329,  0.156360269808109,  0.0582076613427382, 0.105754361894824,
      0.0781801349040545, 0.693427415639684,  0.131634608231684,  0.0967578412245779,
      0.0194025537809127, 0.0877564054877893, 0.748936130808197,  0.143904909923101,
      0.026438590473706,  0.0483789206122889, 0.107928682442325,  0.81725380647168};
  const double want20[16] = {
      0.159310587300925,  0.235228947004817, 0.260980245353292, 0.344480220340966,
      0.117614473502409,  0.243175678944179, 0.292080921770607, 0.347128925782806,
      0.0869934151177641, 0.194720614513738, 0.338709329797224, 0.379576640571274,
      0.0861200550852414, 0.173564462891403, 0.284682480428456, 0.4556330015949};
  com.model = REV;
  com.nrate = 5;
  nRoots = 2;
  RateMatrixREV(nullptr, rates, piUneq, &nRoots, Root, Cijk);
  EXPECT_EQ(nRoots, 4);
  double P[16];
  PMatCijk(P, 0.3);
  ExpectMatrixNear(P, want03, 1e-12, "REV t=0.3");
  PMatCijk(P, 2.0);
  ExpectMatrixNear(P, want20, 1e-12, "REV t=2");
}

TEST_F(Models, RateMatrixREVuFromRateClasses) {
  // Rate classes that reproduce the TN93 family, checked against the closed
  // form: no classes is F81, one class on both transitions HKY85, one class
  // for each transition TN93.
  struct Case {
    const char* name;
    int tc, ag;  // StepMatrix entries of T-C and A-G
    double a1, a2;
  };
  const double rates[2] = {3.0, 0.4};
  const Case cases[] = {{"F81", 0, 0, 1, 1}, {"HKY85", 1, 1, 3, 3}, {"TN93", 1, 2, 3, 0.4}};
  for (const Case& c : cases) {
    com.model = REVu;
    for (int& s : com.StepMatrix) s = 0;
    for (int i = 0; i < 4; i++) com.StepMatrix[i * 5] = -1;
    com.StepMatrix[T * 4 + C] = com.StepMatrix[C * 4 + T] = c.tc;
    com.StepMatrix[A * 4 + G] = com.StepMatrix[G * 4 + A] = c.ag;
    RateMatrixREV(nullptr, rates, piUneq, &nRoots, Root, Cijk);
    double P[16], want[16];
    PMatCijk(P, 0.9);
    TN93Closed(piUneq, c.a1, c.a2, 1, 0.9, want);
    ExpectMatrixNear(P, want, 1e-12, c.name);
  }
}

TEST_F(Models, RateMatrixREVPrintsQ) {
  // Q and Ts/Tv of the REV case above: /usr/bin/python3, same Q;
  // v = 2*(pi[0]*Q[0,1] + pi[2]*Q[2,3]); print("%9.4f" % (v/(1-v))) and
  // the rows of Q as " %11.6f".
  const char* qtext =
      "\nRate matrix Q, Average Ts/Tv =   1.0241\n"
      "   -1.339286    0.744048    0.178571    0.416667\n"
      "    0.372024   -1.309524    0.580357    0.357143\n"
      "    0.059524    0.386905   -1.041667    0.595238\n"
      "    0.104167    0.178571    0.446429   -0.729167\n";
  const double rates[15] = {2.5, 0.4, 0.7, 1.3, 0.6};
  // With one rate set per gene (Mgene 3) the rates of one gene are shown.
  const std::string ratelines =
      "\nRate parameters:    2.50000  0.40000  0.70000  1.30000  0.60000"
      "\nBase frequencies:   0.10000  0.20000  0.30000  0.40000";
  struct Case {
    int nhomo, ngene, Mgene, nrate;
    std::string want;
  };
  const Case cases[] = {
      {0, 1, 0, 5, ratelines + qtext},
      {0, 3, 3, 15, ratelines + qtext},
      {1, 1, 0, 5, qtext},
  };
  for (const Case& c : cases) {
    com.model = REV;
    com.nhomo = c.nhomo;
    com.ngene = c.ngene;
    com.Mgene = c.Mgene;
    com.nrate = c.nrate;
    Root[1] = 123;
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    RateMatrixREV(f, rates, piUneq, &nRoots, Root, Cijk);
    EXPECT_EQ(ReadBack(f), c.want) << "nhomo " << c.nhomo;
    EXPECT_EQ(Root[1], 123) << "printing leaves the eigen system alone";
  }
}

TEST_F(Models, RateMatrixUNRESTMatchesStationary) {
  // /usr/bin/python3: Q off-diagonal in row order = rates below, G->A = 1,
  // diag = -row sums; pi = left null vector of Q (scipy.linalg.eig(Q.T)),
  // normalised; Q /= -(pi*diag(Q)).sum().
  const double rates[11] = {1.2, 0.5, 0.8, 2.0, 0.3, 0.9, 0.4, 0.6, 1.7, 0.7, 1.1};
  const double wantPi[4] = {0.299544701986755, 0.241370033112583, 0.184126655629139,
                            0.274958609271523};
  const double wantQ[16] = {
      -0.896612689296241, 0.430374090862196, 0.179322537859248, 0.286916060574797,
      0.717290151436993,  -1.14766424229919, 0.107593522715549, 0.322780568146647,
      0.143458030287399,  0.215187045431098, -0.96834170443994, 0.609696628721444,
      0.251051553002947,  0.394509583290346, 0.358645075718496, -1.00420621201179};
  com.model = UNREST;
  com.nrate = 11;
  double Q[16];
  RateMatrixUNREST(nullptr, Q, rates, com.pi);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(com.pi[i], wantPi[i], 1e-13);
  ExpectMatrixNear(Q, wantQ, 1e-13, "UNREST Q");

  // UNRESTu: classes T->C and C->T (class 1, rate 3), A->G (class 2, 0.5),
  // every other rate 1. Same script: pi of that Q.
  com.model = UNRESTu;
  com.nrate = 2;
  for (int& s : com.StepMatrix) s = 0;
  com.StepMatrix[T * 4 + C] = com.StepMatrix[C * 4 + T] = 1;
  com.StepMatrix[A * 4 + G] = 2;
  const double urates[2] = {3.0, 0.5};
  RateMatrixUNREST(nullptr, Q, urates, com.pi);
  const double wantPiu[4] = {0.25, 0.25, 0.285714285714286, 0.214285714285714};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(com.pi[i], wantPiu[i], 1e-13);
}

TEST_F(Models, RateMatrixUNRESTEqualRatesAndPrint) {
  // All rates 1: pi = 1/4, Q[i][j] = 1/3, Ts/Tv = (1/3)/(2/3) = 0.5.
  const double rates[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  com.model = UNREST;
  com.nrate = 11;
  double Q[16];
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  RateMatrixUNREST(f, Q, rates, com.pi);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(com.pi[i], 0.25, 1e-15);
  for (int k = 0; k < 16; k++) EXPECT_NEAR(Q[k], k % 5 == 0 ? -1 : 1.0 / 3, 1e-15);
  std::string want = "Rate parameters:  ";
  for (int k = 0; k < 11; k++) want += "  1.00000";
  want += "\nBase frequencies:   0.25000  0.25000  0.25000  0.25000";
  want += "\nrate matrix Q, Average Ts/Tv (similar to kappa/2) =   0.5000\n";
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) want += i == j ? "   -1.000000" : "    0.333333";
    want += "\n";
  }
  EXPECT_EQ(ReadBack(f), want);
}

TEST_F(Models, StationaryFromQSingular) {
  // A matrix without a unique stationary distribution: every row zero.
  const double Q[16] = {};
  double pi[4], space[20];
  int ipiv[4];
  testing::internal::CaptureStdout();
  EXPECT_THROW(StationaryFromQ(Q, pi, 4, space, ipiv), RunEnd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("close to zero"), std::string::npos);
}

// Rooted tree ((0,1)3,2)4 with per-node kappa and frequencies.
void SmallTree() {
  AllocateNodes(5);
  tree.root = 4;
  tree.nnode = 5;
  const int father[5] = {3, 3, 4, 4, -1};
  const double branch[5] = {0.3, 1.1, 0.6, 0.2, 0};
  const double kappa[5] = {2, 5, 3, 8, 1};
  const double pis[5][4] = {{0.1, 0.2, 0.3, 0.4},
                            {0.4, 0.3, 0.2, 0.1},
                            {0.25, 0.25, 0.3, 0.2},
                            {0.2, 0.3, 0.3, 0.2},
                            {0.3, 0.2, 0.1, 0.4}};
  for (int i = 0; i < 5; i++) {
    nodes[i].father = father[i];
    nodes[i].branch = branch[i];
    nodes[i].kappa = kappa[i];
    for (int j = 0; j < 4; j++) nodes[i].pi[j] = pis[i][j];
  }
  nodes[3].nson = 2, nodes[3].sons[0] = 0, nodes[3].sons[1] = 1;
  nodes[4].nson = 2, nodes[4].sons[0] = 3, nodes[4].sons[1] = 2;
}

TEST_F(Models, OldDistributionsPropagatesFromRoot) {
  SmallTree();
  for (int fixk : {0, 1}) {
    com.model = HKY85;
    com.alpha = 0;
    com.fix_kappa = fixk;
    com.kappa = 4;
    double freqs[20];
    ASSERT_EQ(OldDistributions(tree.root, freqs), 0);
    // Expected: f(node) = f(father) P(node), P of HKY85 with the node's own
    // kappa (or com.kappa) and frequencies, in the closed form.
    double want[20];
    for (int j = 0; j < 4; j++) want[16 + j] = nodes[4].pi[j];
    for (int inode : {3, 2, 0, 1}) {
      const double k = fixk ? com.kappa : nodes[inode].kappa;
      double P[16];
      TN93Closed(nodes[inode].pi, k, k, 1, nodes[inode].branch, P);
      const int f = nodes[inode].father;
      for (int j = 0; j < 4; j++) {
        want[inode * 4 + j] = 0;
        for (int i = 0; i < 4; i++) want[inode * 4 + j] += want[f * 4 + i] * P[i * 4 + j];
      }
    }
    for (int k = 0; k < 20; k++) EXPECT_NEAR(freqs[k], want[k], 1e-13) << "fix_kappa " << fixk;
  }
}

TEST_F(Models, OldDistributionsRefuses) {
  SmallTree();
  struct Case {
    int model;
    double alpha;
  };
  // REV has no closed-form eigen system: refused like gamma, not a fatal end.
  for (const Case& c : {Case{HKY85, 0.5}, Case{REV, 0}}) {
    com.model = c.model;
    com.alpha = c.alpha;
    double freqs[20];
    testing::internal::CaptureStdout();
    EXPECT_EQ(OldDistributions(tree.root, freqs), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OldDistributions() does not run when alpha > 0 or model >= TN93\n");
  }
}

}  // namespace
