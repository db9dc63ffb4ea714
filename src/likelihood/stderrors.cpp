#include "likelihood/stderrors.h"

#include <algorithm>
#include <cmath>

#include "core/com.h"
#include "likelihood/lfun.h"
#include "likelihood/outside.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "numerics/linalg.h"
#include "numerics/minimiser.h"
#include "util/error.h"
#include "util/progress.h"

namespace {

// The smallest eigenvalue of the unit-diagonal matrix of second derivatives
// that counts as a rise of the likelihood; a parameter whose variance is
// more than its inverse times that of the parameter alone (the others held)
// lies along a direction flatter than that.
constexpr double kFlatEigen = 1e-4;

// A parameter this close to the maximum at its bound, in -lnL, has its
// maximum there as far as a standard error can tell: an interior optimum
// that near the bound would have a standard error of more than 70 times its
// distance to it.
constexpr double kBoundGain = 1e-4;

// The relative rounding of -lnL as the likelihood functions sum it.
constexpr double kRounding = 1e-13;

// The step of the differences of the analytic gradient.
double GradientStep(double v) { return 1e-2 * Small_Diff * (std::fabs(v) + 1); }

// The step of the differences for a parameter of value v (as NumericalHessian
// takes it).
double Step(double v) { return 10 * Small_Diff * (std::fabs(v) + 1); }

// The bounds of entry i as printed: frequency parameters are frequencies by
// then. Ages under a clock are bounded by their neighbours' ages rather than
// by constants and are not checked.
bool PrintedBounds(int i, const double (*xb)[2], double* lo, double* hi) {
  if (com.clock != 0 && i < com.ntime) return false;
  *lo = xb[i][0];
  *hi = xb[i][1];
  const int f0 = FreqStart(), nf = com.model == T92 ? 0 : com.nFreqSets * FreqSetSize();
  const int c0 = CatRateStart() + com.ncatG - 1, nc = com.nparK >= 2 ? CatFreqCount() : 0;
  if ((i >= f0 && i < f0 + nf) || (com.nparK > 0 && i >= c0 && i < c0 + nc)) {
    *lo = 0;
    *hi = 1;
  }
  return true;
}

// The likelihood over a subset of the parameters, the others held.
struct Face {
  std::vector<int> free;
  std::vector<double> full;
  std::vector<double> at;  // the estimates of the free ones
} face;

// The progress line of the standard errors: the parameter whose row of
// second derivatives is being computed (1-based) of np.
void ShowSeProgress(int row, int np) {
  ShowStatus("standard errors: parameter " + std::to_string(row) + " of " + std::to_string(np));
}

double FaceNegLogL(double* y, int n) {
  int row = -1;
  for (int k = 0; k < n; k++) {
    const size_t i = static_cast<size_t>(face.free[static_cast<size_t>(k)]);
    // The numerical Hessian moves the parameter of its row in every step.
    if (row < 0 && y[k] != face.at[static_cast<size_t>(k)]) row = static_cast<int>(i);
    face.full[i] = y[k];
  }
  if (row >= 0) ShowSeProgress(row + 1, static_cast<int>(face.full.size()));
  return lnLFunction(face.full.data(), static_cast<int>(face.full.size()));
}

// NumericalHessian over the entries idx of x, scattered into H (np x np).
void HessianOver(const std::vector<int>& idx, double* x, int np, double lnL, double* H) {
  const size_t m = idx.size(), unp = static_cast<size_t>(np);
  if (m == 0) return;
  face.free = idx;
  face.full.assign(x, x + np);
  std::vector<double> y(m), g(m), Hm(m * m), hs(2 * m);
  for (size_t k = 0; k < m; k++) y[k] = x[idx[k]];
  face.at = y;
  NumericalHessian(static_cast<int>(m), y.data(), lnL, g.data(), Hm.data(), FaceNegLogL, hs.data());
  for (size_t a = 0; a < m; a++)
    for (size_t b = 0; b < m; b++)
      H[static_cast<size_t>(idx[a]) * unp + static_cast<size_t>(idx[b])] = Hm[a * m + b];
}

}  // namespace

const char* SeMarkText(char mark) { return mark == SE_BOUND ? "*" : "**"; }

char SeMarkOfVariance(double v) {
  return v == SE_VAR_BOUND ? SE_BOUND : v == SE_VAR_FLAT ? SE_FLAT : SE_FREE;
}

void PrintSeMarkNotes(FILE* f, const std::vector<char>& mark) {
  if (std::find(mark.begin(), mark.end(), SE_BOUND) != mark.end())
    fprintf(f,
            "*  SE not available: the estimate lies on a bound; the SEs of the others are "
            "computed with it held there.\n");
  if (std::find(mark.begin(), mark.end(), SE_FLAT) != mark.end())
    fprintf(f,
            "** SE not available: the likelihood is flat along this parameter (the data do "
            "not determine it).\n");
}

std::vector<char> MarkBoundParameters(double* x, int np, double lnL, const double (*xb)[2]) {
  std::vector<char> mark(static_cast<size_t>(np), SE_FREE);
  for (int i = 0; i < np; i++) {
    double lo = 0, hi = 0;
    if (!PrintedBounds(i, xb, &lo, &hi)) continue;
    const double h = Step(x[i]), dlo = x[i] - lo, dhi = hi - x[i], d = std::min(dlo, dhi);
    // Within the reach of the differences: they would step past the bound.
    if (d <= 2.5 * h) {
      mark[static_cast<size_t>(i)] = SE_BOUND;
      continue;
    }
    if (d > 1000 * h) continue;
    // Near it: on the bound when the likelihood there is as high.
    const double xi = x[i];
    x[i] = dlo <= dhi ? lo : hi;
    const double f = lnLFunction(x, np);
    x[i] = xi;
    if (f - lnL < kBoundGain) mark[static_cast<size_t>(i)] = SE_BOUND;
  }
  return mark;
}

void FreeHessian(double* x, int np, double lnL, const std::vector<char>& mark, double* H) {
  const size_t unp = static_cast<size_t>(np);
  std::fill(H, H + unp * unp, 0.0);
  std::vector<int> all, subst;
  for (int i = 0; i < np; i++)
    if (mark[static_cast<size_t>(i)] == SE_FREE) {
      all.push_back(i);
      if (i >= com.ntime) subst.push_back(i);
    }
  const int nb = com.ntime;
  if (nb == 0 || !BranchGradientApplies()) {
    HessianOver(all, x, np, lnL, H);
    return;
  }
  // The branch block from the analytic second derivatives where they cover
  // the case; the rows of the other parameters (and the branch block where
  // they do not) from forward differences of the analytic gradient: one pass
  // for every free parameter, in place of two evaluations for every pair.
  // The gradient is exact but for rounding, so that the step can be small
  // enough for a forward difference to be as good as a central one (within
  // 1e-4 of it on 123 tips). The substitution block keeps the differences of
  // the likelihood.
  std::vector<double> xx(x, x + np), g0(static_cast<size_t>(nb)), g1(static_cast<size_t>(nb));
  // The branch block in one go: its progress is that of the first branch.
  ShowSeProgress(1, np);
  const bool analytic = BranchHessian(x, np, H, np) == nb;
  if (analytic)
    for (int i = 0; i < nb; i++)
      for (int j = 0; j < nb; j++)
        if (mark[static_cast<size_t>(i)] != SE_FREE || mark[static_cast<size_t>(j)] != SE_FREE)
          H[static_cast<size_t>(i) * unp + static_cast<size_t>(j)] = 0;
  const std::vector<int>& columns = analytic ? subst : all;
  bool declined = BranchGradient(xx.data(), np, g0.data()) != nb;
  for (size_t k = 0; k < columns.size() && !declined; k++) {
    const int j = columns[k];
    ShowSeProgress(j + 1, np);
    const double h = GradientStep(x[j]);
    xx[static_cast<size_t>(j)] = x[j] + h;
    declined = BranchGradient(xx.data(), np, g1.data()) != nb;
    xx[static_cast<size_t>(j)] = x[j];
    for (int i = 0; i < nb; i++)
      if (mark[static_cast<size_t>(i)] == SE_FREE)
        H[static_cast<size_t>(i) * unp + static_cast<size_t>(j)] =
            (g1[static_cast<size_t>(i)] - g0[static_cast<size_t>(i)]) / h;
  }
  // A point the pass declines (its matrices out of agreement with those of
  // the likelihood): the whole matrix by differences instead.
  if (declined) {
    std::fill(H, H + unp * unp, 0.0);
    HessianOver(all, x, np, lnL, H);
    return;
  }
  for (int i = 0; i < nb; i++)
    for (int j = i + 1; j < np; j++) {
      double& a = H[static_cast<size_t>(i) * unp + static_cast<size_t>(j)];
      double& b = H[static_cast<size_t>(j) * unp + static_cast<size_t>(i)];
      if (j < nb)
        a = b = (a + b) / 2;
      else
        b = a;
    }
  HessianOver(subst, x, np, lnL, H);
}

const char* FreeCovariance(double* H, const double* x, int np, double lnL,
                           std::vector<char>& mark) {
  const size_t unp = static_cast<size_t>(np);
  std::vector<int> free;
  for (int i = 0; i < np; i++)
    if (mark[static_cast<size_t>(i)] == SE_FREE) free.push_back(i);
  const size_t m = free.size();
  std::vector<double> Hm(m * m);
  for (size_t a = 0; a < m; a++)
    for (size_t b = 0; b < m; b++)
      Hm[a * m + b] = H[static_cast<size_t>(free[a]) * unp + static_cast<size_t>(free[b])];
  if (!std::all_of(Hm.begin(), Hm.end(), [](double v) { return std::isfinite(v); }))
    return "the matrix of second derivatives is not finite";

  // keep: the rows of Hm still free. The inverse goes into the first k x k
  // entries of H, which is not read again.
  std::vector<size_t> keep(m);
  for (size_t a = 0; a < m; a++) keep[a] = a;
  std::vector<int> ipiv(std::max<size_t>(m, 1));
  std::vector<double> S, d, sc;
  bool done = m == 0;
  while (!done && !keep.empty()) {
    const size_t k = keep.size();
    auto Hk = [&](size_t a, size_t b) { return Hm[keep[a] * m + keep[b]]; };
    // A curvature whose rise over the steps of the differences is below the
    // rounding of lnL cannot be told from none.
    size_t bad = k;
    for (size_t a = 0; a < k && bad == k; a++) {
      const double h = Step(x[free[keep[a]]]);
      if (!(2 * Hk(a, a) * h * h > kRounding * (std::fabs(lnL) + 1))) bad = a;
    }
    if (bad < k) {
      mark[static_cast<size_t>(free[keep[bad]])] = SE_FLAT;
      keep.erase(keep.begin() + static_cast<long>(bad));
      continue;
    }
    for (size_t a = 0; a < k; a++)
      for (size_t b = 0; b < k; b++) H[a * k + b] = Hk(a, b);
    double pivot = 0;
    int at = 0;
    bool ok = MatInverseChecked(H, static_cast<int>(k), static_cast<int>(k), ipiv.data(), &pivot,
                                &at) == 0;
    for (size_t a = 0; a < k && ok; a++) {
      const double vif = H[a * k + a] * Hk(a, a);
      ok = std::isfinite(vif) && vif > 0 && vif < 1 / kFlatEigen;
    }
    if (ok) {
      done = true;
      break;
    }
    // Flat directions: eigenvalues of the unit-diagonal matrix near 0. The
    // parameters that carry them get no SE; the others take their
    // covariance from the remaining eigenvalues, so that a ridge of two
    // parameters (a length shared by two root branches) costs the SEs of
    // the others nothing: as if the pair were one parameter.
    std::vector<double> A(k * k);
    for (size_t a = 0; a < k; a++)
      for (size_t b = 0; b < k; b++) A[a * k + b] = Hk(a, b);
    UnitDiagonalEigen(A.data(), static_cast<int>(k), sc, d, S);
    size_t nkept = k;
    while (nkept > 0 && d[nkept - 1] < kFlatEigen) nkept--;
    std::vector<char> flat(k, 0);
    for (size_t c = nkept; c < k; c++) {
      double zmax = 0;
      for (size_t a = 0; a < k; a++) zmax = std::max(zmax, std::fabs(S[a * k + c]));
      for (size_t a = 0; a < k; a++)
        if (std::fabs(S[a * k + c]) > 0.2 * zmax) flat[a] = 1;
    }
    std::vector<size_t> rest, pos;
    for (size_t a = 0; a < k; a++) {
      if (flat[a]) {
        mark[static_cast<size_t>(free[keep[a]])] = SE_FLAT;
      } else {
        rest.push_back(keep[a]);
        pos.push_back(a);
      }
    }
    const size_t r = rest.size();
    for (size_t a = 0; a < r; a++)
      for (size_t b = 0; b < r; b++) {
        double v = 0;
        for (size_t c = 0; c < nkept; c++) v += S[pos[a] * k + c] * S[pos[b] * k + c] / d[c];
        H[a * r + b] = v * sc[pos[a]] * sc[pos[b]];
      }
    keep = rest;
    done = !keep.empty();
    break;
  }
  if (!done && m > 0) return "the matrix of second derivatives is singular";

  // The inverse (k x k at the start of H) spread to np x np, from the last
  // entry back so that no entry is overwritten before it is read.
  const size_t k = keep.size();
  for (size_t a = k; a-- > 0;)
    for (size_t b = k; b-- > 0;) {
      const double v = H[a * k + b];
      H[a * k + b] = 0;
      H[static_cast<size_t>(free[keep[a]]) * unp + static_cast<size_t>(free[keep[b]])] = v;
    }
  std::vector<char> kept(unp, 0);
  for (size_t a = 0; a < k; a++) kept[static_cast<size_t>(free[keep[a]])] = 1;
  for (size_t i = 0; i < unp; i++) {
    if (kept[i]) continue;
    for (size_t j = 0; j < unp; j++) H[i * unp + j] = H[j * unp + i] = 0;
    H[i * unp + i] = mark[i] == SE_BOUND ? SE_VAR_BOUND : SE_VAR_FLAT;
  }
  return nullptr;
}
