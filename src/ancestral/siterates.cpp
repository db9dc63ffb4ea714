// Rates for sites: the posterior mean rate and the most probable rate
// category of every site under the fitted site-rate model.
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/text.h"
#include "util/vecmat.h"

namespace {

// One row of the table of rates for sites: listing unit u (0-based) of
// pattern h, its posterior mean rate and best category (from 1).
void TableRow(int u, int h, double rate, int category) {
  // Rows go to the newest kept fit, so that fit must be in the list before the first row; while
  // the list is empty nothing is kept.
  if (ancKept.keep && !ancKept.fits.empty()) {
    ancKept.fits.back().rate.push_back(rate);
    ancKept.fits.back().category.push_back(category);
  }
  if (anctab.rates)
    fprintf(anctab.rates, "%d\t%d\t%d\t%d\t%.6f\t%d\n", anctab.dataset, anctab.tree, u + 1, h + 1,
            rate, category);
}

}  // namespace

// Takes the per-category likelihoods from fx_r, weights them by the category frequencies into a
// posterior for each site or pattern, and writes the mean rate and best category. L gathers minus
// the log-likelihood along the way, so lnL is printed as -L.
void lfunRates(FILE* frate, double* x, int np) {
  // 1-3. Heading and the category table.
  if (noisy > 0) printf("\nEstimated rates for sites go into file %s\n", "rates");
  // Comes before WriteTreeP, since SetPar is what moves the branch lengths from x into the tree.
  SetPar(x);
  FILE* f = frate;
  const int K = com.ncatG, n = com.npatt;
  fprintf(f, "\nEstimated rates for sites from %s.\n", "TAVORN");
  WriteTreeP(f, 1, PrBranch);
  fprintf(f, "\n");
  fprintf(f, "\nFrequencies and rates for categories (K=%d)", K);
  fprintf(f, "\nrate:");
  for (int r = 0; r < K; r++) fprintf(f, " %8.5f", ratecat.catRate[r]);
  fprintf(f, "\nfreq:");
  for (int r = 0; r < K; r++) fprintf(f, " %8.5f", ratecat.catFreq[r]);
  fprintf(f, "\n");
  if (com.rho != 0) {
    fprintf(f, "\nTransition prob matrix over sites");
    MatPrintWidth(f, ratecat.catTrans, K, K, 8, 4);
  }
  // 4-6. Per-category site likelihoods, relative to the best category
  // with scaling.
  std::vector<double> fhsite;
  try {
    fhsite.assign(static_cast<size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("oom fhsite");
  }
  fx_r(x, np);
  double* fhK = ratecat.fhK.data();
  auto F = [&](int r, int h) -> double& { return fhK[static_cast<size_t>(r) * n + h]; };
  double L = 0;
  // With scaling, F holds log-likelihoods. Subtracting the pattern's largest before exp leaves the
  // best category at 1, so the values cannot all underflow; L takes back the removed part times
  // the pattern's weight. Logs of -1000 and -1002 become 1 and about 0.135, and a weight of 3 adds
  // 3000 to L.
  if (cond.nscale > 0) {
    for (int h = 0; h < n; h++) {
      int m = 0;
      for (int r = 1; r < K; r++)
        if (F(r, h) > F(m, h)) m = r;
      const double top = F(m, h);
      L -= com.fpatt[static_cast<size_t>(h)] * top;
      for (int r = 0; r < K; r++) F(r, h) = std::exp(F(r, h) - top);
    }
  }
  for (int h = 0; h < n; h++)
    for (int r = 0; r < K; r++) fhsite[static_cast<size_t>(h)] += ratecat.catFreq[r] * F(r, h);

  const int nunit = com.readpattern ? com.npatt : com.ls;
  auto Pattern = [](int u) { return com.readpattern ? u : com.pose[static_cast<size_t>(u)]; };
  double mean = 0, var = 0;
  if (com.rho != 0) {
    // 7. Correlated rates: filtered forward along the alignment.
    fprintf(f, "\nSite Freq  Data  Rates\n\n");
    // Fixed at NCATG entries, so K must not exceed NCATG.
    double fw[NCATG], g[NCATG];
    for (int u = 0; u < nunit; u++) {
      const int h = Pattern(u);
      if (u == 0) {
        for (int r = 0; r < K; r++) fw[r] = F(r, h);
      } else {
        for (int r = 0; r < K; r++) {
          double s = 0;
          // fw[k] is the scaled likelihood of the sites so far given category k at the previous
          // site; catFreq stays out of it until a posterior is formed.
          for (int k = 0; k < K; k++) s += ratecat.catTrans[r * K + k] * fw[k];
          g[r] = F(r, h) * s;
        }
        for (int r = 0; r < K; r++) fw[r] = g[r];
      }
      double s = 0;
      for (int r = 0; r < K; r++) s += fw[r];
      // Rescaling to sum 1 stops underflow along a long alignment; log(s) goes into L so that no
      // factor is lost.
      for (int r = 0; r < K; r++) fw[r] /= s;
      L -= std::log(s);
      int best = 0;
      double num = 0, den = 0;
      for (int r = 0; r < K; r++) {
        if (fw[r] > fw[best]) best = r;
        num += ratecat.catRate[r] * ratecat.catFreq[r] * fw[r];
        den += ratecat.catFreq[r] * fw[r];
      }
      const double rate = num / den;
      mean += rate / com.ls;
      var += rate * rate / com.ls;
      fprintf(f, "%4d %5.0f  ", u + 1, com.fpatt[static_cast<size_t>(h)]);
      PrintPatternChars(f, h);
      fprintf(f, " %8.3f%6.0f\n", rate, best + 1.0);
      TableRow(u, h, rate, best + 1);
    }
    var -= mean * mean;
    double s = 0;
    // Closes the recursion: the last site's categories are weighted by their frequencies, giving
    // the one factor of the likelihood not yet in L.
    for (int r = 0; r < K; r++) s += ratecat.catFreq[r] * fw[r];
    L -= std::log(s);
  } else {
    // 8. Independent sites.
    const char* word = com.readpattern ? "pattern" : "site";
    // Has to run before the pattern loop below, which overwrites rows 0 and 1 of F.
    if (com.verbose > 1) {
      fprintf(f, "\nPosterior probabilities for site classes, by %s\n\n", word);
      for (int u = 0; u < nunit; u++) {
        const int h = Pattern(u);
        fprintf(f, " %5d  ", u + 1);
        for (int r = 0; r < K; r++)
          fprintf(f, " %9.4f", ratecat.catFreq[r] * F(r, h) / fhsite[static_cast<size_t>(h)]);
        fprintf(f, "\n");
      }
    }
    fprintf(f, "\n%7s  Freq   Data    Rate (posterior mean & category)\n\n",
            com.readpattern ? "Pattern" : "Site");
    for (int h = 0; h < n; h++) {
      const double fs = fhsite[static_cast<size_t>(h)], w = com.fpatt[static_cast<size_t>(h)];
      double num = 0;
      int best = 0;
      for (int r = 0; r < K; r++) {
        num += ratecat.catRate[r] * ratecat.catFreq[r] * F(r, h);
        if (ratecat.catFreq[r] * F(r, h) > ratecat.catFreq[best] * F(best, h)) best = r;
      }
      const double rate = num / fs;
      // A pattern of zero weight is skipped, as log(0) * 0 would turn L into NaN.
      if (w != 0) L -= std::log(fs) * w;
      // The category likelihoods of h are finished with, so rows 0 and 1 are reused for its rate
      // and category; with K = 1 there is no row 1, and the category is 1.
      F(0, h) = rate;
      if (K > 1) F(1, h) = best + 1;
      mean += w * rate / com.ls;
      var += w * rate * rate / com.ls;
    }
    var -= mean * mean;
    for (int u = 0; u < nunit; u++) {
      const int h = Pattern(u);
      fprintf(f, "%7d %5.0f  ", u + 1, com.fpatt[static_cast<size_t>(h)]);
      PrintPatternChars(f, h);
      fprintf(f, " %8.3f%6.0f\n", F(0, h), K > 1 ? F(1, h) : 1.0);
      TableRow(u, h, F(0, h), K > 1 ? static_cast<int>(F(1, h)) : 1);
    }
  }
  // 9-10. The log-likelihood again, and the summary.
  if (noisy > 0) printf("lnL =%s\n", FixedColumn(-L, 14, 6).c_str());
  fprintf(f, "\nlnL =%s\n", FixedColumn(-L, 14, 6).c_str());
  if (com.ngene == 1) {
    fprintf(f, "\nmean(r^)=%9.4f  var(r^)=%9.4f", mean, var);
    // A gamma rate with mean 1 has variance 1/alpha, so this is the ratio of the standard
    // deviations of r^ and r: alpha 0.5 and var 0.5 give 0.5.
    fprintf(f, "\nAccuracy of rate prediction: corr(r^,r) =%9.4f\n", std::sqrt(com.alpha * var));
  }
}
