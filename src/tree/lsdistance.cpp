#include "tree/lsdistance.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/com.h"
#include "data/distances.h"
#include "numerics/linalg.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/log.h"
#include "util/vecmat.h"

namespace {

constexpr int NLS_MAXITER = 500;

// A least-squares length beyond this (substitutions per site) says only that
// the distances are saturated; such lengths restart at SATURATED_START over
// the number of rate categories.
constexpr double SATURATED_LENGTH = 5;
constexpr double SATURATED_START = 0.5;

int PairCount() { return com.ns * (com.ns - 1) / 2; }

// Residuals above 1000 met in the current fit: the first is printed, the
// rest counted (one evaluation of a bad start can meet thousands, and a fit
// makes hundreds of evaluations).
long farResiduals = 0;

// Length of the path from the root to every node, sons after fathers.
void RootDistances(int a, std::vector<double>& d) {
  for (int k = 0; k < nodes[a].nson; k++) {
    const int s = nodes[a].sons[k];
    d[static_cast<size_t>(s)] = d[static_cast<size_t>(a)] + nodes[s].branch;
    RootDistances(s, d);
  }
}

// Residuals of the distance fit: distance minus path length for each pair.
// The path of a pair runs from both tips up to their ancestor.
int DistanceResiduals(double* x, double* y, int /*n*/, int m) {
  if (SetBranchLengths(x) == -1) Log(LogLevel::VERBOSE, "branch len.\n");
  if (m != PairCount()) FatalError("# seq pairs err.");
  std::vector<double> d(static_cast<size_t>(tree.nnode), 0.0);
  RootDistances(tree.root, d);
  for (int i = 1, k = 0; i < com.ns; i++) {
    for (int j = 0; j < i; j++, k++) {
      const size_t a = static_cast<size_t>(dist.ancestor[static_cast<size_t>(k)]);
      const double path = d[static_cast<size_t>(i)] + d[static_cast<size_t>(j)] - 2 * d[a];
      y[k] = dist.SeqDistance[static_cast<size_t>(k)] - path;
      if (std::fabs(y[k]) > 1000 && farResiduals++ == 0)
        Log(LogLevel::QUIET, "\ndistances very different: diff = %12.6f ", y[k]);
    }
  }
  return 0;
}

double SumSquares(const double* r, int m) { return VecInnerProduct(r, r, m); }

}  // namespace

void FindAncestors() {
  std::vector<char> onpath(static_cast<size_t>(tree.nnode), 0);
  for (int i = 1, k = 0; i < com.ns; i++) {
    for (int j = 0; j < i; j++, k++) {
      std::fill(onpath.begin(), onpath.end(), 0);
      for (int a = j; a != -1; a = nodes[a].father) onpath[static_cast<size_t>(a)] = 1;
      int anc = -1;
      for (int a = i; a != -1; a = nodes[a].father) {
        if (onpath[static_cast<size_t>(a)]) {
          anc = a;
          break;
        }
      }
      if (anc == -1) FatalError("no ancestor");
      dist.ancestor[static_cast<size_t>(k)] = anc;
    }
  }
}

int LSDistance(double* ss, double* x, PointTest testx) {
  const int n = com.ntime;
  // 1. An infeasible start is reported; the fit goes on from it.
  if (testx(x, n)) {
    MatPrint(LogStream(), x, 1, n);
    Log(LogLevel::QUIET, "initial err in LSDistance()\n");
  }
  // 2. Ancestors of all pairs.
  FindAncestors();
  // 3-4. The fit.
  FILE* ftrace = n > 20 && LogOn(LogLevel::VERBOSE) ? LogStream() : nullptr;
  farResiduals = 0;
  const int status = nls2(ftrace, ss, x, n, DistanceResiduals, nullptr, testx, PairCount(), 1e-6);
  if (farResiduals > 1)
    Log(LogLevel::QUIET,
        "\ndistances very different: %ld residuals above 1000 in the least-squares fit",
        farResiduals);
  // 5. Saturated distances (a small gamma shape makes them explode) give
  // lengths far out where the likelihood is flat, and a fit started there
  // never leaves it. Such a start is brought back to lengths at which the
  // fastest rate category is not yet saturated.
  if (com.clock == 0 && n > 0 && *std::max_element(x, x + n) > SATURATED_LENGTH) {
    const double top = SATURATED_START / (com.alpha > 0 && com.ncatG > 1 ? com.ncatG : 1);
    for (int i = 0; i < n; i++) x[i] = std::min(x[i], top);
  }
  return status;
}

int nls2(FILE* fout, double* sx, double* x, int n, VectorFunction fun, JacobianFunction jacobi,
         PointTest testx, int m, double e) {
  // 1. Work space: residuals at x and at the trial point, the Jacobian, the
  // normal equations with their right-hand side, the step and scratch.
  std::vector<double> r, r1, J, A, h, x1, xs, jspace;
  std::vector<int> ipiv, nz;
  try {
    const size_t nn = static_cast<size_t>(n), mm = static_cast<size_t>(m);
    r.assign(mm, 0);
    r1.assign(mm, 0);
    J.assign(mm * nn, 0);
    A.assign(nn * (nn + 1), 0);
    h.assign(nn, 0);
    x1.assign(nn, 0);
    xs.assign(nn, 0);
    jspace.assign(nn + 2 * mm, 0);
    ipiv.assign(nn, 0);
    nz.reserve(nn);
  } catch (const std::bad_alloc&) {
    FatalError("oom in nls2");
  } catch (const std::length_error&) {
    FatalError("oom in nls2");
  }
  fun(x, r.data(), n, m);
  double s0 = SumSquares(r.data(), m), s = s0, u = 0;
  if (n == 0 || m == 0) {
    *sx = s0;
    return 0;
  }
  int status = -1;
  bool lastAccepted = true;

  // 2. Iterations.
  for (int k = 1; k <= NLS_MAXITER; k++) {
    if (jacobi)
      jacobi(x, J.data(), n, m);
    else
      NumericalJacobian(x, J.data(), fun, jspace.data(), n, m);
    if (k == 1) u = std::sqrt(SumSquares(J.data(), n * m)) / (static_cast<double>(n) * m);

    // Normal equations (J'J + u^2 I) h = -J'r, solved with h in the last
    // column. A residual of the distance fit depends on the few branches of
    // one path, so J'J is summed over the non-zero entries of each row (in
    // row order, as the full sums would be).
    std::fill(A.begin(), A.end(), 0.0);
    for (int l = 0; l < m; l++) {
      const double* Jl = J.data() + static_cast<size_t>(l) * n;
      nz.clear();
      for (int i = 0; i < n; i++)
        if (Jl[i] != 0) nz.push_back(i);
      for (size_t a = 0; a < nz.size(); a++) {
        const int i = nz[a];
        for (size_t b = 0; b <= a; b++)
          A[static_cast<size_t>(i) * (n + 1) + nz[b]] += Jl[i] * Jl[nz[b]];
        A[static_cast<size_t>(i) * (n + 1) + n] -= Jl[i] * r[static_cast<size_t>(l)];
      }
    }
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < i; j++)
        A[static_cast<size_t>(j) * (n + 1) + i] = A[static_cast<size_t>(i) * (n + 1) + j];
      A[static_cast<size_t>(i) * (n + 1) + i] += u * u;
    }
    MatInverse(A.data(), n, n + 1, ipiv.data());
    for (int i = 0; i < n; i++) h[static_cast<size_t>(i)] = A[static_cast<size_t>(i) * (n + 1) + n];

    // The step, shortened so that the trial point stays acceptable.
    double lambda = bound(n, x, h.data(), xs.data(), testx);
    if (lambda > 1) lambda = 1;
    for (int i = 0; i < n; i++)
      x1[static_cast<size_t>(i)] = x[i] + lambda * h[static_cast<size_t>(i)];
    fun(x1.data(), r1.data(), n, m);
    s = SumSquares(r1.data(), m);
    if (fout) fprintf(fout, "\n%4d  %10.6f", k, s);

    const double xnorm = VecNorm(x, n);
    const double tx = xnorm < e ? e : e * xnorm;
    const double ts = std::fabs(s0) < e ? e : e * std::fabs(s0);
    if (VecDistance(x1.data(), x, n) < tx && std::fabs(s - s0) < ts) {
      status = 0;
      lastAccepted = true;
      break;
    }
    if (s <= s0) {
      VecCopy(x1.data(), x, n);
      r.swap(r1);
      s0 = s;
      u *= 0.75;
      lastAccepted = true;
    } else {
      u *= 2.5;
      lastAccepted = false;
      if (u > 1 / e) {
        status = 1;
        break;
      }
    }
  }

  // 3. The result.
  if (lastAccepted) {
    VecCopy(x1.data(), x, n);
    *sx = s;
  } else {
    *sx = s0;
  }
  return status;
}
