#include "treetests/au.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "numerics/distributions.h"
#include "util/progress.h"
#include "util/store.h"

namespace {

// r = n'/n of the ten scales; the middle one (index 5) is the sample itself.
constexpr double SCALES[AU_NSCALE] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
constexpr int SCALE1 = 5;

// Two replicate values closer than this are a tie (as in the RELL bootstrap).
constexpr double TIE = 1e-5;

// The statistics of all trees and scales are kept at once: at most this many
// doubles (512 MB); more trees get fewer replicates.
constexpr size_t MAX_STATS = size_t(1) << 26;

// Steps of the threshold, and when the p value has settled or moved too far.
constexpr int MAX_STEPS = 30;
constexpr double SETTLED = 0.01;
constexpr double WRONG_WAY = 0.05;

struct Fit {
  bool ok = false;
  double d = 0, c = 0, rss = 0;
};

// Weighted least squares of z_k = d sqrt(r_k) + c / sqrt(r_k) on the scales
// with 0 < BP_k < 1; at least two are needed.
Fit FitScales(const double bp[AU_NSCALE], int nr) {
  double z[AU_NSCALE], w[AU_NSCALE];
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
  int n = 0;
  for (int k = 0; k < AU_NSCALE; k++) {
    w[k] = 0;
    z[k] = 0;
    if (bp[k] <= 0 || bp[k] >= 1) continue;
    z[k] = -NormalQuantile(bp[k]);
    // var(z_k) = BP (1 - BP) / (nr phi(z_k)^2), the delta method on the binomial
    double phi = std::exp(-z[k] * z[k] / 2) / std::sqrt(2 * M_PI);
    w[k] = nr * phi * phi / (bp[k] * (1 - bp[k]));
    double s = std::sqrt(SCALES[k]), u = 1 / s;
    a11 += w[k] * s * s;
    a12 += w[k] * s * u;
    a22 += w[k] * u * u;
    b1 += w[k] * s * z[k];
    b2 += w[k] * u * z[k];
    n++;
  }
  Fit f;
  double det = a11 * a22 - a12 * a12;
  if (n < 2 || !(std::fabs(det) > 1e-12 * a11 * a22)) return f;
  f.ok = true;
  f.d = (a22 * b1 - a12 * b2) / det;
  f.c = (a11 * b2 - a12 * b1) / det;
  for (int k = 0; k < AU_NSCALE; k++) {
    double s = std::sqrt(SCALES[k]);
    double e = z[k] - f.d * s - f.c / s;
    f.rss += w[k] * e * e;
  }
  return f;
}

// The fraction of the sorted values stat[0 .. nr-1] at or below x (with the
// tie tolerance).
double AtOrBelow(const double* stat, int nr, double x) {
  return static_cast<double>(std::upper_bound(stat, stat + nr, x + TIE) - stat) / nr;
}

// stat[k * nr + b]: the sorted statistics of one tree at every scale.
AUTree AUOfTree(const double* stat, int nr) {
  double bp[AU_NSCALE];
  auto fitAt = [&](double x) {
    for (int k = 0; k < AU_NSCALE; k++)
      bp[k] = AtOrBelow(stat + k * static_cast<size_t>(nr), nr, x);
    return FitScales(bp, nr);
  };
  AUTree t;
  double x = stat[SCALE1 * static_cast<size_t>(nr) + nr / 2];
  Fit kept;
  double xKept = 0;
  for (int step = 0; step < MAX_STEPS; step++, x /= 2) {
    Fit f = fitAt(x);
    if (!f.ok) break;
    if (kept.ok) {
      double dz = (f.d - f.c) - (kept.d - kept.c);
      // A smaller region (x nearer 0 from above) is further away: z grows.
      if (dz * (x - xKept) > 0 && std::fabs(dz) > WRONG_WAY) break;
      if (std::fabs(dz) < SETTLED) {
        kept = f;
        break;
      }
    }
    kept = f;
    xKept = x;
  }
  if (kept.ok) {
    t.fitted = true;
    t.d = kept.d;
    t.c = kept.c;
    t.rss = kept.rss;
    t.pAU = NormalCDF(kept.c - kept.d);
  } else {
    t.pAU = AtOrBelow(stat + SCALE1 * static_cast<size_t>(nr), nr, 0);
  }
  return t;
}

}  // namespace

int AUReplicates(int ntree, int nr) {
  size_t per = static_cast<size_t>(std::max(ntree, 1)) * AU_NSCALE;
  size_t want = 2 * static_cast<size_t>(std::max(nr, 1));
  return static_cast<int>(std::max<size_t>(std::min<size_t>(want, MAX_STATS / per), 100));
}

std::vector<AUTree> AUTest(const double* lnf, int ntree, int npatt, const SiteList& sites, int nr) {
  const size_t nt = static_cast<size_t>(ntree), np = static_cast<size_t>(npatt);
  const size_t row = static_cast<size_t>(nr);
  std::vector<double> stat;
  AssignOrFail(stat, nt * AU_NSCALE * row, "oom in AU test");
  std::vector<int> counts(np);
  std::vector<double> acc(nt);
  // The values pattern by pattern, so that a pattern's sum over the trees
  // reads one run of memory.
  std::vector<double> byPattern;
  AssignOrFail(byPattern, np * nt, "oom in AU test");
  for (size_t t = 0; t < nt; t++)
    for (size_t h = 0; h < np; h++) byPattern[h * nt + t] = lnf[t * np + h];
  for (int k = 0; k < AU_NSCALE; k++) {
    const double r = SCALES[k];
    for (int b = 0; b < nr; b++) {
      if (b % 1000 == 0) {
        ShowStatus("AU test: scale " + std::to_string(k + 1) + " of " + std::to_string(AU_NSCALE) +
                   ", replicate " + std::to_string(b + 1) + " of " + std::to_string(nr));
      }
      DrawReplicate(sites, r, counts);
      std::fill(acc.begin(), acc.end(), 0.0);
      for (size_t h = 0; h < np; h++) {
        if (counts[h] == 0) continue;
        const double* v = byPattern.data() + h * nt;
        for (size_t t = 0; t < nt; t++) acc[t] += counts[h] * v[t];
      }
      // The best and the second best value; T of the best tree is the
      // second best minus it, of every other tree the best minus its own.
      double max1 = -std::numeric_limits<double>::infinity(), max2 = max1;
      size_t at = 0;
      for (size_t t = 0; t < nt; t++) {
        double v = acc[t] / r;
        if (v > max1) {
          max2 = max1;
          max1 = v;
          at = t;
        } else if (v > max2) {
          max2 = v;
        }
      }
      for (size_t t = 0; t < nt; t++) {
        double v = acc[t] / r, st = (t == at ? max2 : max1) - v;
        // Values that are not numbers (a file's "nan", two trees at -inf)
        // make a tree never the best, and keep the sort an ordering.
        stat[(t * AU_NSCALE + k) * row + b] = std::isnan(st) ? HUGE_VAL : st;
      }
    }
  }
  std::vector<AUTree> out(nt);
  for (size_t t = 0; t < nt; t++) {
    double* s = stat.data() + t * AU_NSCALE * row;
    for (int k = 0; k < AU_NSCALE; k++) std::sort(s + k * row, s + (k + 1) * row);
    out[t] = AUOfTree(s, nr);
  }
  return out;
}

std::vector<double> ExpectedLikelihoodWeights(const double* lnLb, int ntree, int nr) {
  const size_t nt = static_cast<size_t>(ntree), row = static_cast<size_t>(nr);
  std::vector<double> elw(nt, 0.0), e(nt);
  for (size_t r = 0; r < row; r++) {
    double m = -HUGE_VAL;
    for (size_t t = 0; t < nt; t++) m = std::max(m, lnLb[t * row + r]);
    double sum = 0;
    for (size_t t = 0; t < nt; t++) {
      e[t] = std::exp(lnLb[t * row + r] - m);
      if (std::isnan(e[t])) e[t] = 0;
      sum += e[t];
    }
    // No tree with a finite value: equal shares.
    for (size_t t = 0; t < nt; t++) elw[t] += (sum > 0 ? e[t] / sum : 1.0 / nt) / nr;
  }
  return elw;
}
