#include "numerics/minimiser.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "core/com.h"
#include "util/files.h"
#include "util/log.h"
#include "util/progress.h"
#include "util/vecmat.h"

MinimiserState minstate;

namespace {

constexpr int MAX_ROUND = 10000;

// Comparisons that fall back on the second argument when the first is NaN
// (0/0 in a step length), so that a degenerate step is clamped, not spread.
double Min2(double a, double b) { return a < b ? a : b; }
double Max2(double a, double b) { return a > b ? a : b; }

int EvalCount() { return minstate.evalCount ? *minstate.evalCount : 0; }

// H (nfree x nfree, stride nfree) without row and column k, repacked in
// place with stride nfree - 1: every entry moves to a lower address or stays,
// so a forward sweep never overwrites one still to be read.
void RemoveRowColumn(double* H, int nfree, int k) {
  const long n = nfree, m = nfree - 1;
  for (long i = 0, ii = 0; i < n; i++) {
    if (i == k) continue;
    for (long j = 0, jj = 0; j < n; j++) {
      if (j == k) continue;
      H[ii * m + jj++] = H[i * n + j];
    }
    ii++;
  }
}

// H grows by one row and column in place: zeros, with 1 on the new
// diagonal. Every entry moves to a higher address or stays, so the sweep
// runs backwards.
void AddRowColumn(double* H, int nfree) {
  const long n = nfree, m = nfree + 1;
  for (long i = m - 1; i >= 0; i--)
    for (long j = m - 1; j >= 0; j--) H[i * m + j] = i < n && j < n ? H[i * n + j] : (i == j);
}

}  // namespace

double LineValue(double t, ObjectiveFunction fun, const double* x0, const double* p, double* x,
                 int n) {
  for (int i = 0; i < n; i++) x[i] = x0[i] + t * p[i];
  return fun(x, n);
}

double Linesearch2(ObjectiveFunction fun, double* f, const double* x0, const double* p, double step,
                   double limit, double e, double* space, int n) {
  const bool show = LogOn(LogLevel::VERBOSE);
  const double sizep = VecNorm(p, n);
  auto F = [&](double a) { return LineValue(a, fun, x0, p, space, n); };
  if (show)
    Log(LogLevel::VERBOSE, "\n%3d h-m-p %7.4f %6.4f %8.4f ", minstate.iround + 1, step, limit,
        sizep);
  if (step <= 0 || limit < 1e-10 || step >= limit) {
    if (show) Log(LogLevel::VERBOSE, "\nh-m-p:%20.8e%20.8e%20.8e %12.6f\n", step, limit, sizep, *f);
    return 0;
  }
  // the bracket a0 < a1 < a2 with f1 the lowest
  double a0 = 0, f0 = *f, a1 = step, f1 = F(a1), a2 = 0, f2 = 0;
  int ii = 0;  // progress characters "-" and "+"
  if (f1 > f0) {
    for (step *= 0.25;; step *= 0.25) {
      if (step < 1e-10) return 0;
      a2 = a1, f2 = f1;
      a1 = step, f1 = F(a1);
      if (f1 <= f0) break;
      if (show) Log(LogLevel::VERBOSE, "-");
      ii++;
    }
  } else {
    for (;;) {
      step = Min2(step * 4, limit);
      a2 = step, f2 = F(a2);
      if (f2 >= f1) break;
      if (show) Log(LogLevel::VERBOSE, "+");
      ii++;
      a0 = a1, f0 = f1;
      a1 = a2, f1 = f2;
      if (step >= limit) {  // the minimum lies at the limit
        if (show) {
          for (; ii < 5; ii++) Log(LogLevel::VERBOSE, " ");
          Log(LogLevel::VERBOSE, " %12.6f%3c %6.4f %5d", f2, 'm', a2, EvalCount());
        }
        *f = f2;
        return a2;
      }
    }
  }

  // Refinement by parabolic interpolation on the bracket lo < mid < hi.
  struct Point {
    double a, f;
  };
  Point lo{a0, f0}, mid{a1, f1}, hi{a2, f2}, p4{0, 0};
  auto Probe = [&](double a) { return Point{a, F(a)}; };
  int k;
  for (k = 0; k < 10; k++) {
    double D = (mid.a - hi.a) * lo.f + (hi.a - lo.a) * mid.f + (lo.a - mid.a) * hi.f;
    if (std::fabs(D) <= 1e-100) {  // the three points lie on a line
      p4.a = D;
    } else {
      p4.a = ((mid.a * mid.a - hi.a * hi.a) * lo.f + (hi.a * hi.a - lo.a * lo.a) * mid.f +
              (lo.a * lo.a - mid.a * mid.a) * hi.f) /
             (2 * D);
    }
    // "close": within 0.2 of the sub-interval on its side of mid
    auto Close = [&] {
      return p4.a <= mid.a ? mid.a - p4.a <= 0.2 * (mid.a - lo.a)
                           : p4.a - mid.a <= 0.2 * (hi.a - mid.a);
    };
    char label;
    if (p4.a > hi.a || p4.a < lo.a) {
      p4.a = (lo.a + mid.a) / 2;
      label = 'N';
    } else {
      label = Close() ? 'C' : 'Y';
    }
    p4.f = F(p4.a);
    if (show) Log(LogLevel::VERBOSE, "%c", label);
    if (std::fabs(mid.f - p4.f) < (std::fabs(mid.f) + 1) * e) {
      if (show)
        for (int i = 0; i < 5 - (ii + k + 1); i++) Log(LogLevel::VERBOSE, " ");
      break;
    }
    if (show && ((p4.a < mid.a && p4.f > lo.f) || (p4.a > mid.a && p4.f > hi.f))) {
      Log(LogLevel::VERBOSE, "\n\na %12.6f %12.6f %12.6f %12.6f", lo.a, mid.a, hi.a, p4.a);
      Log(LogLevel::VERBOSE, "\nf %12.6f %12.6f %12.6f %12.6f\n", lo.f, mid.f, hi.f, p4.f);
      // 21 points by index, so that a collapsed bracket cannot stall the scan
      for (int i = 0; i <= 20; i++) {
        double a = lo.a + i * (hi.a - lo.a) / 20;
        Log(LogLevel::VERBOSE, "\t%.6e ", a);
        double fa = F(a);
        if (n > 0 && n < 5)
          for (int j = 0; j < n; j++) Log(LogLevel::VERBOSE, "\t%.6f", space[j]);
        Log(LogLevel::VERBOSE, "\t%.6f\n", fa);
      }
      Log(LogLevel::VERBOSE, "Linesearch2 a4: multiple optima?\n");
    }
    // The update is the same on both sides of mid, mirrored: near is the end
    // on the side of the new point, far the other one.
    bool close = Close();
    Point& near = p4.a <= mid.a ? lo : hi;
    Point& far = p4.a <= mid.a ? hi : lo;
    if (!close) {
      if (mid.f >= p4.f) {
        far = mid, mid = p4;
      } else {
        near = p4;
      }
    } else if (p4.f > mid.f) {
      Point m = Probe((mid.a + far.a) / 2);
      if (m.f > mid.f) {
        near = p4, far = m;
      } else {
        near = mid, mid = m;
      }
    } else {
      Point m = Probe((near.a + p4.a) / 2);
      if (m.f >= p4.f) {
        far = mid, mid = p4, near = m;
      } else {
        Point m2 = Probe((m.a + near.a) / 2);
        if (m2.f > m.f) {
          far = p4, mid = m, near = m2;
        } else {
          mid = m2, far = m;
        }
      }
    }
  }
  Point best = p4.f >= mid.f ? mid : p4;
  *f = best.f;
  if (show) Log(LogLevel::VERBOSE, " %12.6f%3d %6.4f %5d", best.f, k, best.a, EvalCount());
  return best.a;
}

namespace {

// NumericalGradient for the entries from `first` on.
void DifferenceGradient(int first, int n, const double* x, double f0, double* g,
                        ObjectiveFunction fun, double* space, const int* xmark) {
  double* xm = space;
  double* xp = space + n;
  VecCopy(x, xm, n);
  VecCopy(x, xp, n);
  for (int i = first; i < n; i++) {
    double eh = Small_Diff * (std::fabs(x[i]) + 1);
    int mark = xmark ? xmark[i] : 0;
    if (mark == 0 && (minstate.CentralDifferences || minstate.SIZEp < 1)) {
      eh = std::pow(eh, 0.67);
      xm[i] -= eh;
      xp[i] += eh;
      double fp = fun(xp, n);
      double fm = fun(xm, n);
      g[i] = (fp - fm) / (2 * eh);
    } else {
      if (mark) eh *= -mark;  // a step into the interval
      xp[i] += eh;
      g[i] = (fun(xp, n) - f0) / eh;
    }
    xm[i] = xp[i] = x[i];
  }
}

// The gradient of ming2: the leading entries from the exact gradient of the
// objective where there is one, the rest by differences.
void Gradient(int n, const double* x, double f0, double* g, ObjectiveFunction fun, double* space,
              const int* xmark) {
  int first = 0;
  if (minstate.leadingGradient && minstate.gradientOf == fun)
    first = minstate.leadingGradient(x, n, g);
  DifferenceGradient(first, n, x, f0, g, fun, space, xmark);
}

}  // namespace

void NumericalGradient(int n, const double* x, double f0, double* g, ObjectiveFunction fun,
                       double* space, const int* xmark) {
  DifferenceGradient(0, n, x, f0, g, fun, space, xmark);
}

void NumericalHessian(int n, const double* x, double f0, double* g, double* H,
                      ObjectiveFunction fun, double* space) {
  double* x1 = space;
  double* h = space + n;
  for (int i = 0; i < n; i++) h[i] = 10 * Small_Diff * (std::fabs(x[i]) + 1);
  VecCopy(x, x1, n);
  for (int i = 0; i < n; i++) {
    for (int j = i; j < n; j++) {
      if (i == j) {
        x1[i] = x[i] + 2 * h[i];
        double fpp = fun(x1, n);
        x1[i] = x[i] - 2 * h[i];
        double fmm = fun(x1, n);
        H[i * n + i] = (fpp + fmm - 2 * f0) / (4 * h[i] * h[i]);
        g[i] = (fpp - fmm) / (4 * h[i]);
      } else {
        double f4[4];  // ++, --, +-, -+
        const int si[4] = {1, -1, 1, -1}, sj[4] = {1, -1, -1, 1};
        for (int c = 0; c < 4; c++) {
          x1[i] = x[i] + si[c] * h[i];
          x1[j] = x[j] + sj[c] * h[j];
          f4[c] = fun(x1, n);
        }
        H[i * n + j] = H[j * n + i] = (f4[0] + f4[1] - f4[2] - f4[3]) / (4 * h[i] * h[j]);
      }
      x1[i] = x[i];
      x1[j] = x[j];
    }
  }
}

AxisGain LargestAxisGain(ObjectiveFunction fun, const double* x, const double* xb, double f, int n,
                         int nknown, const double* known, double screen, double* space) {
  // Below this a fall is rounding: a value of the likelihood carries about
  // 1e-12 of its size in error.
  const double noise = 1e-10 * (std::fabs(f) + 1);
  AxisGain best;
  double* x1 = space;
  VecCopy(x, x1, n);
  for (int i = 0; i < n; i++) {
    const double lower = xb[ptrdiff_t{2} * i], upper = xb[ptrdiff_t{2} * i + 1];
    const double h = 1e-3 * std::fabs(x[i]) + 1e-5;
    for (int side : {1, -1}) {
      if (i < nknown && !(-side * known[i] > screen)) continue;
      const double room = side > 0 ? upper - x[i] : x[i] - lower;
      if (!(room > 1e-12)) continue;
      double step = Min2(h, room);
      x1[i] = x[i] + side * step;
      double fbest = fun(x1, n);
      const double slope = (fbest - f) / (side * step);
      if (!(fbest < f - noise)) {
        x1[i] = x[i];
        continue;
      }
      double to = x1[i];
      while (step < room) {
        step = Min2(2 * step, room);
        x1[i] = x[i] + side * step;
        const double v = fun(x1, n);
        if (!(v < fbest)) break;
        fbest = v;
        to = x1[i];
      }
      x1[i] = x[i];
      if (f - fbest > best.gain) best = AxisGain{i, to, f - fbest, slope};
    }
  }
  return best;
}

void NumericalJacobian(const double* x, double* J, VectorFunction fun, double* space, int n,
                       int m) {
  double* x0 = space;
  double* fm = space + n;
  double* fp = fm + m;
  VecCopy(x, x0, n);
  for (int i = 0; i < n; i++) {
    double e = x[i] != 0 ? 1e-4 * std::fabs(x[i]) : 1e-4;
    x0[i] = x[i] - e;
    fun(x0, fm, n, m);
    x0[i] = x[i] + e;
    fun(x0, fp, n, m);
    x0[i] = x[i];
    for (int k = 0; k < m; k++) J[k * n + i] = (fp[k] - fm[k]) / (2 * e);
  }
}

double bound(int n, const double* x, double* p, double* x1, PointTest testx) {
  int nrejected = 0;
  VecCopy(x, x1, n);
  for (int i = 0; i < n; i++) {
    x1[i] = x[i] + 1e-8 * p[i];
    if (testx(x1, n)) {
      p[i] = 0;
      nrejected++;
    }
    x1[i] = x[i];
  }
  if (nrejected == n) {
    Log(LogLevel::NORMAL, "bound:no move..\n");
    return 0;
  }
  // t shrinks to 0 in about 2600 steps, so a start point that is itself
  // rejected ends the search instead of looping.
  for (double t = 20; t > 0; t *= 0.75) {
    for (int i = 0; i < n; i++) x1[i] = x[i] + t * p[i];
    if (!testx(x1, n)) return t;
  }
  return 0;
}

int ming2(FILE* fout, double* f, ObjectiveFunction fun, double* x, const double* xb, double* space,
          double e, int n) {
  if (n == 0) return 0;
  const bool show = LogOn(LogLevel::VERBOSE);
  const long nn = static_cast<long>(n) * n;
  double* g0 = space;
  double* g = g0 + n;
  double* p = g + n;
  double* x0 = p + n;
  double* y = x0 + n;
  double* s = y + n;
  double* z = s + n;
  double* H = z + n;
  double* tv = H + nn;
  int* xmark = reinterpret_cast<int*>(tv + ptrdiff_t{2} * n);  // BoundMarks
  int* ix = xmark + n;                                         // FreeIndex
  auto lower = [xb](int i) { return xb[ptrdiff_t{2} * i]; };
  auto upper = [xb](int i) { return xb[2 * i + 1]; };

  // Initialisation
  int nfree = 0;
  for (int i = 0; i < n; i++) xmark[i] = 0, ix[i] = i;
  for (int i = 0; i < n; i++) {
    if (x[i] <= lower(i)) {
      x[i] = lower(i), xmark[i] = -1;
    } else if (x[i] >= upper(i)) {
      x[i] = upper(i), xmark[i] = 1;
    } else {
      ix[nfree++] = i;
    }
  }
  if (show && nfree < n && n < 50) {
    Log(LogLevel::VERBOSE, "\n");
    for (int i = 0; i < n; i++) Log(LogLevel::VERBOSE, " %9.6f", x[i]);
    Log(LogLevel::VERBOSE, "\n");
    for (int i = 0; i < n; i++) Log(LogLevel::VERBOSE, " %9.5f", lower(i));
    Log(LogLevel::VERBOSE, "\n");
    for (int i = 0; i < n; i++) Log(LogLevel::VERBOSE, " %9.5f", upper(i));
    Log(LogLevel::VERBOSE, "\n");
    Log(LogLevel::VERBOSE, "warning: ming2, %d paras at boundary.", n - nfree);
  }
  double f0 = *f = fun(x, n);
  VecCopy(x, x0, n);
  minstate.SIZEp = 99;
  double sizep0 = 0;
  if (show) {
    Log(LogLevel::VERBOSE, "\nIterating by ming2\nInitial: fx= %12.6f\nx=", f0);
    for (int i = 0; i < n; i++) Log(LogLevel::VERBOSE, " %8.5f", x[i]);
    Log(LogLevel::VERBOSE, "\n");
  }
  Gradient(n, x0, f0, g0, fun, tv, xmark);
  MatIdentity(H, nfree);
  if (minstate.startScale && minstate.startScaleN == n)
    for (int k = 0; k < nfree; k++) H[k * nfree + k] = minstate.startScale[ix[k]];
  int fail = 0, nsmall = 0;
  bool converged = false;

  for (minstate.iround = 0; minstate.iround < MAX_ROUND; minstate.iround++) {
    const int iround = minstate.iround;
    ShowProgress(iround, f0);
    // 1. trace line
    if (fout) {
      std::fprintf(fout, "\n%3d %7.4f %13.6f  x: ", iround, sizep0, f0);
      for (int i = 0; i < n; i++) std::fprintf(fout, "%8.5f  ", x0[i]);
      FlushFile(fout);
    }
    // 2. direction p = -H g0 over the free variables
    VecZero(p, n);
    for (int k = 0; k < nfree; k++)
      for (int l = 0; l < nfree; l++) p[ix[k]] -= H[k * nfree + l] * g0[ix[l]];
    // A free variable on a bound that the direction takes straight out of
    // the interval leaves no room for any step, and the line search would
    // fail and reset H; then such variables wait for this step.
    auto room = [&](int i) {
      return p[i] > 0 ? (upper(i) - x0[i]) / p[i] : p[i] < 0 ? (lower(i) - x0[i]) / p[i] : 8.0;
    };
    double least = 8;
    for (int i = 0; i < n; i++) least = Min2(room(i), least);
    if (least < 1e-10)
      for (int i = 0; i < n; i++)
        if (room(i) < 1e-10) p[i] = 0;
    // 3.
    sizep0 = minstate.SIZEp;
    minstate.SIZEp = VecNorm(p, n);
    const double SIZEp = minstate.SIZEp;
    // 4. largest step within the bounds
    double amax = 8;
    for (int i = 0; i < n; i++) {
      if (p[i] > 0 && (upper(i) - x0[i]) / p[i] < amax)
        amax = (upper(i) - x0[i]) / p[i];
      else if (p[i] < 0 && (lower(i) - x0[i]) / p[i] < amax)
        amax = (lower(i) - x0[i]) / p[i];
    }
    // 5. trial step
    double h;
    if (iround == 0) {
      h = std::fabs(2 * f0 * 0.01 / VecInnerProduct(g0, p, n));
      h = Min2(h, amax / 2000);
    } else {
      h = VecNorm(s, nfree) / SIZEp;
      h = Max2(h, amax / 500);
    }
    h = Max2(h, 1e-5);
    h = Min2(h, amax / 5);
    // 6.
    *f = f0;
    double alpha = Linesearch2(fun, f, x0, p, h, amax, Min2(e, 0.001), tv, n);
    // 7. line-search failure: x still equals x0 and *f equals f0
    if (alpha <= 0) {
      if (fail) {
        if (minstate.CentralDifferences) break;
        minstate.CentralDifferences = 1;
        MatIdentity(H, nfree);
      } else {
        if (show) Log(LogLevel::VERBOSE, ".. ");
        MatIdentity(H, nfree);
      }
      fail = 1;
    } else {
      // 8.
      fail = 0;
      // A step to the largest one within the bounds can land a rounding
      // beyond a bound; the next largest step would then be negative and
      // every line search fail. The point stays inside.
      for (int i = 0; i < n; i++) x[i] = Min2(Max2(x0[i] + alpha * p[i], lower(i)), upper(i));
      if (iround == 0 || SIZEp < sizep0 || (SIZEp < 0.001 && sizep0 < 0.001))
        nsmall++;
      else
        nsmall = 0;
      if (n == 1 || nsmall >= 2) {
        double w = e > 1e-5 ? 1 : 0.001;
        if (SIZEp < w) {
          double t = VecNorm(x0, n);
          if (t < e) t = 1;
          if (VecDistance(x, x0, n) < t * e) {
            double u = std::fabs(f0);
            if (u < e) u = 1;
            if (std::fabs(*f - f0) < u * e) {
              converged = true;
              break;
            }
          }
        }
      }
    }
    // 9.
    Gradient(n, x, *f, g, fun, tv, xmark);
    // 10. fix the variables that reached a bound with the gradient pointing out
    for (int i = 0; i < n; i++) {
      if (xmark[i] != 0) continue;
      if (std::fabs(x[i] - lower(i)) < 1e-6 && g[i] > 0)
        xmark[i] = -1;
      else if (std::fabs(x[i] - upper(i)) < 1e-6 && g[i] < 0)
        xmark[i] = 1;
      if (xmark[i] == 0) continue;
      int k = 0;
      while (ix[k] != i) k++;
      for (int j = k; j < nfree - 1; j++) ix[j] = ix[j + 1];
      RemoveRowColumn(H, nfree, k);
      nfree--;
    }
    // 11. release at most one variable whose gradient points into the interval
    double w = 0;
    int j = -1;
    for (int i = 0; i < n; i++) {
      if (xmark[i] == -1 && -g[i] > w) {
        j = i, w = -g[i];
      } else if (xmark[i] == 1 && g[i] > w) {
        j = i, w = g[i];
      }
    }
    // with every variable fixed the direction is 0 and any pull inwards counts
    if (j >= 0 && (nfree == 0 || w > 10 * SIZEp / nfree)) {
      AddRowColumn(H, nfree);
      xmark[j] = 0;
      ix[nfree++] = j;
    }
    // 12.
    if (show) Log(LogLevel::VERBOSE, " | %d/%d", n - nfree, n);
    // 13.
    f0 = *f;
    for (int k = 0; k < nfree; k++) {
      int i = ix[k];
      y[k] = g[i] - g0[i];
      s[k] = x[i] - x0[i];
    }
    VecCopy(x, x0, n);
    VecCopy(g, g0, n);
    // 14. BFGS update of the inverse Hessian over the free variables
    double yHy = 0, ys = 0;
    for (int k = 0; k < nfree; k++) {
      z[k] = 0;
      for (int l = 0; l < nfree; l++) z[k] += H[k * nfree + l] * y[l];
    }
    for (int k = 0; k < nfree; k++) yHy += z[k] * y[k], ys += s[k] * y[k];
    if (std::fabs(ys) < 1e-30) {
      MatIdentity(H, nfree);
      fail = 1;
    } else {
      for (int k = 0; k < nfree; k++)
        for (int l = 0; l < nfree; l++)
          H[k * nfree + l] += ((1 + yHy / ys) * s[k] * s[l] - s[k] * z[l] - z[k] * s[l]) / ys;
    }
  }

  *f = fun(x, n);
  EndProgress();
  if (show) Log(LogLevel::VERBOSE, "\n");
  if (!converged) {
    if (fout) std::fprintf(fout, "\ncheck convergence!\n");
    return -1;
  }
  if (nfree == n) {
    for (long i = 0; i < nn; i++) space[i] = H[i];  // forward copy: H lies above its target
    return 1;
  }
  return 0;
}
