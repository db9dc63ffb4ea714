// Transition probabilities along a branch.
#include "likelihood/pmatrix.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/models.h"
#include "numerics/linalg.h"
#include "tree/tree.h"
#include "util/vecmat.h"

double PMat[16];

namespace {

// P from the eigen system with NR distinct roots: NR - 1 exponentials and NR
// terms per entry. Rounding can leave tiny negative probabilities; they are
// set to zero and the rows are left as they are.
template <int NR>
void PMatFromRoots(double* P, double t) {
  double e[NR];
  e[0] = 1;
  for (int k = 1; k < NR; k++) e[k] = std::exp(t * Root[k]);
  for (int ij = 0; ij < 16; ij++) {
    const double* c = Cijk + static_cast<ptrdiff_t>(ij) * NR;
    double s = c[0];
    for (int k = 1; k < NR; k++) s += c[k] * e[k];
    P[ij] = s > 0 ? s : 0;
  }
}

}  // namespace

void PMatCijk(double* P, double t) {
  if (t < -0.001 && noisy >= 4) printf("\nt = %.5f in PMatCijk", t);
  if (t < 1e-200) {
    MatIdentity(P, 4);
    return;
  }
  switch (nRoots) {
    case 2:
      PMatFromRoots<2>(P, t);
      break;
    case 3:
      PMatFromRoots<3>(P, t);
      break;
    default:
      PMatFromRoots<4>(P, t);
      break;
  }
}

void EigenPMatrices(double t, double rate, bool derivatives, double* P) {
  const int nr = nRoots;
  double e[4], r[4];
  for (int k = 0; k < nr; k++) {
    r[k] = Root[k] * rate;
    e[k] = std::exp(r[k] * t);
  }
  for (int ij = 0; ij < 16; ij++) {
    const double* c = Cijk + static_cast<ptrdiff_t>(ij) * nr;
    double p = 0, dp = 0, ddp = 0;
    for (int k = 0; k < nr; k++) {
      const double ce = c[k] * e[k];
      p += ce;
      if (derivatives) {
        dp += ce * r[k];
        ddp += ce * r[k] * r[k];
      }
    }
    P[ij] = p;
    if (derivatives) {
      P[16 + ij] = dp;
      P[32 + ij] = ddp;
    }
  }
}

void PMatK80(double* P, double t, double kappa) {
  if (t < -0.01) printf("\nt = %.5f in PMatK80", t);
  if (t < 1e-100) {
    MatIdentity(P, 4);
    return;
  }
  const double e1 = std::exp(-4 * t / (kappa + 2));
  if (std::fabs(kappa - 1) < 1e-5) {  // JC69
    const double same = (1 + 3 * e1) / 4, diff = (1 - e1) / 4;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) P[i * 4 + j] = (i == j ? same : diff);
    return;
  }
  const double e2 = std::exp(-2 * t * (kappa + 1) / (kappa + 2));
  const double same = (1 + e1 + 2 * e2) / 4, ts = (1 + e1 - 2 * e2) / 4, tv = (1 - e1) / 4;
  // States T C A G: i ^ 1 is the transition partner of i.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) P[i * 4 + j] = (i == j ? same : (j == (i ^ 1) ? ts : tv));
}

void BranchPMatrix(double* P, const double* x, double t, int inode) {
  const int m = com.model, nhomo = com.nhomo;
  if (m <= K80) return PMatK80(P, t, nhomo == 2 ? nodes[inode].kappa : com.kappa);

  // Only models below TN93 take one kappa per branch, so kappa2 is unused.
  if (nhomo == 2)
    EigenTN93(m, nodes[inode].kappa, -1, com.pi, &nRoots, Root, Cijk);
  else if (nhomo >= 3)
    EigenTN93(m, nodes[inode].kappa, -1, nodes[inode].pi, &nRoots, Root, Cijk);

  if (m == UNREST || m == UNRESTu) {
    // The rate block follows the times and the gene rates; building Q also
    // refreshes com.pi with its stationary distribution.
    RateMatrixUNREST(nullptr, P, x + TimesInX() + com.nGeneRates, com.pi);
    if (t < 1e-200) {  // as for every model, no change along a negative length
      MatIdentity(P, 4);
      return;
    }
    double space[16];
    MatExponential(P, t, 4, 10, space);
    for (int ij = 0; ij < 16; ij++)  // round-off below zero, as in PMatFromRoots
      if (P[ij] < 0) P[ij] = 0;
    return;
  }
  return PMatCijk(P, t);
}

void StationaryFromP(const double* P, double* pi, int n, double* space, int* ipiv) {
  return StationaryDistribution(P, 1, pi, n, space, ipiv);
}

namespace {

void PropagateFrequencies(int inode, double* freqs) {
  const Node& node = nodes[inode];
  if (inode == tree.root) {
    VecCopy(node.pi, freqs + static_cast<ptrdiff_t>(inode) * 4, 4);
  } else {
    const double kappa = com.fix_kappa ? com.kappa : node.kappa;
    EigenTN93(com.model, kappa, kappa, node.pi, &nRoots, Root, Cijk);
    PMatCijk(PMat, node.branch);
    MatMultiply(freqs + static_cast<ptrdiff_t>(node.father) * 4, PMat,
                freqs + static_cast<ptrdiff_t>(inode) * 4, 1, 4, 4);
  }
  for (int k = 0; k < node.nson; k++) PropagateFrequencies(node.sons[k], freqs);
}

}  // namespace

int OldDistributions(int inode, double* freqs) {
  // The closed-form eigen system covers the TN93 family only.
  if (com.alpha != 0 || com.model > TN93) {
    printf("OldDistributions() does not run when alpha > 0 or model >= TN93\n");
    return -1;
  }
  PropagateFrequencies(inode, freqs);
  return 0;
}
