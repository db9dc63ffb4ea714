// Rate matrices and eigen systems of the nucleotide substitution models.
#include "likelihood/models.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "core/com.h"
#include "numerics/linalg.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/vecmat.h"

double Root[4];
double Cijk[64];
int nRoots = 4;

const int nRateModel[9] = {0, 1, 0, 1, 1, 1, 2, 5, 11};

namespace {

enum { T, C, A, G };

// The pairs of the five REV rate parameters, relative to A-G = 1.
constexpr int REVPairs[5][2] = {{T, C}, {T, A}, {T, G}, {C, A}, {C, G}};

// The kappa values a TN93-family model really uses: JC69 and F81 have none,
// and every model below TN93 has a single kappa for both kinds of transition.
// The test is on the run's model, not the argument, so that a caller asking
// for one kappa per branch may leave kappa2 unset.
void TN93Kappas(int model, double& kappa1, double& kappa2) {
  if (model == JC69 || model == F81)
    kappa1 = kappa2 = 1;
  else if (com.model < TN93)
    kappa2 = kappa1;
}

// Roots of the TN93-family Q with rates pi_j * kappa1 (T<->C),
// pi_j * kappa2 (A<->G) and pi_j (transversions), scaled to mean rate 1.
void TN93Roots(int model, double kappa1, double kappa2, const double* pi, double* root) {
  const double pY = pi[T] + pi[C], pR = pi[A] + pi[G];
  if (model == F84) {  // F84 written as a TN93 matrix
    // Without pyrimidines (purines) in the data the Y (R) transitions have
    // no weight, whatever their rate.
    kappa1 = pY > 0 ? 1 + kappa1 / pY : 1;
    kappa2 = pR > 0 ? 1 + kappa2 / pR : 1;
  }
  // Data of one base (all A) have no substitutions to scale: any finite
  // scale gives the same P, with P(A->A) = 1.
  const double rate = 2 * pi[T] * pi[C] * kappa1 + 2 * pi[A] * pi[G] * kappa2 + 2 * pY * pR;
  const double S = rate > 0 ? 1 / rate : 1;
  root[0] = 0;
  root[1] = -S;
  root[2] = -(pY + pR * kappa2) * S;
  root[3] = -(pY * kappa1 + pR) * S;
}

}  // namespace

void EigenTN93(int model, double kappa1, double kappa2, const double pi[4], int* nroots,
               double* root, double* cijk) {
  if (model > TN93) FatalError("model in EigenTN93");
  if (model == JC69 || model == F81) com.kappa = 1;
  TN93Kappas(model, kappa1, kappa2);
  TN93Roots(model, kappa1, kappa2, pi, root);

  // Equal roots share one term: JC69 and F81 have roots 1..3 equal, K80 and
  // F84 roots 2 and 3.
  const int nr = (model == JC69 || model == F81) ? 2 : (model == K80 || model == F84) ? 3 : 4;
  *nroots = nr;

  // U and V = U^-1 depend on pi alone. When the data hold no pyrimidines
  // (or no purines) the rows of the absent states are not needed (their
  // frequencies are 0 and no present state reaches them); they are kept
  // finite.
  const double pY = pi[T] + pi[C], pR = pi[A] + pi[G];
  auto over = [](double a, double b) { return b > 0 ? a / b : 0; };
  const double U[16] = {1,
                        over(1, pY),
                        0,
                        over(pi[C], pY),  //
                        1,
                        over(1, pY),
                        0,
                        -over(pi[T], pY),  //
                        1,
                        -over(1, pR),
                        over(pi[G], pR),
                        0,  //
                        1,
                        -over(1, pR),
                        -over(pi[A], pR),
                        0};
  const double V[16] = {pi[T],      pi[C],      pi[A],       pi[G],        //
                        pi[T] * pR, pi[C] * pR, -pi[A] * pY, -pi[G] * pY,  //
                        0,          0,          1,           -1,           //
                        1,          -1,         0,           0};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double c[4];
      for (int k = 0; k < 4; k++) c[k] = U[i * 4 + k] * V[k * 4 + j];
      double* out = cijk + static_cast<ptrdiff_t>(i * 4 + j) * nr;
      out[0] = c[0];
      if (nr == 2) {
        out[1] = c[1] + c[2] + c[3];
      } else if (nr == 3) {
        out[1] = c[1];
        out[2] = c[2] + c[3];
      } else {
        out[1] = c[1];
        out[2] = c[2];
        out[3] = c[3];
      }
    }
}

void EigenTN93Roots(int model, double kappa1, double kappa2, const double pi[4], double* root) {
  TN93Kappas(model, kappa1, kappa2);
  TN93Roots(model, kappa1, kappa2, pi, root);
}

void RateMatrixREV(FILE* fout, const double* rates, const double pi[4], int* n, double* root,
                   double* cijk) {
  // With several genes each having its own rates, one gene's set is printed.
  const int nr = (com.ngene > 1 && com.Mgene >= 3) ? com.nrate / com.ngene : com.nrate;
  double Q[16] = {};
  if (com.model == REV) {
    Q[A * 4 + G] = Q[G * 4 + A] = 1;
    for (int k = 0; k < 5; k++)
      Q[REVPairs[k][0] * 4 + REVPairs[k][1]] = Q[REVPairs[k][1] * 4 + REVPairs[k][0]] = rates[k];
  } else {
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) {
        const int k = com.StepMatrix[i * 4 + j];
        Q[i * 4 + j] = Q[j * 4 + i] = (k == 0 ? 1 : rates[k - 1]);
      }
  }
  double mr = 0;
  for (int i = 0; i < 4; i++) {
    double s = 0;
    for (int j = 0; j < 4; j++)
      if (j != i) s += (Q[i * 4 + j] *= pi[j]);
    Q[i * 4 + i] = -s;
    mr += pi[i] * s;
  }
  // mr is 0 only for data of one base: nothing to scale (P(A->A) = 1).
  if (mr > 0)
    for (double& q : Q) q /= mr;

  if (fout) {
    const double v = 2 * (pi[T] * Q[T * 4 + C] + pi[A] * Q[A * 4 + G]);
    if (com.nhomo == 0) {
      fprintf(fout, "\nRate parameters:  ");
      for (int k = 0; k < nr; k++) fprintf(fout, " %8.5f", rates[k]);
      fprintf(fout, "\nBase frequencies: ");
      for (int k = 0; k < 4; k++) fprintf(fout, " %8.5f", pi[k]);
    }
    fprintf(fout, "\nRate matrix Q, Average Ts/Tv =%9.4f", v / (1 - v));
    MatPrint(fout, Q, 4, 4);
    return;
  }

  double U[16], V[16], sqrtpi[4];
  EigenReversibleQ(Q, pi, 4, root, U, V, sqrtpi);
  *n = 4;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      for (int k = 0; k < 4; k++) cijk[(i * 4 + j) * 4 + k] = U[i * 4 + k] * V[k * 4 + j];
}

void RateMatrixUNREST(FILE* fout, double* Q, const double* rates, const double* pi) {
  if (com.model == UNREST) {
    // Off-diagonal entries in row order; G->A, the last of them, is the
    // reference rate 1.
    int k = 0;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        if (j != i) Q[i * 4 + j] = (i == G && j == A) ? 1 : rates[k++];
  } else {
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        if (j != i) {
          const int k = com.StepMatrix[i * 4 + j];
          Q[i * 4 + j] = (k == 0 ? 1 : rates[k - 1]);
        }
  }
  for (int i = 0; i < 4; i++) {
    double s = 0;
    for (int j = 0; j < 4; j++)
      if (j != i) s += Q[i * 4 + j];
    Q[i * 4 + i] = -s;
  }
  double space[4 * 5];
  int ipiv[4];
  StationaryFromQ(Q, com.pi, 4, space, ipiv);

  // pi is read only now: callers pass com.pi, just recomputed.
  double mr = 0;
  for (int i = 0; i < 4; i++) mr -= Q[i * 4 + i] * pi[i];
  if (mr > 0)
    for (int i = 0; i < 16; i++) Q[i] /= mr;

  if (fout) {
    const double v =
        pi[T] * Q[T * 4 + C] + pi[C] * Q[C * 4 + T] + pi[A] * Q[A * 4 + G] + pi[G] * Q[G * 4 + A];
    fprintf(fout, "Rate parameters:  ");
    for (int k = 0; k < com.nrate; k++) fprintf(fout, " %8.5f", rates[k]);
    fprintf(fout, "\nBase frequencies: ");
    for (int k = 0; k < 4; k++) fprintf(fout, " %8.5f", pi[k]);
    fprintf(fout, "\nrate matrix Q, Average Ts/Tv (similar to kappa/2) =%9.4f", v / (1 - v));
    MatPrint(fout, Q, 4, 4);
  }
}

void StationaryDistribution(const double* M, double shift, double* pi, int n, double* space,
                            int* ipiv) {
  // Rows of the augmented n x (n+1) system: sum of pi = 1, then
  // sum over l of pi_l (M - shift I)[l][j] = 0 for j = 1..n-1.
  const int m = n + 1;
  for (int l = 0; l < n; l++) space[l] = 1;
  space[n] = 1;
  for (int j = 1; j < n; j++) {
    for (int l = 0; l < n; l++) space[j * m + l] = M[l * n + j] - (l == j ? shift : 0);
    space[j * m + n] = 0;
  }
  MatInverse(space, n, m, ipiv);
  for (int l = 0; l < n; l++) pi[l] = space[l * m + n];
}

void StationaryFromQ(const double* Q, double* pi, int n, double* space, int* ipiv) {
  return StationaryDistribution(Q, 0, pi, n, space, ipiv);
}
