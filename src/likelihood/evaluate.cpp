#include "likelihood/evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/minbranch.h"
#include "likelihood/output.h"
#include "likelihood/outside.h"
#include "likelihood/parameters.h"
#include "likelihood/stderrors.h"
#include "likelihood/summary.h"
#include "likelihood/treescore.h"
#include "numerics/linalg.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/parsimony.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/store.h"
#include "util/text.h"
#include "util/vecmat.h"

namespace {

// Trees fitted by TreeEvaluation over all data sets of the run (never reset):
// the notes on the branch lengths of the tree file come before the first.
int ntreeDone = 0;

// Accuracy of the fit of every tree.
constexpr double FIT_TOLERANCE = 1e-8;

// What is kept from one tree to the next within one call.
struct TreeLoopState {
  int best = -1;             // index of the best tree so far
  double bestlnL = 0;        // its -lnL
  double firstlnL = 0;       // -lnL of the first tree
  std::vector<double> kept;  // substitution parameters, initials for the next tree
};

// The files one evaluation owns besides fout.
struct EvalFiles {
  FILE* ftree = nullptr;
  FILE* fing = nullptr;
  FILE* flnf = nullptr;
};

// The fits of the methods, with the trace file of the current tree.
FILE* fitTrace = nullptr;

// What the joint fit must gain after the branch rounds for the rounds to
// follow it again: below this it moved nothing but the last digits.
constexpr double JOINT_GAIN = 1e-6;
// Branches from which the rounds go before the joint fit.
constexpr int ROUNDS_FIRST = 50;
// A branch length at or below this counts as zero.
constexpr double ZERO_LENGTH = 1e-6;

// Whether the branch-by-branch rounds can take over from the joint fit: branch
// lengths (no clock) that are free, frequencies that do not belong to nodes
// (the rounds re-root the tree), and the branch routines' vectors (one per
// rate category under discrete gamma; none for the auto-discrete gamma).
bool BranchRoundsApply() {
  if (com.clock != 0 || com.ntime <= 0 || com.fix_blength == 2 || com.nhomo >= 3) return false;
  if (lnLFunction == lfun) return true;
  return lnLFunction == lfundG && cond.conPPerCat;
}

// While one lives, ming2 on all np parameters starts from the inverse
// Hessian diagonal scale (empty: the identity).
struct StartScale {
  explicit StartScale(const std::vector<double>& scale) {
    minstate.startScale = scale.empty() ? nullptr : scale.data();
    minstate.startScaleN = static_cast<int>(scale.size());
  }
  ~StartScale() {
    minstate.startScale = nullptr;
    minstate.startScaleN = 0;
  }
  StartScale(const StartScale&) = delete;
  StartScale& operator=(const StartScale&) = delete;
};

// The diagonal of the inverse Hessian at x for the joint fit's start: the
// branch rounds' second derivatives of the branch lengths, differences of
// the others; 1 where a curvature is not positive or not known.
std::vector<double> InverseCurvatures(double* x, const double* xb, double lnL) {
  const int np = com.np, nt = com.ntime;
  std::vector<double> s(static_cast<size_t>(np), 1.0);
  const double* d2 = BranchHessianDiagonal();
  for (int i = 0; i < nt && d2; i++)
    if (x[i] > ZERO_LENGTH && d2[i] > 1e-100) s[static_cast<size_t>(i)] = 1 / d2[i];
  std::vector<double> x1(x, x + np);
  for (int i = nt; i < np; i++) {
    const double lo = xb[ptrdiff_t{2} * i], hi = xb[ptrdiff_t{2} * i + 1];
    const double h = std::min(1e-4 * (std::fabs(x[i]) + 1), 0.25 * (hi - lo));
    const double c = std::clamp(x[i], lo + h, hi - h);  // both steps within the bounds
    x1[static_cast<size_t>(i)] = c + h;
    const double fp = lnLFunction(x1.data(), np);
    x1[static_cast<size_t>(i)] = c - h;
    const double fm = lnLFunction(x1.data(), np);
    x1[static_cast<size_t>(i)] = c;
    const double f0 = c == x[i] ? lnL : lnLFunction(x1.data(), np);
    x1[static_cast<size_t>(i)] = x[i];
    const double curv = (fp + fm - 2 * f0) / (h * h);
    if (curv > 0) s[static_cast<size_t>(i)] = 1 / curv;
  }
  lnLFunction(x, np);  // the model state of x
  return s;
}

// The joint fit (method 0). Where the branch rounds apply on a tree of
// ROUNDS_FIRST branches or more, they go first: from any start they reach
// the neighbourhood of the maximum in a fraction of the joint fit's
// iterations (123 tips: 0.3 s against 2-4 s), and they exchange the
// lengths of neighbouring branches that share a length between them with
// one on its lower bound and the other holding all of it, the wrong way
// round, a corner that no direction of the joint fit leaves (123 tips: 0.01
// below the maximum from the tree's lengths, 0.7 from some random starts).
// The joint fit then moves all parameters together from there, its inverse
// Hessian started from the curvatures of the parameters (the identity
// would send it along the gradient, which the lengths of short and long
// branches scale a thousandfold apart: from the maximum it wandered for 300
// evaluations and failed); when it still gains, the rounds follow again for
// the corners it may have left. On a smaller tree the joint fit is as fast
// as the rounds or faster, and goes first; the rounds follow it where it
// left a branch at length zero.
int FitJoint(double* x, const double* xb, double* lnL, double* space) {
  const bool rounds = BranchRoundsApply();
  const bool roundsFirst = rounds && com.ntime >= ROUNDS_FIRST;
  std::vector<double> scale;
  if (roundsFirst && minB(nullptr, lnL, x, xb, FIT_TOLERANCE, space) != -1)
    scale = InverseCurvatures(x, xb, *lnL);
  const double before = *lnL;
  int status;
  {
    const AnalyticBranchGradient branchGradient;
    const StartScale start(scale);
    status = ming2(fitTrace, lnL, lnLFunction, x, xb, space, FIT_TOLERANCE, com.np);
  }
  if (!rounds) return status;
  const bool again = roundsFirst
                         ? *lnL < before - JOINT_GAIN
                         : std::any_of(x, x + com.ntime, [](double t) { return t <= ZERO_LENGTH; });
  if (!again) return status;
  const int polished = minB(nullptr, lnL, x, xb, FIT_TOLERANCE, space);
  return polished == -1 ? -1 : std::max(status, 0);
}
int FitByBranch(double* x, const double* xb, double* lnL, double* space) {
  return minB(fitTrace, lnL, x, xb, FIT_TOLERANCE, space);
}
int FitNested(double* x, const double* xb, double* lnL, double* space) {
  return minB2(fitTrace, lnL, x, xb, FIT_TOLERANCE, space);
}

// A parameter that moved alone raises lnL by more than this shows that the
// fit stopped short: the fits end far closer to their maximum, and a
// thousandth of a unit of lnL changes no conclusion.
constexpr double SHORTFALL = 1e-3;

// A branch whose slope of lnL is below this in size gains less than
// SHORTFALL from its own move unless its second derivative is below 5 (a
// branch of several substitutions per site on a few sites): it is not
// probed.
constexpr double SLOPE_SCREEN = 0.1;

// The line that says what is off in a fit short of the maximum: the
// parameter (a branch by its nodes, otherwise its place in the row of
// estimates, in the fit's own terms), where it would go and what that gains.
std::string ShortfallNote(const AxisGain& a, const double* x, int ntime) {
  char what[64], line[256];
  if (com.clock == 0 && a.index < ntime)
    snprintf(what, sizeof what, "branch %d..%d", tree.branches[a.index][0] + 1,
             tree.branches[a.index][1] + 1);
  else
    snprintf(what, sizeof what, "parameter %d", a.index + 1);
  snprintf(line, sizeof line,
           "Not at a maximum: %s at %.6f in place of %.6f raises lnL by %.6f (slope %.4g).\n", what,
           a.to, x[a.index], a.gain, -a.slope);
  return line;
}

// Grows the shared scratch space to at least bytes.
void GrowSpace(size_t bytes, const char* oom) {
  GrowOrFail(com.space, bytes, oom);
  com.sspace = com.space.size();
}

double* SpaceDoubles() { return reinterpret_cast<double*>(com.space.data()); }

// Scratch doubles of the fit: the minimiser's matrix grows with the square
// of the parameters it moves together. ming2 moves all np (method 0, and
// minB's switch to a joint fit, taken only on trees of fewer than 200
// branches); minB and minB2 otherwise move the substitution parameters
// alone, the branches one at a time, so that a big tree needs no np x np.
size_t FitSpaceDoubles(int np, int ntime) {
  const bool joint = FitMethod() != 1 && FitMethod() != 3;
  const size_t n =
      static_cast<size_t>(joint || (FitMethod() == 1 && ntime < 200) ? np : np - ntime);
  return n * (n + 11);
}

// Grows the scratch space for the fit of a tree of np parameters, ntime of
// them branch lengths: the fit's doubles, one per node, and the 16 (16 + 2
// npatt) bytes the branch routines under rate categories read.
void GrowFitSpace(int np, int ntime) {
  const size_t branchBytes = cond.conPPerCat ? 16 * (16 + 2 * static_cast<size_t>(com.npatt)) : 0;
  GrowSpace(std::max(std::max(FitSpaceDoubles(np, ntime), static_cast<size_t>(tree.nnode)) *
                         sizeof(double),
                     branchBytes),
            "oom space");
}

// Entries x may need before np is known to be within NP: every block at
// its largest for the current tree (one kappa per branch, a frequency set
// per node, per-gene rate blocks, the category tables), so that the set-up
// never writes past x before the NP check.
size_t ParameterCapacity() {
  size_t n = static_cast<size_t>(tree.nbranch) * 2 + static_cast<size_t>(tree.nnode) * 3 +
             static_cast<size_t>(com.ngene) * 14 + static_cast<size_t>(NCATG) * (NCATG + 2) + 16;
  // Combined clock: a set of branch-class rates for every gene.
  if (com.clock == 3) n += static_cast<size_t>(com.ngene) * static_cast<size_t>(tree.nbranch);
  return std::max(n, static_cast<size_t>(NP));
}

// The uncalibrated node ages in the order they take in x once they are the
// parameters: the root first, then the other interior nodes by index.
std::vector<int> AgeOrder() {
  std::vector<int> order;
  if (!nodes[tree.root].fossil) order.push_back(tree.root);
  for (int i = com.ns; i < tree.nnode; i++)
    if (i != tree.root && !nodes[i].fossil) order.push_back(i);
  return order;
}

// Step 3: branch lengths of the tree file.
void BranchLengthsFromTree(int haslength, double* x) {
  if (com.fix_blength == 2 && !haslength) FatalError("no branch lengths in tree");
  if (com.fix_blength == 1 && !haslength) com.fix_blength = 0;
  if (ntreeDone == 0 && com.fix_blength > 0 && haslength) {
    if (com.clock)
      puts("\nBranch lengths in tree are ignored");
    else if (com.fix_blength == 2)
      puts("\nBranch lengths in tree are fixed.");
    else if (com.fix_blength == 1)
      puts("\nBranch lengths in tree used as initials.");
  }
  // Every tree's own lengths are its initial values (not only the first
  // tree's: x would otherwise hold the previous tree's estimates, in that
  // tree's branch order).
  if (com.fix_blength == 1 && haslength && com.clock == 0) {
    for (int i = 0; i < tree.nnode; i++) {
      if (i == tree.root) continue;
      const double b = nodes[i].branch;
      x[nodes[i].ibranch] = b < 0 ? 1e-5 : b;
    }
  }
}

// Step 14: standard errors from the matrix of second derivatives, over the
// parameters that are neither on a bound nor flat (stderrors.h). Returns the
// covariance matrix (np x np, in the scratch space), or null.
const double* StandardErrors(FILE* fout, double* x, double lnL, const double (*xb)[2]) {
  const int np = com.np;
  const size_t unp = static_cast<size_t>(np);
  double* var = nullptr;
  std::vector<char> mark;
  // Every method gets the same matrix: that of the parameters at the
  // estimates, whichever optimiser found them.
  if (com.getSE && np > 0) {
    puts("Calculating SE's");
    BeginProgressStep();
    GrowSpace(unp * unp * sizeof(double), "oom space for SE");
    var = SpaceDoubles();
    mark = MarkBoundParameters(x, np, lnL, xb);
    FreeHessian(x, np, lnL, mark, var);
    EndProgress();
    lnLFunction(x, np);
  }
  if (com.getSE > 1 && com.frst2 && nodes[tree.root].nson == 3) {
    FILE* f = com.frst2;
    fprintf(f, "\n %d\n\n", com.ns);
    WriteTreeP(f, 1, PrBranch);
    fprintf(f, "\n\n");
    for (int i = 0; i < com.ntime; i++) fprintf(f, " %9.6f", x[i]);
    fprintf(f, "\n\n");
    for (int i = 0; i < com.ntime; i++) fprintf(f, " %9.6f", 0.0);
    fprintf(f, "\n\n");
    if (FitMethod() != 0) {
      // Only the branch-by-branch optimiser (method 1) keeps the second
      // derivatives of the branch lengths; otherwise the block says so.
      fprintf(f, "\nHessianDiagonal:\n\n");
      if (const double* d2 = BranchHessianDiagonal())
        for (int i = 0; i < com.ntime; i++) fprintf(f, " %9.3f", d2[i]);
      else
        fprintf(f, "not computed");
      fprintf(f, "\n");
    } else {
      fprintf(f, "\nHessianMatrix:\n\n");
      for (int i = 0; i < com.ntime; i++) {
        for (int j = 0; j < com.ntime; j++) fprintf(f, " %9.3f", var[i * unp + j]);
        fprintf(f, "\n");
      }
    }
    FlushFile(f);
  }
  if (var == nullptr) return nullptr;
  // A matrix that cannot be inverted ends the standard errors only: the
  // estimates above and the rest of the output stand.
  if (const char* why = FreeCovariance(var, x, np, lnL, mark)) {
    const std::string line = std::string("Standard errors could not be computed: ") + why + ".\n";
    fputs(line.c_str(), fout);
    fputs(line.c_str(), stdout);
    return nullptr;
  }
  fprintf(fout, "SEs for parameters:\n");
  for (int i = 0; i < np; i++) {
    if (mark[static_cast<size_t>(i)] != SE_FREE)
      fprintf(fout, " %8s", SeMarkText(mark[static_cast<size_t>(i)]));
    else
      fprintf(fout, " %8.5f", std::sqrt(var[i * unp + i]));
  }
  fprintf(fout, "\n");
  PrintSeMarkNotes(fout, mark);
  if (com.getSE == 2) {
    // Marked parameters are held: no variance, no correlation.
    std::vector<double> cov(var, var + unp * unp);
    for (int i = 0; i < np; i++)
      if (mark[static_cast<size_t>(i)] != SE_FREE) cov[i * unp + i] = 0;
    MatPrintWidth(fout, cov.data(), np, np, 15, 10);
    fprintf(fout, "\ncorrelation\n");
    for (int i = 0; i < np; i++)
      for (int j = 0; j < np; j++) {
        const double v = cov[i * unp + i] * cov[j * unp + j];
        fprintf(fout, " %8.5f", v > 0 ? var[i * unp + j] / std::sqrt(v) : 0.0);
      }
  }
  return var;
}

// Steps 16 and 17: the tree length and the trees.
void WriteTrees(FILE* fout) {
  if (com.nbtype > 1)
    fprintf(fout, "\nWarning: branch rates are not yet applied in tree length and branch lengths");
  if (clk.absoluteTime) {
    fprintf(fout,
            "\nNote: mutation rate is not applied to tree length.  Tree has times, for TreeView\n");
    for (int i = 0; i < tree.nnode; i++) nodes[i].branch *= clk.TipDateUnit;
  } else {
    double tlength = 0;
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root) tlength += nodes[i].branch;
    fprintf(fout, "\ntree length = %9.5f%s\n", tlength, com.ngene > 1 ? " (1st gene)" : "");
  }
  fprintf(fout, "\n");
  WriteTreeP(fout, 1, 0);
  fprintf(fout, "\n\n");
  WriteTreeP(fout, 1, PrBranch);
  fprintf(fout, "\n");
  // The lengths return to the model's unit; without tip dates the unit is 1.
  if (clk.absoluteTime)
    for (int i = 0; i < tree.nnode; i++) nodes[i].branch /= clk.TipDateUnit;
}

// Step 21: lengths in nucleotide substitutions per codon.
void WriteCodonTree(FILE* fout) {
  const double s = 1 + com.rgene[1] + com.rgene[2];
  fprintf(fout, "\nTree with branch lengths for codon models:\n");
  for (int i = 0; i < tree.nnode; i++) nodes[i].branch *= s;
  fprintf(fout, "\n");
  WriteTreeP(fout, 1, PrBranch);
  fprintf(fout, "\n");
  for (int i = 0; i < tree.nnode; i++) nodes[i].branch /= s;
}

// The log-likelihoods of the patterns of the last pass as "lnf" holds them
// (its "%16.10f"), 0 for a pattern of weight 0: the tree tests then give
// the same table from these values as from the file. Empty where the pass
// gives none per pattern (the auto-discrete gamma).
std::vector<double> RecordedSiteLnL() {
  std::vector<double> v;
  if (lnLFunction == lfunAutodGamma) return v;
  const std::vector<double>& lnl = PatternLogLikelihoods();
  v.assign(static_cast<size_t>(com.npatt), 0.0);
  char word[64];
  for (size_t h = 0; h < v.size() && h < lnl.size(); h++) {
    if (com.fpatt[h] == 0) continue;
    snprintf(word, sizeof word, "%16.10f", lnl[h]);
    v[h] = strtod(word, nullptr);
  }
  return v;
}

// One tree: steps 2 to 22. Returns false at the end of the tree file.
// The fit of the run's method (its own choice where the run made one).
FitFunction ChosenFit() {
  const int method = FitMethod();
  return method == 1 ? FitByBranch : method == 3 ? FitNested : FitJoint;
}

bool EvaluateOneTree(FILE* fout, EvalFiles& ef, int itree, TreeLoopState& st,
                     std::vector<double>& xv, std::vector<double>& xbv, TreeFit& fit) {
  // 1. The tree.
  int haslength = 0, haslabel = 0;
  if (ReadTreeP(ef.ftree, haslength, haslabel, 0, 1)) {
    printf("\nend of tree file.");
    return false;
  }
  CheckClockRoot(itree);
  const size_t cap = ParameterCapacity();
  if (xv.size() < cap) xv.resize(cap, 0.0);
  if (xbv.size() < 2 * cap) xbv.resize(2 * cap, 0.0);
  double* x = xv.data();
  auto xb = reinterpret_cast<double(*)[2]>(xbv.data());

  // 2. Headings.
  if (noisy) printf("\nTREE # %2d: ", itree + 1);
  fprintf(fout, "\nTREE # %2d:  ", itree + 1);
  if (com.frub) fprintf(com.frub, "\n\nTREE # %2d\n", itree + 1);
  if (com.RateAncestor && com.frst) fprintf(com.frst, "\n\nTREE # %2d\n", itree + 1);
  fprintf(ef.flnf, "\n\n%2d\n", itree + 1);
  clk.agesAsParameters = 0;

  // 3. Branch lengths of the tree file.
  BranchLengthsFromTree(haslength, x);

  // 4. Parsimony score.
  const double mp = com.cleandata ? ParsimonyScore() : -1;
  if (noisy && com.ns < 99) {
    WriteTreeP(stdout, 0, 0);
    printf(" MP score: %.2f\n", mp);
  }
  WriteTreeP(fout, 0, 0);
  fprintf(fout, "  MP score: %.2f", mp);

  // 5. A rooted tree without a clock has one branch too many.
  if (com.clock == 0 && com.model <= REV && com.nhomo <= 2 && nodes[tree.root].nson <= 2 &&
      com.ns > 2) {
    puts("\nThis is a rooted tree, without clock.  Check.");
    if (com.verbose) fprintf(fout, "\nThis is a rooted tree.  Please check!");
  }
  FlushFile(fout);
  FlushFile(ef.flnf);

  // 6. Parameters.
  int fromFile = 0;
  SetupParameters(x, &fromFile);
  const int np = com.np, ntime = com.ntime;
  if (np > NP) FatalError("raise NP and recompile");
  GrowFitSpace(np, ntime);

  // 7. Substitution parameters carried over from the earlier trees.
  if (itree > 0 && parrec.finitials == nullptr && (com.nhomo <= 0 || com.nhomo == 2)) {
    const size_t n = std::min(st.kept.size(), static_cast<size_t>(np - ntime));
    for (size_t i = 0; i < n; i++) x[ntime + static_cast<int>(i)] = std::max(st.kept[i], 0.001);
  }

  // 8. Start.
  AssignConP(cond.conP1.data());
  double lnL = lnLFunction(x, np);
  if (noisy) {
    printf("\nntime & nrate & np:%6d%6d%6d\n", ntime, com.nrate, np);
    if (noisy > 2 && com.ns < 50) {
      PrintBranchList(stdout);
      printf("\n");
      MatPrint(stdout, x, 1, np);
    }
    printf("\nlnL0 = %12.6f\n", -lnL);
  }

  // 9. The fit.
  int status = 0;
  SecondStarts restart;
  if (fromFile != -1 && np != 0) {
    ParameterBounds(np, xb);
    ClampToBounds(np, x, xb);
    fitTrace = noisy >= 3 ? com.frub : nullptr;
    status = FitFromAnyStart(ChosenFit(), x, xbv.data(), &lnL, SpaceDoubles(), &restart);
  }
  // A value that is not a number is no result: never written as one.
  for (int i = -1; i < np; i++)
    if (!std::isfinite(i < 0 ? lnL : x[i]))
      FatalError("the fit of tree " + std::to_string(itree + 1) + " ended with " +
                 (i < 0 ? "a log-likelihood" : "estimate " + std::to_string(i + 1)) +
                 " that is not a finite number; no result is written for it");

  // Whether the fit can be shown short of the maximum: a parameter that,
  // moved alone, still raises lnL clearly. A status of -1 alone (an
  // iteration limit, a line search that failed at a flat optimum) shows
  // nothing.
  AxisGain shortfall;
  if (fromFile != -1 && np != 0) {
    // The branch lengths' slopes come from one pass down the tree where it
    // covers the model: only a branch with a clear slope is probed.
    std::vector<double> scratch(static_cast<size_t>(np)), g(static_cast<size_t>(np));
    const int nknown = BranchGradientApplies() ? BranchGradient(x, np, g.data()) : 0;
    shortfall = LargestAxisGain(lnLFunction, x, xbv.data(), lnL, np, nknown, g.data(), SLOPE_SCREEN,
                                scratch.data());
    lnLFunction(x, np);  // the model state of the fit
  }
  const std::string offNote = shortfall.gain > SHORTFALL ? ShortfallNote(shortfall, x, ntime) : "";
  const bool suspect = lnL <= 0 || lnL > 1e7 || !offNote.empty();

  // 10. First and best trees.
  if (itree == 0) st.firstlnL = lnL;
  if (st.best < 0 || lnL < st.bestlnL) {
    st.best = itree;
    st.bestlnL = lnL;
  }

  // 11. The lnL line.
  if (noisy) printf("Out...\nlnL  = %12.6f\n", -lnL);
  fprintf(fout, "\nlnL(ntime:%3d  np:%3d):%s %+12.6f\n", ntime, np,
          FixedColumn(-lnL, 14, 6).c_str(), -lnL + st.firstlnL);
  if (com.fix_blength < 2) {
    PrintBranchList(fout);
    fprintf(fout, "\n");
  }

  // 12. Estimates as printed: frequencies, and node ages under a clock.
  if (!clk.agesAsParameters) {
    clk.agesAsParameters = 1;
    if ((com.nFreqSets > 0 && com.model != T92) || com.nparK > 1) FreqParamsToFreqs(x);
    if (com.clock) {
      std::vector<int> order = AgeOrder();
      for (size_t k = 0; k < order.size() && static_cast<int>(k) < ntime; k++)
        x[k] = nodes[order[k]].age;
    }
  }

  // 13. Estimates.
  for (int i = 0; i < np; i++) fprintf(fout, " %8.5f", x[i]);
  fprintf(fout, "\n");
  FlushFile(fout);
  if (ef.fing) MatPrint(ef.fing, x, 1, np);

  // 14. Standard errors.
  const double* var = StandardErrors(fout, x, lnL, xb);
  SummariseTree(itree, x, var, lnL);

  // 15-17. Tree length and trees.
  WriteTrees(fout);

  // 18. Estimates by name.
  if (np > ntime || com.clock) DetailedOutput(fout, x, var);

  // 19. A fit that did not converge is never presented as clean.
  if (suspect) {
    printf("convergence?\n");
    fprintf(fout, "check convergence..\n");
    fputs(offNote.c_str(), fout);
    if (noisy) fputs(offNote.c_str(), stdout);
  }
  char line[160] = "";
  if (restart.gain >= 1e-6) {
    snprintf(line, sizeof line, "A second start (alpha = %.5f) raised lnL by %.6f.\n",
             restart.alpha, restart.gain);
    fputs(line, fout);
    if (noisy) fputs(line, stdout);
  }
  if (restart.scaleGain >= 1e-6) {
    snprintf(line, sizeof line, "A second start (branch lengths times %.5f) raised lnL by %.6f.\n",
             restart.scale, restart.scaleGain);
    fputs(line, fout);
    if (noisy) fputs(line, stdout);
  }
  if (restart.plateauGain >= 1e-6) {
    snprintf(line, sizeof line,
             "A second start (alpha = %.5f, branch lengths times %.5f) raised lnL by %.6f.\n",
             restart.plateauAlpha, restart.plateauScale, restart.plateauGain);
    fputs(line, fout);
    if (noisy) fputs(line, stdout);
  }

  // 20. Substitution parameters for the next tree.
  if (itree == 0) {
    st.kept.assign(x + ntime, x + np);
  } else if (status != -1) {
    const size_t n = std::min(st.kept.size(), static_cast<size_t>(np - ntime));
    for (size_t i = 0; i < n; i++)
      st.kept[i] = 0.8 * st.kept[i] + 0.2 * x[ntime + static_cast<int>(i)];
  }

  // 21. Lengths for codon models.
  if (com.coding && com.Mgene != 1 && !clk.absoluteTime) WriteCodonTree(fout);

  // 22. Per-pattern log-likelihoods into "lnf": the likelihood function
  // writes them while likrec.flnf is set.
  likrec.flnf = ef.flnf;
  lnLFunction(x, np);
  likrec.flnf = nullptr;
  FlushFile(ef.flnf);
  FlushFile(fout);
  fit.itree = itree;
  fit.np = np;
  fit.x.assign(x, x + np);
  fit.siteLnL = RecordedSiteLnL();
  ntreeDone++;
  return true;
}

}  // namespace

double FitCurrentTree(double* x) {
  const int np = com.np;
  std::vector<double> xbv(2 * static_cast<size_t>(np > 0 ? np : 1), 0.0);
  auto xb = reinterpret_cast<double(*)[2]>(xbv.data());
  GrowFitSpace(np, com.ntime);
  AssignConP(cond.conP1.data());
  if (np == 0) return lnLFunction(x, np);
  ParameterBounds(np, xb);
  ClampToBounds(np, x, xb);
  double lnL = lnLFunction(x, np);
  fitTrace = nullptr;
  const FitFunction fit = ChosenFit();
  SecondStarts starts;
  FitFromAnyStart(fit, x, xbv.data(), &lnL, SpaceDoubles(), &starts);
  return lnL;
}

struct TreeEvaluation::State {
  FILE* fout = nullptr;
  EvalFiles ef;
  int ntree = -1;      // trees the head of the tree file announces (-1: none said)
  int countWidth = 0;  // width of the tree count in the head of "lnf"
  int nread = 0;       // trees fitted
  TreeLoopState loop;
  std::vector<double> x, xb;
};

TreeEvaluation::TreeEvaluation(FILE* fout) : st(std::make_unique<State>()) {
  // 1. Files.
  st->fout = fout;
  EvalFiles& ef = st->ef;
  ef.ftree = OpenFile(com.treef, "r");
  int isnexus = 0;
  ReadTreeFileHeader(ef.ftree, st->ntree, isnexus);
  if (com.alpha > 0 && com.rho == 0 && com.nhomo <= 0 && com.nparK == 0 && com.ns < 15)
    ef.fing = OpenFile(ResultName("in.tavorng").c_str(), "w");
  ef.flnf = OpenFile(ResultName("lnf").c_str(), "w+");
  // The tree count is rewritten in place when the file holds fewer trees.
  st->countWidth = fprintf(ef.flnf, "%6d", st->ntree);
  fprintf(ef.flnf, " %6d %6d\n", com.ls, com.npatt);
  if (com.cleandata == 0) InitTipConditionals();
  st->x.assign(NP, 0.0);
  st->xb.assign(2 * static_cast<size_t>(NP), 0.0);
}

// A run that fails between the trees closes the files with the others.
TreeEvaluation::~TreeEvaluation() = default;

bool TreeEvaluation::FitNext(TreeFit& fit) {
  // 2. The trees.
  if (st->ntree != -1 && st->nread >= st->ntree) return false;
  if (!EvaluateOneTree(st->fout, st->ef, st->nread, st->loop, st->x, st->xb, fit)) return false;
  st->nread++;
  return true;
}

int TreeEvaluation::Finish() {
  // 3. Best tree and the side files.
  EvalFiles& ef = st->ef;
  const int nread = st->nread;
  if (st->ntree > 1 && nread > 0 && com.frst1) {
    fprintf(com.frst1, "\t%d\t", st->loop.best + 1);
    CopyTreeFromFile(com.frst1, ef.ftree, st->loop.best);
  }
  CloseFile(ef.fing);
  CloseFile(ef.ftree);
  // A file that holds fewer trees than its head announces is compared over
  // the trees it holds: the head of "lnf" (fixed width) says so too.
  if (st->ntree > nread) {
    FlushFile(ef.flnf);
    rewind(ef.flnf);
    fprintf(ef.flnf, "%*d", st->countWidth, nread);
    fseek(ef.flnf, 0, SEEK_END);
  }
  // A run that fitted no tree has no result: an empty or cut tree file, or
  // a head that announces no trees.
  if (nread == 0) FatalError("no tree read from the tree file " + com.treef);
  CloseFile(ef.flnf);
  return nread;
}
