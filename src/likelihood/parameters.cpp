// The parameter vector: its layout, bounds, the reading of initial values
// from "in.tavorn" and its installation into the model.
#include "likelihood/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/conditional.h"
#include "likelihood/models.h"
#include "likelihood/pmatrix.h"
#include "likelihood/sitemodel.h"
#include "numerics/distributions.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/timer.h"
#include "util/vecmat.h"

ParameterRecord parrec;

// Entries of the category-frequency block.
int CatFreqCount() {
  const int K = com.ncatG;
  switch (com.nparK) {
    case 2:
      return K - 1;
    case 3:
      return (K - 1) * (K - 1);
    case 4:
      return K * (K - 1);
    default:
      return 0;
  }
}

// Rate parameters and frequency sets of the current model and tree.
void CountRatesAndFreqSets() {
  const int m = com.model;
  if (com.nhomo == 2) {
    com.nrate = tree.nbranch;
  } else if (com.nhomo >= 3) {
    com.nrate = com.fix_kappa ? 1 : tree.nbranch;
  } else if (m == REVu || m == UNRESTu) {
    com.nrate = RateClasses() * (com.Mgene >= 3 ? com.ngene : 1);
  } else {
    com.nrate = com.fix_kappa ? 0 : nRateModel[m] * (com.Mgene >= 3 ? com.ngene : 1);
  }
  com.nkappa = com.nrate;

  com.nFreqSets = 0;
  if (com.nhomo == 1) {
    com.nFreqSets = 1;
  } else if (com.nhomo == 4) {
    com.nFreqSets = tree.nnode;
  } else if (com.nhomo == 3) {
    const int rootInterior = tree.root >= com.ns;
    com.nFreqSets = com.ns + rootInterior + (tree.nnode > com.ns + 1 ? 1 : 0);
    // Tip i uses set i, the other interior nodes set ns, the root the last
    // set (ns + 1, or ns when the root is the only interior node).
    for (int i = 0; i < tree.nnode; i++) {
      if (i < com.ns)
        nodes[i].label = i;
      else if (i == tree.root)
        nodes[i].label = com.nFreqSets - 1;
      else
        nodes[i].label = com.ns;
    }
  } else if (com.nhomo == 5) {
    int maxlabel = -1;
    for (int i = 0; i < tree.nnode; i++) {
      const double lab = nodes[i].label;
      if (!(lab >= 0 && lab < tree.nnode)) FatalError("node label in tree.");
      if (static_cast<int>(lab) > maxlabel) maxlabel = static_cast<int>(lab);
    }
    com.nFreqSets = maxlabel + 1;
    printf("%d sets of frequency parameters\n", com.nFreqSets);
  }
}

namespace {

// Frequencies (pT, pC, pA, pG) from one set of frequency parameters.
void FreqsFromSet(const double* xs, double* pi) {
  if (com.model == T92) {
    pi[0] = pi[2] = (1 - xs[0]) / 2;
    pi[1] = pi[3] = xs[0] / 2;
    return;
  }
  if (clk.agesAsParameters)
    for (int j = 0; j < 3; j++) pi[j] = xs[j];
  else
    FreqTransform(xs, pi, 4);
  pi[3] = 1 - pi[0] - pi[1] - pi[2];
}

// One row of n probabilities from n-1 parameters (copied when the values are
// given directly, else log ratios); the last is 1 minus the others.
void ProbabilitiesFromParams(const double* xs, double* p, int n) {
  if (clk.agesAsParameters)
    for (int j = 0; j < n - 1; j++) p[j] = xs[j];
  else
    FreqTransform(xs, p, n);
  p[n - 1] = 1 - VecSum(p, n - 1);
}

// Sweeps of the scaling below, and the largest departure of a column sum
// from 1 that ends them (rows are made exact at the end).
constexpr int SINKHORN_SWEEPS = 10000;
constexpr double SINKHORN_TOLERANCE = 1e-15;

}  // namespace

void DoublyStochasticFromParams(const double* xs, double* M, int K) {
  // A[i][j] = exp(xs[i (K-1) + j]) for i, j < K-1 and 1 in the last row and
  // column; M = diag(r) A diag(c) with r and c scaled in turn until every
  // row and every column sums to 1 (Sinkhorn's theorem: for a positive A
  // there is one such M, and the (K-1)^2 entries of A modulo the scales of
  // its rows and columns are as many as the free entries of a doubly
  // stochastic matrix). Every entry is positive for every xs.
  double A[NCATG * NCATG], r[NCATG], c[NCATG];
  for (int i = 0; i < K; i++)
    for (int j = 0; j < K; j++)
      A[i * K + j] = i < K - 1 && j < K - 1 ? std::exp(xs[i * (K - 1) + j]) : 1.0;
  for (int j = 0; j < K; j++) c[j] = 1;
  for (int sweep = 0; sweep < SINKHORN_SWEEPS; sweep++) {
    for (int i = 0; i < K; i++) {
      double t = 0;
      for (int j = 0; j < K; j++) t += A[i * K + j] * c[j];
      r[i] = 1 / t;
    }
    double off = 0;
    for (int j = 0; j < K; j++) {
      double t = 0;
      for (int i = 0; i < K; i++) t += r[i] * A[i * K + j];
      off = std::max(off, std::fabs(t * c[j] - 1));
      c[j] = 1 / t;
    }
    if (off < SINKHORN_TOLERANCE) break;
  }
  // Each row a probability vector to the last bit, the columns as close to
  // 1 as the scaling got them.
  for (int i = 0; i < K; i++) {
    double t = 0;
    for (int j = 0; j < K; j++) t += M[i * K + j] = r[i] * A[i * K + j] * c[j];
    for (int j = 0; j < K; j++) M[i * K + j] /= t;
  }
}

namespace {

// The rate categories from x[k ...] (step 9 of SetPar).
void SetRateCategories(const double* x) {
  const int K = com.ncatG;
  int k = AlphaStart();
  if (!com.fix_alpha) {
    com.alpha = x[k++];
    if (com.fix_rho)
      DiscreteGammaRates(ratecat.catFreq, ratecat.catRate, com.alpha, com.alpha, K, 0);
  }
  if (!com.fix_rho) {
    com.rho = x[k++];
    double rho1 = 0;
    AutoDiscreteGamma(ratecat.catTrans, ratecat.catFreq, ratecat.catRate, &rho1, com.alpha, com.rho,
                      K);
  }
  if (com.nparK == 0) return;
  for (int i = 0; i < K - 1; i++) ratecat.catRate[i] = x[k + i];
  k += K - 1;
  double* M = ratecat.catTrans;
  if (com.nparK == 2) {
    ProbabilitiesFromParams(x + k, ratecat.catFreq, K);
  } else if (com.nparK == 3 && !clk.agesAsParameters) {
    DoublyStochasticFromParams(x + k, M, K);
  } else if (com.nparK == 3) {
    // Entries given directly (rows 0..K-2, first K-1 columns): the rest
    // follows from the sums of rows and columns.
    for (int i = 0; i < K - 1; i++)
      ProbabilitiesFromParams(x + k + static_cast<ptrdiff_t>(i) * (K - 1),
                              M + static_cast<ptrdiff_t>(i) * K, K);
    for (int j = 0; j < K; j++) {
      double s = 0;
      for (int i = 0; i < K - 1; i++) s += M[i * K + j];
      M[(K - 1) * K + j] = 1 - s;
      if (M[(K - 1) * K + j] < 0) printf("SetPar: MK[K-1][j]=%.5f<0\n", M[(K - 1) * K + j]);
    }
  } else if (com.nparK == 4) {
    for (int i = 0; i < K; i++)
      ProbabilitiesFromParams(x + k + static_cast<ptrdiff_t>(i) * (K - 1),
                              M + static_cast<ptrdiff_t>(i) * K, K);
    double space[NCATG * (NCATG + 1)];
    int ipiv[NCATG];
    StationaryFromP(M, ratecat.catFreq, K, space, ipiv);
  }
  double s = 0;
  for (int i = 0; i < K - 1; i++) s += ratecat.catFreq[i] * ratecat.catRate[i];
  ratecat.catRate[K - 1] = (1 - s) / ratecat.catFreq[K - 1];
}

// With values given directly (-1 in "in.tavorn"), every set of frequencies
// must be non-negative and sum to at most 1.
void CheckDirectFrequencies(const double* x) {
  if (com.model == T92) return;
  for (int s = 0; s < com.nFreqSets; s++) {
    const double* f = x + FreqStart() + ptrdiff_t{3} * s;
    if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] + f[1] + f[2] > 1 + 1e-9)
      FatalError("base frequencies in in.tavorn must be non-negative and sum to at most 1");
  }
}

}  // namespace

void FreqTransform(const double* x, double* f, int n) {
  double s = 1;
  for (int i = 0; i < n - 1; i++) s += std::exp(x[i]);
  for (int i = 0; i < n - 1; i++) f[i] = std::exp(x[i]) / s;
}

void SetPar(const double* x) {
  const int k0 = RateStart(), kf = FreqStart();
  // 1. The multi-locus analysis installs its own parameters.
  if (com.clock >= 5) return;
  // 2. Times.
  if (LengthsFromX()) SetBranchLengths(x);
  // 3. Gene rates.
  for (int i = 0; i < com.nGeneRates; i++) com.rgene[i + 1] = x[TimesInX() + i];
  if (com.clock >= 1 && com.clock <= 4 && clk.absoluteTime) com.rgene[0] = x[0];
  // 4. kappa.
  double kappa1 = com.kappa, kappa2 = com.kappa;
  if (!com.fix_kappa && com.model <= TN93) {
    kappa1 = com.kappa = x[k0];
    kappa2 = com.model == TN93 ? x[k0 + 1] : kappa1;
  }
  if (com.nhomo == 1) {
    // 5. One estimated set of frequencies.
    FreqsFromSet(x + kf, com.pi);
    if (com.model <= TN93) EigenTN93(com.model, kappa1, kappa2, com.pi, &nRoots, Root, Cijk);
  } else if (com.nhomo == 2) {
    // 6. One kappa per branch.
    for (int b = 0; b < tree.nbranch; b++) nodes[tree.branches[b][1]].kappa = x[k0 + b];
  } else if (com.nhomo <= 0 && com.model <= TN93 && com.Mgene <= 1) {
    // 7. Fixed frequencies: only the roots change.
    EigenTN93Roots(com.model, kappa1, kappa2, com.pi, Root);
  }
  if (com.nhomo >= 3) {
    // 8. Per-branch kappa and per-node frequencies.
    for (int b = 0; b < tree.nbranch; b++)
      nodes[tree.branches[b][1]].kappa = com.fix_kappa ? x[k0] : x[k0 + b];
    for (int i = 0; i < tree.nnode; i++) {
      const int s = com.nhomo == 4 ? i : static_cast<int>(nodes[i].label);
      // A label moved by re-rooting must still name a set of this vector.
      if (s < 0 || s >= com.nFreqSets) FatalError("node label in tree.");
      FreqsFromSet(x + kf + static_cast<ptrdiff_t>(s) * FreqSetSize(), nodes[i].pi);
    }
    for (int j = 0; j < 4; j++) com.pi[j] = nodes[tree.root].pi[j];
  }
  if (com.nhomo < 3 && com.nhomo != 2 && (com.model == REV || com.model == REVu) && com.Mgene <= 1)
    RateMatrixREV(nullptr, x + k0, com.pi, &nRoots, Root, Cijk);
  // 9. Rate categories.
  if ((com.nparK > 0 || (com.alpha > 0 && !(com.fix_alpha && com.fix_rho))) && com.nalpha <= 1)
    SetRateCategories(x);
}

void ParameterBounds(int np, double (*xb)[2]) {
  SetTimeBounds(xb);
  // Without a clock every branch length, a tip's too, may go down to the
  // bound of the branch-by-branch optimiser: the joint fit would otherwise
  // hold a tip branch whose maximum is at 0 above it and end lower.
  if (com.clock == 0)
    for (int i = 0; i < TimesInX(); i++) xb[i][0] = BRANCH_LENGTH_MIN;
  for (int i = TimesInX(); i < np; i++) {
    xb[i][0] = 1e-5;
    xb[i][1] = 999;
  }
  int k = TimesInX();
  for (int i = 0; i < com.nGeneRates; i++, k++) {
    xb[k][0] = 1e-4;
    xb[k][1] = 999;
  }
  k += com.nrate;  // rate parameters keep (1e-5, 999)
  for (int i = 0; i < com.nFreqSets * FreqSetSize(); i++, k++) {
    xb[k][0] = com.model == T92 ? 1e-5 : -19;
    xb[k][1] = com.model == T92 ? 0.99999 : 9;
  }
  for (int i = 0; i < com.nalpha; i++, k++) {
    xb[k][0] = 0.005;
    xb[k][1] = 999;
  }
  if (!com.fix_rho) {
    xb[k][0] = -0.2;
    xb[k][1] = 0.99;
    k++;
  }
  if (com.nparK > 0) {
    k += com.ncatG - 1;  // category rates keep (1e-5, 999)
    for (int i = 0; i < CatFreqCount(); i++, k++) {
      xb[k][0] = -19;
      xb[k][1] = 9;
    }
  }
  if (noisy > 2 && np < 50) {
    printf("\nBounds (np=%d):\n", np);
    for (int i = 0; i < np; i++) printf(" %10.6f", xb[i][0]);
    printf("\n");
    for (int i = 0; i < np; i++) printf(" %10.6f", xb[i][1]);
    printf("\n");
  }
}

void ReadInitialValues(double* x, int* fromFile) {
  *fromFile = 0;
  const int call = parrec.ninitialsread++;
  if (parrec.finitials == nullptr) return;
  double* xs = x;
  int n = com.np;
  if (com.runmode > 0) {
    if (call > 0) return;
    xs = x + TimesInX();
    n = com.np - TimesInX();
  }
  if (n <= 0) return;
  printf("\nReading initials/paras from file (np=%d). Stop if wrong.\n", n);
  // A value that is not a finite number, or a missing one, ends the run.
  auto readValue = [&](int pos, double* v) {
    if (fscanf(parrec.finitials, "%lf", v) != 1 || !std::isfinite(*v)) {
      FatalError("in.tavorn: err at #" + std::to_string(pos + 1) +
                 ", the value is missing or not a number; " + "edit or remove in.tavorn");
    }
  };
  double first;
  readValue(0, &first);
  *fromFile = 1;
  int i = 1;
  if (first == -1) {
    *fromFile = -1;
    clk.agesAsParameters = 1;
    i = 0;
  } else {
    xs[0] = first;
  }
  for (; i < n; i++) readValue(i, &xs[i]);
  if (*fromFile == -1) CheckDirectFrequencies(x);
  if (com.runmode > 0) {
    MatPrint(stdout, xs, 1, n);
    printf("Those are fixed for tree search.  Stop if wrong.\n");
  }
}

void FreqParamsToFreqs(double* x) {
  if (com.model != T92)
    for (int s = 0; s < com.nFreqSets; s++) {
      double* xs = x + FreqStart() + ptrdiff_t{3} * s;
      FreqTransform(xs, xs, 4);
    }
  const int K = com.ncatG;
  double* xc = x + CatRateStart() + (K - 1);
  if (com.nparK == 3) {
    double M[NCATG * NCATG];
    DoublyStochasticFromParams(xc, M, K);
    for (int i = 0; i < K - 1; i++)
      for (int j = 0; j < K - 1; j++) xc[i * (K - 1) + j] = M[i * K + j];
    return;
  }
  const int nrows = com.nparK == 2 ? 1 : com.nparK == 4 ? K : 0;
  for (int i = 0; i < nrows; i++)
    FreqTransform(xc + static_cast<ptrdiff_t>(i) * (K - 1),
                  xc + static_cast<ptrdiff_t>(i) * (K - 1), K);
}
