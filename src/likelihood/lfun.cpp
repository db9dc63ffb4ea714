// The likelihood functions and the site-rate models.
#include "likelihood/lfun.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/models.h"
#include "likelihood/parameters.h"
#include "numerics/distributions.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/interrupt.h"
#include "util/store.h"
#include "util/vecmat.h"

ObjectiveFunction lnLFunction = lfun;

namespace {

// pi-weighted sum of the root vector for pattern h.
inline double RootSum(const double* v, int h) {
  const double* o = v + 4 * static_cast<size_t>(h);
  return com.pi[0] * o[0] + com.pi[1] * o[1] + com.pi[2] * o[2] + com.pi[3] * o[3];
}

// Whether the tree evaluation asks for the lines of the patterns in "lnf".
bool WritingPatternLines() { return likrec.flnf != nullptr; }

// The line of pattern h in "lnf", while the tree evaluation asks for it.
void PatternLine(int h, double lnlh) {
  if (!WritingPatternLines()) return;
  const double p = std::exp(lnlh);
  fprintf(likrec.flnf, "\n%6d %6.0f %16.10f %16.12f %12.4f  ", h + 1,
          com.fpatt[static_cast<size_t>(h)], lnlh, p, com.ls * p);
  PrintPatternChars(likrec.flnf, h);
}

// The characters of pattern h and a line break, ending a warning.
void ReportPattern(int h) {
  PrintPatternChars(stdout, h);
  printf("\n");
}

void PrintPoint(const double* x, int np) { MatPrint(stdout, x, 1, np > 0 ? np : 0); }

// Per-pattern values of a pass, filled block by block on the threads and
// read afterwards in pattern order.
std::vector<double> patternLnL;
std::vector<char> patternBad;

double* PatternLnL() {
  patternLnL.resize(static_cast<size_t>(com.npatt));
  return patternLnL.data();
}
char* PatternBad() {
  patternBad.assign(static_cast<size_t>(com.npatt), 0);
  return patternBad.data();
}

// -lnL of a pass, summed in the fixed order of PatternTotals (the same
// double for every thread count).
PatternTotals<1> totals;

// *lnL = the total of the terms sum(h, acc) over the patterns: from the
// blocks of the pass when they took the sums already (inBlocks), else in a
// loop of its own.
template <class F>
void SumPatterns(bool inBlocks, F sum, double* lnL) {
  if (!inBlocks) {
    totals.Reset(com.npatt);
    ForPatternBlocks(0, com.npatt, 1, [&](int h0, int h1) { totals.AddBlock(h0, h1, sum); });
  }
  totals.Total(lnL);
}

}  // namespace

const std::vector<double>& PatternLogLikelihoods() { return patternLnL; }

void ChooseLnLFunction() {
  if (com.alpha == 0 && com.nparK == 0)
    lnLFunction = lfun;
  else if ((com.alpha > 0 && com.rho == 0) || com.nparK == 1 || com.nparK == 2)
    lnLFunction = lfundG;
  else
    lnLFunction = lfunAutodGamma;
}

double lfun(double* x, int np) {
  likrec.nevaluation++;
  CheckInterrupt();
  SetPar(x);
  double lnL = 0;
  int reported = 0;
  double* lnl = PatternLnL();
  char* bad = PatternBad();
  // The sums of the patterns in the blocks of one gene (its blocks start on
  // a chunk of the sums only with one gene; else the sums are taken after
  // the genes).
  std::atomic<int> nbad{0};
  const bool fused = com.ngene == 1;
  totals.Reset(com.npatt);
  auto sum = [&](int h, double* acc) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    if (w != 0) acc[0] -= w * lnl[h];
  };
  for (int ig = 0; ig < com.ngene; ig++) {
    if (com.Mgene > 1) SetGenePar(ig, 1, 1, 0, x);
    NodeConditionals(tree.root, ig, x);
    const double* v = nodes[tree.root].conP;
    ForPatternBlocks(com.genePatt[ig], com.genePatt[ig + 1], 8, [&](int h0, int h1) {
      for (int h = h0; h < h1; h++) {
        if (com.fpatt[static_cast<size_t>(h)] == 0) continue;
        const double fh = RootSum(v, h);
        if (fh <= 0) {
          bad[h] = 1;
          nbad++;
          continue;
        }
        lnl[h] = std::log(fh);
        if (cond.nscale > 0) lnl[h] += PatternScaleSum(h);
      }
      if (fused) totals.AddBlock(h0, h1, sum);
    });
    for (int h = com.genePatt[ig]; h < com.genePatt[ig + 1] && nbad > 0; h++) {
      const double w = com.fpatt[static_cast<size_t>(h)];
      if (w == 0) continue;
      if (bad[h]) {
        double fh = RootSum(v, h);
        if (fh < -1e-5 && noisy > 0) {
          printf("\nfh = %.6f negative\n", fh);
          FatalError("negative likelihood at site pattern " + std::to_string(h + 1) +
                     ": the model parameters give no valid transition probabilities");
        }
        if (!reported++) {
          PrintPoint(x, np);
          printf("lfun: h=%4d  fh=%9.6e\nData: ", h + 1, fh);
          ReportPattern(h);
        }
        fh = 1e-80;
        lnl[h] = std::log(fh);
        if (cond.nscale > 0) lnl[h] += PatternScaleSum(h);
      }
    }
  }
  SumPatterns(fused && nbad == 0, sum, &lnL);
  if (WritingPatternLines())
    for (int h = 0; h < com.npatt; h++)
      if (com.fpatt[static_cast<size_t>(h)] != 0) PatternLine(h, lnl[h]);
  return lnL;
}

void fx_r(double* x, int np) {
  SetPar(x);
  const int K = com.ncatG;
  for (int ig = 0; ig < com.ngene; ig++) {
    if (com.Mgene > 1 || com.nalpha > 1)
      SetGenePar(ig, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, x);
    // With vectors per category every node is done for all categories at
    // once (a tip at the root keeps to one category at a time).
    const bool allCats = cond.conPPerCat && K > 1 && tree.root >= com.ns;
    if (allCats) NodeConditionalsCats(tree.root, ig, x);
    for (int r = 0; r < K; r++) {
      if (r > 0 && cond.conPPerCat) ShiftCategoryBlocks(1);
      ratecat.currentCatRate = ratecat.catRate[r];
      if (!allCats) NodeConditionals(tree.root, ig, x);
      const double* v = nodes[tree.root].conP;
      double* fk = ratecat.fhK.data() + static_cast<size_t>(r) * com.npatt;
      char* bad = PatternBad();
      std::atomic<int> nbad{0};
      const int g0 = com.genePatt[ig], g1 = com.genePatt[ig + 1];
      ForPatternBlocks(g0, g1, 8, [&](int h0, int h1) {
        for (int h = h0; h < h1; h++) {
          if (com.fpatt[static_cast<size_t>(h)] == 0) continue;
          const double fh = RootSum(v, h);
          if (fh <= 0) {
            bad[h] = 1;
            nbad++;
          } else {
            fk[h] = cond.nscale == 0 ? fh : std::log(fh) + PatternScaleSum(h);
          }
        }
      });
      for (int h = g0; h < g1 && nbad > 0; h++) {
        if (!bad[h]) continue;
        const double fh = RootSum(v, h);
        if (fh < -1e-10) {
          PrintPoint(x, np);
          printf("\nfx_r: h = %d  r = %d fhK = %.5e ", h + 1, r + 1, fh);
          printf("Data: ");
          ReportPattern(h);
        }
        fk[h] = cond.nscale == 0 ? 1e-300 : std::log(1e-300) + PatternScaleSum(h);
      }
    }
    if (cond.conPPerCat && K > 1) ShiftCategoryBlocks(-(K - 1));
  }
  // Back to the plain rate, so that a later single-rate evaluation does not
  // scale every branch by the last category's rate.
  ratecat.currentCatRate = 1.0;
}

double lfundG(double* x, int np) {
  likrec.nevaluation++;
  CheckInterrupt();
  fx_r(x, np);
  const int K = com.ncatG, n = com.npatt;
  const double* fhK = ratecat.fhK.data();
  double* lnl = PatternLnL();
  char* bad = PatternBad();
  std::atomic<int> nbad{0};
  // With scaling, patterns of weight 0 add their 0 x l_h too.
  auto sum = [&](int h, double* acc) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    if (cond.nscale > 0 || w != 0) acc[0] -= w * lnl[h];
  };
  totals.Reset(n);
  // Per pattern, on the threads: the log-likelihood, or a mark where the
  // categories' sum is not positive (reported below), and their sum.
  ForPatternBlocks(0, n, 8.0 * (K + 1), [&](int h0, int h1) {
    for (int h = h0; h < h1; h++) {
      if (cond.nscale == 0) {
        if (com.fpatt[static_cast<size_t>(h)] == 0) continue;
        double fh = 0;
        for (int r = 0; r < K; r++) fh += ratecat.catFreq[r] * fhK[static_cast<size_t>(r) * n + h];
        if (fh <= 0) {
          bad[h] = 1;
          nbad++;
        } else {
          lnl[h] = std::log(fh);
        }
      } else {
        double m = fhK[h];
        for (int r = 1; r < K; r++) m = std::max(m, fhK[static_cast<size_t>(r) * n + h]);
        double s = 0;
        for (int r = 0; r < K; r++)
          s += ratecat.catFreq[r] * std::exp(fhK[static_cast<size_t>(r) * n + h] - m);
        lnl[h] = m + std::log(s);
      }
    }
    totals.AddBlock(h0, h1, sum);
  });
  int reported = 0;
  for (int h = 0; h < n && nbad > 0; h++) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    if (cond.nscale == 0 && w == 0) continue;
    if (bad[h]) {
      double fh = 0;
      for (int r = 0; r < K; r++) fh += ratecat.catFreq[r] * fhK[static_cast<size_t>(r) * n + h];
      if (!reported++) {
        PrintPoint(x, np);
        printf("\nlfundG: h=%4d  fhK=%9.6e\ndata: ", h + 1, fh);
        ReportPattern(h);
      }
      fh = 1e-300;
      lnl[h] = std::log(fh);
    }
  }
  double lnL = 0;
  SumPatterns(nbad == 0, sum, &lnL);
  if (WritingPatternLines())
    for (int h = 0; h < n; h++)
      if (com.fpatt[static_cast<size_t>(h)] != 0) PatternLine(h, lnl[h]);
  return lnL;
}

double lfunAutodGamma(double* x, int np) {
  likrec.nevaluation++;
  CheckInterrupt();
  if (com.pose.size() < static_cast<size_t>(com.ls))
    FatalError("the auto-discrete-gamma model needs the sites in order (no pattern input)");
  fx_r(x, np);
  const int K = com.ncatG, n = com.npatt;
  double* fhK = ratecat.fhK.data();
  double lnL = 0;
  if (cond.nscale > 0) {
    for (int h = 0; h < n; h++) {
      const double m = fhK[h];
      lnL -= com.fpatt[static_cast<size_t>(h)] * m;
      fhK[h] = 1;
      for (int r = 1; r < K; r++)
        fhK[static_cast<size_t>(r) * n + h] = std::exp(fhK[static_cast<size_t>(r) * n + h] - m);
    }
  }
  double f[NCATG], g[NCATG];
  int reported = 0;
  for (int i = 0; i < com.ls; i++) {
    const int h = com.pose[static_cast<size_t>(i)];
    if (i == 0) {
      for (int r = 0; r < K; r++) f[r] = fhK[static_cast<size_t>(r) * n + h];
    } else {
      for (int r = 0; r < K; r++) {
        double s = 0;
        for (int j = 0; j < K; j++) s += ratecat.catTrans[r * K + j] * f[j];
        g[r] = fhK[static_cast<size_t>(r) * n + h] * s;
      }
      for (int r = 0; r < K; r++) f[r] = g[r];
    }
    double s = 0;
    for (int r = 0; r < K; r++) s += f[r];
    if (s < 1e-90) {
      if (!reported++) {
        printf("h,fh%6d %12.4e\n", i + 1, s);
        ReportPattern(h);
      }
      s = 1e-300;
    }
    for (int r = 0; r < K; r++) f[r] /= s;
    lnL -= std::log(s);
  }
  double s = 0;
  for (int r = 0; r < K; r++) s += ratecat.catFreq[r] * f[r];
  lnL -= std::log(s);
  return lnL;
}
