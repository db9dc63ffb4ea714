#include "treetests/rell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/com.h"
#include "likelihood/summary.h"
#include "numerics/distributions.h"
#include "treetests/au.h"
#include "treetests/resample.h"
#include "util/error.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/store.h"
#include "util/timer.h"

namespace {

// Replicates of the RELL bootstrap; large alignments get fewer.
constexpr int NREPLICATES = 10000;
constexpr int NREPLICATES_LARGE = 500;
constexpr int LARGE_LS = 100000;

// Two replicate log-likelihoods closer than this are a tie.
constexpr double TIE = 1e-5;
// A standard error below this leaves the P values undefined.
constexpr double SMALL_SE = 1e-6;

// Longest number the site-likelihood file holds; a longer word is not a number.
constexpr size_t MAXWORD = 64;

// Reads the next word of the file (after white space) into word. False at the
// end of the file or for a word too long to be a number.
bool ReadWord(FILE* f, std::string& word) {
  word.clear();
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  for (; c != EOF && !isspace(c); c = getc(f)) {
    if (word.size() == MAXWORD) return false;
    word.push_back(static_cast<char>(c));
  }
  if (c != EOF) ungetc(c, f);
  return !word.empty();
}

bool ReadInt(FILE* f, int& value) {
  std::string word;
  if (!ReadWord(f, word)) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(word.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool ReadReal(FILE* f, double& value) {
  std::string word;
  if (!ReadWord(f, word)) return false;
  char* end = nullptr;
  value = strtod(word.c_str(), &end);
  return *end == '\0';
}

// Skips the rest of the current line, whatever its length.
void SkipLine(FILE* f) {
  int c;
  while ((c = getc(f)) != EOF && c != '\n') {
  }
}

// Reads tree t's per-pattern values into lnf (npatt entries). Prints the
// message and returns false when a number is out of order or missing.
// Patterns of weight 0 have no line in the file (the likelihood skips them);
// their value is 0.
bool ReadTreeValues(FILE* flnf, int t, int npatt, double* lnf) {
  int number = 0;
  if (!ReadInt(flnf, number) || number != t + 1) {
    printf("\nerr: lnf, reading tree %d.", t + 1);
    return false;
  }
  for (int h = 0; h < npatt; h++) {
    double weight = 0;
    if (com.fpatt[h] == 0) {
      lnf[h] = 0;
      continue;
    }
    if (!ReadInt(flnf, number) || number != h + 1 || !ReadReal(flnf, weight) ||
        !ReadReal(flnf, lnf[h])) {
      printf("\nlnf, patt %d.", h + 1);
      return false;
    }
    SkipLine(flnf);
  }
  return true;
}

// Copies tree t's per-pattern values from values (ntree x npatt, tree by
// tree) into lnf; a pattern that has none (the rate model gives no value per
// pattern: values is short) gets the message of a missing line.
bool CopyTreeValues(const std::vector<double>& values, int t, int npatt, double* lnf) {
  const size_t from = static_cast<size_t>(t) * static_cast<size_t>(npatt);
  if (values.size() < from + static_cast<size_t>(npatt)) {
    int h = 0;
    while (h < npatt - 1 && com.fpatt[h] == 0) h++;
    printf("\nlnf, patt %d.", h + 1);
    return false;
  }
  std::copy(values.begin() + static_cast<long>(from),
            values.begin() + static_cast<long>(from) + npatt, lnf);
  return true;
}

// The comparison of the trees, their values read from flnf (its head checked
// first) or, with flnf null, copied from values.
int CompareTrees(FILE* flnf, const std::vector<double>* values, FILE* fout, int ntree) {
  if (ntree < 1) return -1;
  const int npatt = com.npatt, ls = com.ls;
  const int nr = ls < LARGE_LS ? NREPLICATES : NREPLICATES_LARGE;
  char timestr[32];

  // 1. Heading.
  FlushFile(fout);
  const char* title = "\nTree comparisons (Kishino & Hasegawa 1989; Shimodaira & Hasegawa 1999)";
  printf("%s", title);
  fprintf(fout, "%s\n", title);
  fprintf(fout, "Number of replicates: %d\n", nr);

  // 2. The head must describe these trees and these data.
  int ntree0 = 0, ls0 = 0, npatt0 = 0;
  if (values == nullptr) {
    if (flnf == nullptr || !ReadInt(flnf, ntree0) || (ntree0 != -1 && ntree0 != ntree)) {
      FatalError("rell: input data file strange.  Check.");
    }
    if (!ReadInt(flnf, ls0) || !ReadInt(flnf, npatt0) || ls0 != ls || npatt0 != npatt) {
      FatalError("rell: input data file incorrect.");
    }
  }

  // 3. Working arrays in the scratch space: lnf[t][h], lnLb[t][r], then
  // lnL, pRELL, pSH, SE (ntree each) and one spare row.
  const size_t nt = static_cast<size_t>(ntree);
  const size_t need = nt * (static_cast<size_t>(npatt) + nr + 5) * sizeof(double);
  if (com.sspace < need) {
    if (noisy) printf("resetting space to %zu bytes in rell.\n", need);
    com.sspace = need;
  }
  if (com.space.size() < com.sspace) AssignOrFail(com.space, com.sspace, "oom space");
  double* lnf = reinterpret_cast<double*>(com.space.data());
  double* lnLb = lnf + nt * npatt;
  double* lnL = lnLb + nt * nr;
  double* pRELL = lnL + nt;
  double* pSH = pRELL + nt;
  double* SE = pSH + nt;

  std::vector<int> counts;
  AssignOrFail(counts, static_cast<size_t>(npatt), "oom fpattB in rell.");
  SiteList sites = MakeSiteList();

  // 4. Per-pattern values and lnL of every tree; the first of equal trees is best.
  int b = 0;
  for (int t = 0; t < ntree; t++) {
    if (ScreenIsTerminal() || t == ntree - 1) printf("\r\tReading lnf for tree # %d", t + 1);
    double* lt = lnf + t * static_cast<size_t>(npatt);
    if (!(values ? CopyTreeValues(*values, t, npatt, lt) : ReadTreeValues(flnf, t, npatt, lt)))
      return -1;
    lnL[t] = 0;
    for (int h = 0; h < npatt; h++) lnL[t] += com.fpatt[h] * lt[h];
    if (t > 0 && lnL[t] > lnL[b]) b = t;
  }
  printf(", done.\n");

  // 5. Sitewise standard errors of the differences from the best tree.
  printf("\r\tCalculating SEs by sitewise comparison");
  const double* lb = lnf + b * static_cast<size_t>(npatt);
  for (int t = 0; t < ntree; t++) {
    SE[t] = 0;
    if (t == b) continue;
    const double* lt = lnf + t * static_cast<size_t>(npatt);
    double m = (lnL[t] - lnL[b]) / ls, s = 0;
    for (int h = 0; h < npatt; h++) {
      double d = lt[h] - lb[h] - m;
      s += com.fpatt[h] * d * d;
    }
    SE[t] = std::sqrt(s);
  }
  printf(", %s\n", ElapsedTime(timestr));

  // 6. RELL bootstrap: every gene keeps its number of sites in each replicate.
  BeginProgressStep();
  std::fill(pRELL, pRELL + nt, 0.0);
  std::fill(pSH, pSH + nt, 0.0);
  std::fill(lnLb, lnLb + nt * nr, 0.0);
  std::vector<double> acc(nt);
  std::vector<int> best(nt);
  for (int r = 0; r < nr; r++) {
    DrawReplicate(sites, 1, counts);
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int h = 0; h < npatt; h++) {
      if (counts[h] == 0) continue;
      for (int t = 0; t < ntree; t++) acc[t] += counts[h] * lnf[t * static_cast<size_t>(npatt) + h];
    }
    for (int t = 0; t < ntree; t++) lnLb[t * static_cast<size_t>(nr) + r] = acc[t];

    int k = 1;
    double v = acc[0];
    best[0] = 0;
    for (int t = 1; t < ntree; t++) {
      if (std::fabs(acc[t] - v) < TIE) {
        best[k++] = t;
      } else if (acc[t] > v) {
        best[0] = t;
        k = 1;
        v = acc[t];
      }
    }
    for (int i = 0; i < k; i++) pRELL[best[i]] += 1.0 / (k * static_cast<double>(nr));

    // Into a file or a pipe the counter is written once, at the end; the
    // progress line on standard error (a terminal) counts instead.
    if (nr > 100 && (r + 1) % (nr / 100) == 0 && (ScreenIsTerminal() || r + 1 == nr)) {
      printf("\r\tRELL Bootstrapping.. replicate: %6d / %d %s", r + 1, nr, ElapsedTime(timestr));
    }
    if (!ScreenIsTerminal())
      ShowStatus("RELL replicate " + std::to_string(r + 1) + " of " + std::to_string(nr));
  }

  // 7.
  double sum = 0;
  for (int t = 0; t < ntree; t++) sum += pRELL[t];
  if (std::fabs(1 - sum) > 1e-6) FatalError("sum pRELL != 1.");

  EndProgress();

  // Expected likelihood weights from the same replicates, before the SH test
  // centres them.
  const std::vector<double> elw = ExpectedLikelihoodWeights(lnLb, ntree, nr);

  // 8. SH test on the replicates centred tree by tree.
  printf("\nnow doing S-H test");
  std::vector<double> maxb;
  AssignOrFail(maxb, static_cast<size_t>(nr), "oom in rell");
  for (int t = 0; t < ntree; t++) {
    double* lbt = lnLb + t * static_cast<size_t>(nr);
    double mean = 0;
    for (int r = 0; r < nr; r++) mean += lbt[r];
    mean /= nr;
    for (int r = 0; r < nr; r++) lbt[r] -= mean;
  }
  for (int r = 0; r < nr; r++) {
    maxb[r] = lnLb[r];
    for (int t = 1; t < ntree; t++)
      maxb[r] = std::max(maxb[r], lnLb[t * static_cast<size_t>(nr) + r]);
  }
  for (int t = 0; t < ntree; t++) {
    const double* lbt = lnLb + t * static_cast<size_t>(nr);
    for (int r = 0; r < nr; r++) {
      if (maxb[r] - lbt[r] > lnL[b] - lnL[t]) pSH[t] += 1.0 / nr;
    }
  }

  // The AU test on replicates of its own, drawn after those of RELL.
  printf("\nnow doing AU test");
  const int nrAU = AUReplicates(ntree, nr);
  BeginProgressStep();
  const std::vector<AUTree> au = AUTest(lnf, ntree, npatt, sites, nrAU);
  EndProgress();

  // 9. The table, with ELW and pAU after the columns of the RELL, KH and SH tests.
  fprintf(fout, "\n%6s %12s %9s %9s%8s%10s%9s%9s%9s\n\n", "tree", "li", "Dli", " +- SE", "pKH",
          "pSH", "pRELL", "ELW", "pAU");
  bool undefined = false;
  for (int t = 0; t < ntree; t++) {
    double pKH = -1, psh = -1;
    if (t != b) {
      if (std::fabs(SE[t]) < SMALL_SE) {
        undefined = true;
      } else {
        pKH = 1 - NormalCDF((lnL[b] - lnL[t]) / SE[t]);
        psh = pSH[t];
      }
    }
    fprintf(fout, "%6d%c%12.3f %9.3f %9.3f%8.3f%10.3f%9.3f%9.3f%9.3f\n", t + 1, t == b ? '*' : ' ',
            lnL[t], lnL[t] - lnL[b], SE[t], pKH, psh, pRELL[t], elw[t], au[t].pAU);
    SummariseTreeTest(
        {t + 1, t == b, lnL[t], lnL[t] - lnL[b], SE[t], pKH, psh, pRELL[t], elw[t], au[t].pAU});
  }

  // 10.
  if (com.frst1 != nullptr) {
    fprintf(com.frst1, "%3d %12.6f", b + 1, lnL[b]);
    for (int t = 0; t < ntree; t++) fprintf(com.frst1, " %5.3f", pRELL[t]);
  }

  // 11. Notes.
  fprintf(fout, "\npKH: P value for KH normal test (Kishino & Hasegawa 1989)\n");
  fprintf(fout, "pRELL: RELL bootstrap proportions (Kishino & Hasegawa 1989)\n");
  fprintf(fout,
          "pSH: P value with multiple-comparison correction (MC in table 1 of Shimodaira & "
          "Hasegawa 1999)\n");
  fprintf(fout,
          "ELW: expected likelihood weights (each tree's share of the likelihood, averaged "
          "over the RELL replicates)\n");
  fprintf(fout,
          "pAU: P value of the approximately unbiased test (multiscale bootstrap: 10 scales of 0.5 "
          "to 1.4 times the sites, %d replicates each)\n",
          nrAU);
  if (undefined) fprintf(fout, "(-1 for P values means N/A)\n");
  printf("\n");
  return 0;
}

}  // namespace

int pRELL(FILE* flnf, FILE* fout, int ntree) { return CompareTrees(flnf, nullptr, fout, ntree); }

int pRELL(const std::vector<double>& lnf, FILE* fout, int ntree) {
  return CompareTrees(nullptr, &lnf, fout, ntree);
}
