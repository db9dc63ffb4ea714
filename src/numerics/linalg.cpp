#include "numerics/linalg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "util/error.h"
#include "util/log.h"

namespace {

// A frequency not above this counts as zero in EigenReversibleQ.
constexpr double ZERO_FREQ = 1e-100;

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double Hypotenuse(double a, double b) {
  double aa = std::fabs(a), bb = std::fabs(b);
  double big = aa > bb ? aa : bb, small = aa > bb ? bb : aa;
  if (big == 0) return 0;
  double r = small / big;
  return big * std::sqrt(1 + r * r);
}

// The symmetric eigen problem of a (n x n, replaced by the eigenvectors in
// columns) with the eigenvalues in d in decreasing order; e: n doubles.
int SymmetricEigen(double* a, int n, double* d, double* e) {
  HouseholderTridiagonal(a, n, d, e);
  int status = EigenTridiagonalQL(d, e, n, a);
  SortEigen(d, a, n);
  return status;
}

}  // namespace

int EigenReversibleQ(const double* Q, const double* pi, int n, double* Root, double* U, double* V,
                     double* space) {
  double* sq = space;  // square roots of the non-zero frequencies, in state order
  int nz = 0;
  for (int i = 0; i < n; i++)
    if (pi[i] > ZERO_FREQ) sq[nz++] = std::sqrt(pi[i]);

  if (nz == n) {
    // A = Pi^1/2 Q Pi^-1/2 is symmetric; only the lower triangle of Q is read.
    for (int i = 0; i < n; i++) {
      U[i * n + i] = Q[i * n + i];
      for (int j = 0; j < i; j++) U[i * n + j] = U[j * n + i] = Q[i * n + j] * sq[i] / sq[j];
    }
    int status = SymmetricEigen(U, n, Root, V);
    // U holds R, the orthonormal eigenvectors of A: V = R' Pi^1/2, U = Pi^-1/2 R.
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) V[i * n + j] = U[j * n + i] * sq[j];
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) U[i * n + j] /= sq[i];
    return status;
  }

  // Some states have frequency zero: solve the nz x nz problem of the other
  // states (in state order, stride nz at the start of U), then spread it back.
  for (int i = 0, inew = 0; i < n; i++) {
    if (pi[i] <= ZERO_FREQ) continue;
    for (int j = 0, jnew = 0; j < i; j++) {
      if (pi[j] <= ZERO_FREQ) continue;
      U[inew * nz + jnew] = U[jnew * nz + inew] = Q[i * n + j] * sq[inew] / sq[jnew];
      jnew++;
    }
    U[inew * nz + inew] = Q[i * n + i];
    inew++;
  }
  int status = nz > 0 ? SymmetricEigen(U, nz, Root, V) : 0;

  // knz[i]: number of non-zero states before state i. Walking the targets
  // backwards never overwrites a compact entry still to be read, because the
  // compact index k*nz + l never exceeds the full index i*n + j.
  for (int i = n - 1; i >= 0; i--) {
    int k = 0;
    for (int s = 0; s < i; s++) k += pi[s] > ZERO_FREQ;
    bool zi = pi[i] <= ZERO_FREQ;
    for (int j = n - 1; j >= 0; j--) {
      int l = 0;
      for (int s = 0; s < j; s++) l += pi[s] > ZERO_FREQ;
      bool zj = pi[j] <= ZERO_FREQ;
      if (zi || zj) {
        U[i * n + j] = V[j * n + i] = (i == j);
      } else {
        double r = U[k * nz + l];
        U[i * n + j] = r / sq[k];
        V[j * n + i] = r * sq[k];
      }
    }
  }
  for (int j = n - 1; j >= 0; j--) {
    int l = 0;
    for (int s = 0; s < j; s++) l += pi[s] > ZERO_FREQ;
    Root[j] = pi[j] <= ZERO_FREQ ? 0 : Root[l];
  }
  return status;
}

void HouseholderTridiagonal(double* a, int n, double* d, double* e) {
  auto A = [a, n](int i, int j) -> double& { return a[i * n + j]; };
  for (int i = n - 1; i > 0; i--) {
    int l = i - 1;
    double h = 0, scale = 0;
    if (l > 0) {
      for (int k = 0; k <= l; k++) scale += std::fabs(A(i, k));
      if (scale == 0) {
        e[i] = A(i, l);
      } else {
        for (int k = 0; k <= l; k++) {
          A(i, k) /= scale;
          h += A(i, k) * A(i, k);
        }
        double f = A(i, l);
        double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        A(i, l) = f - g;
        f = 0;
        for (int j = 0; j <= l; j++) {
          A(j, i) = A(i, j) / h;
          g = 0;
          for (int k = 0; k <= j; k++) g += A(j, k) * A(i, k);
          for (int k = j + 1; k <= l; k++) g += A(k, j) * A(i, k);
          e[j] = g / h;
          f += e[j] * A(i, j);
        }
        double hh = f / (h + h);
        for (int j = 0; j <= l; j++) {
          f = A(i, j);
          e[j] = g = e[j] - hh * f;
          for (int k = 0; k <= j; k++) A(j, k) -= f * e[k] + g * A(i, k);
        }
      }
    } else {
      e[i] = A(i, l);
    }
    d[i] = h;  // 0 marks a row without reflection
  }
  if (n > 0) d[0] = e[0] = 0;
  // Multiply the reflections out, from row 0 upwards.
  for (int i = 0; i < n; i++) {
    int l = i - 1;
    if (d[i] != 0) {
      for (int j = 0; j <= l; j++) {
        double g = 0;
        for (int k = 0; k <= l; k++) g += A(i, k) * A(k, j);
        for (int k = 0; k <= l; k++) A(k, j) -= g * A(k, i);
      }
    }
    d[i] = A(i, i);
    A(i, i) = 1;
    for (int j = 0; j <= l; j++) A(j, i) = A(i, j) = 0;
  }
}

int EigenTridiagonalQL(double* d, double* e, int n, double* z) {
  constexpr int MAXITER = 30;
  int status = 0;
  if (n <= 0) return 0;
  for (int i = 1; i < n; i++) e[i - 1] = e[i];
  e[n - 1] = 0;
  for (int l = 0; l < n; l++) {
    int iter = 0, m;
    do {
      for (m = l; m < n - 1; m++) {
        double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) + dd == dd) break;
      }
      if (m == l) break;
      if (iter++ == MAXITER) {
        status = -1;
        break;
      }
      double g = (d[l + 1] - d[l]) / (2 * e[l]);
      double r =
          std::fabs(g) > 1 ? std::fabs(g) * std::sqrt(1 / (g * g) + 1) : std::sqrt(g * g + 1);
      g = d[m] - d[l] + e[l] / (g + (g >= 0 ? r : -r));
      double s = 1, c = 1, p = 0;
      int i;
      for (i = m - 1; i >= l; i--) {
        double f = s * e[i], b = c * e[i];
        e[i + 1] = r = Hypotenuse(f, g);
        if (r == 0) {  // the sweep stops early and the iteration is repeated
          d[i + 1] -= p;
          e[m] = 0;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2 * c * b;
        d[i + 1] = g + (p = s * r);
        g = c * r - b;
        for (int k = 0; k < n; k++) {
          f = z[k * n + i + 1];
          z[k * n + i + 1] = s * z[k * n + i] + c * f;
          z[k * n + i] = c * z[k * n + i] - s * f;
        }
      }
      if (r == 0 && i >= l) continue;
      d[l] -= p;
      e[l] = g;
      e[m] = 0;
    } while (m != l);
  }
  return status;
}

void SortEigen(double* d, double* z, int n) {
  for (int i = 0; i < n - 1; i++) {
    int k = i;
    double p = d[i];
    for (int j = i + 1; j < n; j++)
      if (d[j] >= p) p = d[k = j];  // the last one on ties
    if (k != i) {
      std::swap(d[i], d[k]);
      for (int j = 0; j < n; j++) std::swap(z[j * n + i], z[j * n + k]);
    }
  }
}

void MatMultiply(const double* a, const double* b, double* c, int n, int m, int k) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < k; j++) {
      double t = 0;
      for (int l = 0; l < m; l++) t += a[i * m + l] * b[l * k + j];
      c[i * k + j] = t;
    }
}

void MatExponential(double* Q, double t, int n, int TimeSquare, double* space) {
  if (TimeSquare < 2 || TimeSquare > 31) FatalError("TimeSquare not good");
  int nn = n * n;
  // The Taylor step is accurate (and keeps P non-negative) only for a small
  // |Q t| 2^-s: beyond 1/8 more squarings are taken, so that a long branch
  // under a fast rate gives probabilities, not round-off blown up 2^s times.
  // Below that bound the requested count is kept, and with it the result.
  double norm = 0;
  for (int i = 0; i < n; i++) {
    double row = 0;
    for (int j = 0; j < n; j++) row += std::fabs(Q[i * n + j] * t);
    norm = std::max(norm, row);
  }
  while (TimeSquare < 200 && std::ldexp(norm, -TimeSquare) > 0.125) TimeSquare++;
  for (int i = 0; i < nn; i++) Q[i] = std::ldexp(Q[i] * t, -TimeSquare);
  MatMultiply(Q, Q, space, n, n, n);
  for (int i = 0; i < nn; i++) Q[i] += space[i] / 2;
  for (int i = 0; i < n; i++) Q[i * n + i]++;
  double* src = Q;
  double* dst = space;
  for (int it = 0; it < TimeSquare; it++) {
    MatMultiply(src, src, dst, n, n, n);
    std::swap(src, dst);
  }
  if (src != Q)
    for (int i = 0; i < nn; i++) Q[i] = src[i];
}

int MatInverseChecked(double* x, int n, int m, int* space, double* pivot, int* at) {
  int* irow = space;
  for (int i = 0; i < n; i++) {
    double xmax = std::fabs(x[i * m + i]);
    irow[i] = i;
    for (int j = i + 1; j < n; j++)
      if (std::fabs(x[j * m + i]) > xmax) {
        xmax = std::fabs(x[j * m + i]);
        irow[i] = j;
      }
    if (xmax < 1e-100) {
      *pivot = xmax;
      *at = i;
      return -1;
    }
    if (irow[i] != i)
      for (int k = 0; k < m; k++) std::swap(x[i * m + k], x[irow[i] * m + k]);
    double t = 1 / x[i * m + i];
    for (int j = 0; j < n; j++) {
      if (j == i) continue;
      double q = x[j * m + i] * t;
      for (int k = 0; k < m; k++) x[j * m + k] -= q * x[i * m + k];
      x[j * m + i] = -q;
    }
    for (int k = 0; k < m; k++) x[i * m + k] *= t;
    x[i * m + i] = t;
  }
  for (int i = n - 1; i >= 0; i--) {
    if (irow[i] == i) continue;
    for (int j = 0; j < n; j++) std::swap(x[j * m + i], x[j * m + irow[i]]);
  }
  return 0;
}

void MatInverse(double* x, int n, int m, int* space) {
  double xmax = 0;
  int at = 0;
  if (MatInverseChecked(x, n, m, space, &xmax, &at) != 0) {
    Log(LogLevel::QUIET, "\nError: xmax = %.4e close to zero at %3d!\t\n", xmax, at + 1);
    EndRun(FAIL_STATUS, "singular matrix in MatInverse");
  }
}

void UnitDiagonalEigen(const double* a, int n, std::vector<double>& sc, std::vector<double>& d,
                       std::vector<double>& z) {
  const size_t m = static_cast<size_t>(n);
  sc.resize(m);
  for (size_t i = 0; i < m; i++) sc[i] = 1 / std::sqrt(a[i * m + i]);
  z.resize(m * m);
  for (size_t i = 0; i < m; i++)
    for (size_t j = 0; j < m; j++) z[i * m + j] = a[i * m + j] * sc[i] * sc[j];
  d.resize(m);
  std::vector<double> e(m);
  HouseholderTridiagonal(z.data(), n, d.data(), e.data());
  EigenTridiagonalQL(d.data(), e.data(), n, z.data());
  SortEigen(d.data(), z.data(), n);
}
