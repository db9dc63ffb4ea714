// Branch-by-branch optimisation: Newton steps on one branch length at a
// time, with the tree re-rooted at one end of the branch so that only the
// vectors on the path to the previous root are recomputed.
#include "likelihood/minbranch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/branchlik.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/interrupt.h"
#include "util/progress.h"
#include "util/store.h"
#include "util/timer.h"

MinBranchRecord minbrec;

namespace {

constexpr int MAX_CYCLES = 1000;             // cycles over all branches in one minbranches
constexpr int MAX_NEWTON = 10;               // Newton iterations per branch and cycle
constexpr int MAX_SHIFTS = 3;                // passes of ShiftZeroLengths in one minB
constexpr double T_MIN = BRANCH_LENGTH_MIN;  // bounds of a branch length
constexpr double T_MAX = 50;

using BranchFunction = int (*)(double, int, int, const double*, double*, double*);

void AllocateWork(const char* oom) {
  AssignOrFail(minbrec.work, static_cast<size_t>(BranchWorkDoubles()), oom);
}

void FreeWork() { std::vector<double>().swap(minbrec.work); }

// Every node's branch length but the root's into x at the node's branch.
void CopyBranchLengths(double* x) {
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = nodes[i].branch;
}

// The value stored for a branch whose curvature says nothing: the binomial
// variance of a proportion of 1/4 over the sites.
double SecondDerivativeFallback() {
  const double q = 0.25 / com.ls;
  return (1 - q) * q / com.ls;
}

// Newton iterations on the length t of the branch from the root r to its
// son a, starting from *lnL = -lnL(t). Returns the final length, *lnL its
// value and *d2 the last second derivative. Each trial length is evaluated
// with its derivatives (BranchTrial), so that an accepted one starts the
// next iteration without another pass: one pass over the patterns per
// iteration, the same values as a pass for the value and one for the
// derivatives.
double NewtonBranch(int ib, int cyc, double t, int a, int r, const double* xsub, double* lnL,
                    double* d2) {
  const BranchFunction derivs = cond.conPPerCat ? lfuntdd_SiteClass : lfunBranchDerivs;
  double* work = minbrec.work.data();
  const double eb = minbrec.tolerance;
  double lnLprev = *lnL;
  double v[3], u[3];
  derivs(t, a, r, xsub, v, work);
  for (int it = 0; it < MAX_NEWTON; it++) {
    if (std::fabs(v[0] - lnLprev) > 0.001 && minbrec.trace > 2)
      printf("\nWarning rounding error? b=%d cycle=%d lnL=%12.7f != %12.7f\n", ib, it, lnLprev,
             v[0]);
    *d2 = v[2];
    const double s = -v[1] / std::fabs(v[2]);
    double frac = 0;
    if (std::fabs(s) >= 1e-20) frac = std::min(((s >= 0 ? T_MAX : T_MIN) - t) / s, 1.0);
    // In the first cycle lengths are far from their optimum: stay off the bounds.
    if (cyc == 0 && frac != 0 && frac != 1) frac *= 0.99;
    // At the optimum: the step is shorter than the tolerance and, where the
    // curvature is positive, gains less than it at best. A shorter step
    // would end the iterations as converged, so once the full step shows no
    // gain (the value moves only in its last bits) none is tried.
    const bool atOptimum =
        v[2] > 0 && std::fabs(s) < std::fabs(t + 1) * eb && 0.5 * std::fabs(v[1] * s) < eb;
    double tnew = t, lnLnew = lnLprev;
    bool accepted = false;
    for (; frac > 1e-20; frac /= 4) {
      tnew = t + frac * s;
      // Once the step is lost in rounding every shorter one is too: the
      // value would be the current one, never an improvement.
      if (tnew == t) break;
      BranchTrial(tnew, a, r, xsub, u, work);
      lnLnew = u[0];
      if (lnLnew < lnLprev) {
        accepted = true;
        break;
      }
      if (atOptimum) break;
    }
    if (!accepted) break;
    const bool converged =
        std::fabs(tnew - t) < std::fabs(tnew + 1) * eb && std::fabs(lnLnew - lnLprev) < eb;
    t = tnew;
    lnLprev = lnLnew;
    if (converged) break;
    std::copy(u, u + 3, v);
  }
  *lnL = lnLprev;
  return t;
}

}  // namespace

namespace {

// The branch rounds on the current tree, one re-rooting per branch visit:
// every vector but those on the path of the last re-rooting is up to date,
// the first re-rooting rebuilds the node form and the others change only the
// nodes on their path (so that a cycle costs the paths between consecutive
// branches, not the tree's size at every branch). Begin computes the
// starting value at the root of entry, End goes back there with every vector
// out of date.
class BranchSession {
 public:
  explicit BranchSession(double* xsub) : xsub_(xsub) {
    if (minbrec.work.size() < static_cast<size_t>(BranchWorkDoubles())) AllocateWork("oom minB");
    const int nnode = tree.nnode;
    // 1. The starting value; every vector computed for the current root.
    lnL_ = lnLFunction(xsub, -1);
    root0_ = tree.root;
    // The scaling nodes; the vectors hold their offsets from one branch to
    // the next (HoldBranchScales) until a scaling node is recomputed.
    for (int q = 0; q < nnode && cond.nscale > 0; q++)
      if (cond.scaleNode[static_cast<size_t>(q)]) scaling_.push_back(q);
    conPValid.assign(static_cast<size_t>(nnode), 1);
  }

  double lnL() const { return lnL_; }
  void SetLnL(double v) { lnL_ = v; }

  // Cycles of Newton steps over the branches of the list (every branch when
  // it is null) in table order, until a cycle gains less than the tolerance
  // or after maxcyc cycles; returns -lnL. With fresh the value is taken anew
  // at the first branch (lengths were changed since the last one).
  double Cycles(const std::vector<int>* only, int maxcyc, bool fresh = false) {
    const double eb = minbrec.tolerance;
    const int nvisit = only ? static_cast<int>(only->size()) : tree.nbranch;
    for (int cyc = 0; cyc < maxcyc; cyc++) {
      const double lnLcycle = lnL_;
      for (int k = 0; k < nvisit; k++) {
        CheckInterrupt();
        const int i = only ? (*only)[static_cast<size_t>(k)] : k;
        Visit(i, cyc, fresh && cyc == 0 && k == 0);
      }
      // End of the cycle.
      if (minbrec.trace > 2 && !only) printf("\tCycle %2d: %14.6f\n", cyc + 1, -lnL_);
      if (std::fabs(lnL_ - lnLcycle) < eb) break;
    }
    return lnL_;
  }

  // Roots the tree at node v with the vectors of all its sons up to date,
  // those of the branches of the list out of date first (their lengths were
  // changed since the vectors were computed). The lengths of the branches at
  // v may then change without any vector going out of date.
  void Settle(int v, const std::vector<int>& changed) {
    for (int u : path_) conPValid[static_cast<size_t>(u)] = 1;
    path_.clear();
    Reroot(v);
    for (int b : changed)
      for (int u = tree.branches[b][0]; u >= 0; u = nodes[u].father)
        if (conPValid[static_cast<size_t>(u)]) {
          conPValid[static_cast<size_t>(u)] = 0;
          path_.push_back(u);
        }
    for (int k = 0; k < nodes[v].nson; k++) {
      const int c = nodes[v].sons[k];
      if (nodes[c].nson > 0 && !conPValid[static_cast<size_t>(c)]) ConditionalsAllCats(c, xsub_);
    }
    // Every vector below v is up to date; v's own is not needed at the root.
    for (int u : path_) conPValid[static_cast<size_t>(u)] = u != v;
    path_.clear();
    conPValid[static_cast<size_t>(v)] = 0;
    held_ = false;
  }

  // 4. Back to the root of entry; every vector is out of date for it.
  void End() {
    ReleaseBranchScales();
    MoveRoot(root0_);
    conPValid.assign(static_cast<size_t>(tree.nnode), 0);
  }

 private:
  void Reroot(int s) {
    if (first_) {
      MoveRoot(s);
      for (int q = 0; q < tree.nnode; q++)
        if (!conPValid[static_cast<size_t>(q)]) path_.push_back(q);
    } else {
      MoveRootAlongPath(s, &path_);
    }
    first_ = false;
  }

  // The Newton steps on branch i in cycle cyc.
  void Visit(int i, int cyc, bool fresh) {
    const int f = tree.branches[i][0], s = tree.branches[i][1];
    const double t0 = nodes[s].branch;
    // Root at s: f becomes its son carrying t0; s keeps the vector of its
    // own side, and only f and the path to the previous root are redone.
    for (int v : path_) conPValid[static_cast<size_t>(v)] = 1;
    path_.clear();
    Reroot(s);
    // The scale offsets of the patterns change only with the factors of
    // a scaling node on the path that is recomputed.
    bool rescale = !held_;
    for (size_t q = 0; q < scaling_.size() && !rescale; q++)
      rescale = !conPValid[static_cast<size_t>(scaling_[q])];
    ConditionalsAllCats(f, xsub_);
    if (rescale) HoldBranchScales();
    held_ = true;
    if (fresh)
      (cond.conPPerCat ? lfunt_SiteClass : lfunBranch)(t0, f, s, xsub_, &lnL_, minbrec.work.data());
    double d2 = 0;
    const double t = NewtonBranch(i, cyc, t0, f, s, xsub_, &lnL_, &d2);
    nodes[f].branch = t;
    minbrec.d2[static_cast<size_t>(i)] =
        (t <= 1e-6 || d2 <= 1e-100) ? SecondDerivativeFallback() : d2;
  }

  double* xsub_;
  double lnL_ = 0;
  int root0_ = 0;
  std::vector<int> scaling_;
  bool held_ = false;
  std::vector<int> path_;
  bool first_ = true;
};

// Cycles of Newton steps over the branches of the list (every branch when it
// is null) in table order, until a cycle gains less than the tolerance or
// after maxcyc cycles; returns -lnL. Leaves the tree at its root of entry
// with every vector out of date.
double BranchCycles(double* xsub, const std::vector<int>* only, int maxcyc) {
  BranchSession session(xsub);
  if (minbrec.trace > 2 && !only) printf("\tlnL0 =    %14.6f\n", -session.lnL());
  const double lnL = session.Cycles(only, maxcyc);
  session.End();
  return lnL;
}

// Below this a branch length counts as zero.
constexpr double T_ZERO = 1e-6;
// The longest neighbour tried, in expected substitutions over the sites: the
// other sides that the branch steps miss hold a substitution or two; a
// longer branch is not given away whole.
constexpr double SHIFT_SUBSTITUTIONS = 3;
// Cycles over the branches around a moved length, and the gain that keeps
// the move (below it the two sides are the same maximum).
constexpr int SHIFT_CYCLES = 2;
constexpr double SHIFT_GAIN = 1e-4;

// The branches other than i that share an end with branch i.
std::vector<int> AdjacentBranches(int i) {
  std::vector<int> adj;
  for (int u : {tree.branches[i][0], tree.branches[i][1]}) {
    if (nodes[u].father >= 0 && nodes[u].ibranch != i) adj.push_back(nodes[u].ibranch);
    for (int k = 0; k < nodes[u].nson; k++)
      if (nodes[nodes[u].sons[k]].ibranch != i) adj.push_back(nodes[nodes[u].sons[k]].ibranch);
  }
  return adj;
}

// The node that branches i and j share.
int SharedNode(int i, int j) {
  const int a = tree.branches[i][0], b = tree.branches[i][1];
  return a == tree.branches[j][0] || a == tree.branches[j][1] ? a : b;
}

// A substitution or two on a branch of few sites may sit as well on either
// of two neighbouring branches: with it on one the other is best at length
// zero, and the branch-by-branch steps, which move one length at a time,
// stay with the side they came from even when the other is higher. Each
// branch of length zero is tried with up to SHIFT_SUBSTITUTIONS of a
// positive neighbour moved onto it, each short branch with all of its
// length moved onto a neighbour, and the branches around the pair refitted;
// a move that raises the likelihood by SHIFT_GAIN is kept. All in one
// session of branch rounds: a trial costs the branches around it, not the
// tree. Only pairs with a branch marked in *region are tried when it is not
// empty (a pass after one that kept a move: elsewhere the lengths moved
// little since the last pass rejected every move); on return it marks the
// branches around the moves kept. Returns the new -lnL (lnL when nothing was
// kept); the lengths are in the nodes.
double ShiftZeroLengths(double* xsub, double lnL, bool* moved, std::vector<char>* region) {
  *moved = false;
  // The value of a trial comes from the branch likelihood at a root moved
  // into the trial, which is the tree's likelihood only where the model is
  // reversible.
  if (com.model == UNREST || com.model == UNRESTu) return lnL;
  BranchSession session(xsub);
  auto length = [](int b) -> double& { return nodes[tree.branches[b][1]].branch; };
  const double most = SHIFT_SUBSTITUTIONS / com.ls;
  std::vector<int> around;
  std::vector<double> saved;
  const std::vector<char> only = std::move(*region);
  region->assign(static_cast<size_t>(tree.nbranch), 0);
  auto marked = [&only](int b) { return only.empty() || only[static_cast<size_t>(b)]; };
  for (int i = 0; i < tree.nbranch; i++) {
    const std::vector<int> adj = AdjacentBranches(i);
    for (int j : adj) {
      const double ti = length(i), tj = length(j);
      const bool zero = ti <= T_ZERO;
      if (zero ? tj <= T_ZERO : ti > most || tj <= T_ZERO) continue;
      if (!marked(i) && !marked(j)) continue;
      const int v = SharedNode(i, j);
      if (v < com.ns) continue;
      // Every branch beside the pair first, so that they follow the moved
      // length before the pair may move back, then the pair.
      around.clear();
      for (int b : {i, j})
        for (int k : AdjacentBranches(b))
          if (k != i && k != j && std::find(around.begin(), around.end(), k) == around.end())
            around.push_back(k);
      around.push_back(i);
      around.push_back(j);
      const double before = session.lnL();
      session.Settle(v, {});
      // The lengths and second derivatives of the branches the trial moves.
      saved.clear();
      for (int b : around) saved.push_back(length(b));
      for (int b : around) saved.push_back(minbrec.d2[static_cast<size_t>(b)]);
      // Both branches end at the root v: their lengths change no vector.
      const double m = zero ? std::min(tj, most) : ti;
      length(i) = zero ? std::max(ti, m) : T_MIN;
      length(j) = zero ? std::max(tj - m, T_MIN) : tj + ti;
      const double lnL2 = session.Cycles(&around, SHIFT_CYCLES, true);
      if (lnL2 < before - SHIFT_GAIN) {
        *moved = true;
        for (int b : around) (*region)[static_cast<size_t>(b)] = 1;
        continue;
      }
      for (size_t k = 0; k < around.size(); k++) {
        length(around[k]) = saved[k];
        minbrec.d2[static_cast<size_t>(around[k])] = saved[around.size() + k];
      }
      session.Settle(v, around);
      session.SetLnL(before);
    }
  }
  const double lnL2 = session.lnL();
  session.End();
  return *moved ? lnL2 : lnL;
}

// The gain over the fit that a factor of the whole-tree scan must bring.
constexpr double SCALE_GAIN = 1e-3;
// Fits that start again from scaled lengths after converging.
constexpr int MAX_RESCALES = 2;

// The likelihood has a second maximum with every branch several times
// longer, where the fast rate categories are saturated and the slow ones
// take their place. Lengths drawn at random for a large tree lie nearer to
// it than to the right one when the true branches are short, and one
// branch at a time never crosses the valley between the two: the whole
// tree must move at once. From lengths only twice too long the rounds still
// get there, but crawl, the shape and the lengths of the branches moving
// each other a little at a time (1000 tips: 33 rounds instead of 6). Tries the lengths of x times
// each factor of WHOLE_TREE_SCALES (within the bounds xb), with the other parameters held, and
// keeps the best when it gains more than SCALE_GAIN over *lnL. Needs the full vector (not
// during the branch rounds). Returns whether x moved; the model state is that of x on return.
bool ScaleAllLengths(double* x, const double* xb, double* lnL) {
  std::vector<double> best;
  double value = 0, factor = 1;
  const bool moved =
      BestScaledLengths(x, xb, *lnL, WHOLE_TREE_SCALES, SCALE_GAIN, &best, &value, &factor);
  if (moved) {
    std::copy(best.begin(), best.end(), x);
    *lnL = value;
  }
  SetBranchLengths(x);
  lnLFunction(x, com.np);
  return moved;
}

// lnL is printed with six decimals.
constexpr double PRINTED_DIGIT = 1e-6;

// Whether further rounds cannot move what is printed, from the last two
// rounds: the last gained less than a unit of the last digit of lnL and
// moved no substitution parameter by as much as a unit of the last digit
// printed of it,
// and either the gains shrink so that the sum of all further ones,
// d r + d r^2 + ... with r = d / dprev, stays below half a unit, or both
// rounds gained less than a unit and the gains no longer shrink (the rounds
// gain what the tolerances of their steps leave, and would go on gaining
// it). A round tolerance of e = 1e-8 is finer than the branch and parameter
// tolerances ever get (1e-6): without this rule a fit that has converged
// can go on until the round limit.
bool RoundsDone(double d, double dprev, double step) {
  if (!(d < PRINTED_DIGIT && step < PRINTED_DIGIT)) return false;
  const double r = dprev > 0 ? d / dprev : 1;
  if (r >= 1) return dprev < PRINTED_DIGIT;
  return d * r / (1 - r) < 0.5 * PRINTED_DIGIT;
}

// Rounds in a row at the finest tolerances, each gaining less than a unit
// of the last digit of lnL, that end a fit whose parameters still drift
// along a ridge where the likelihood no longer moves.
constexpr int FLAT_ROUNDS = 10;
// The same after moves of lengths between neighbours: the rounds had
// converged before them, and only the branches around the moves settle
// (3000 x 100: ten flat rounds of 0.35 s gained 3e-6 in all).
constexpr int FLAT_ROUNDS_AFTER_SHIFT = 3;
constexpr double TOLERANCE_FLOOR = 1e-6;

}  // namespace

bool BestScaledLengths(const double* x, const double* xb, double lnL,
                       std::span<const double> scales, double gain, std::vector<double>* best,
                       double* value, double* factor) {
  const int nt = TimesInX(), np = com.np;
  std::vector<double> xt(x, x + np);
  double lbest = lnL - gain;
  best->clear();
  for (double c : scales) {
    for (int i = 0; i < nt; i++)
      xt[i] = std::clamp(x[i] * c, xb[ptrdiff_t{2} * i], xb[ptrdiff_t{2} * i + 1]);
    const double v = lnLFunction(xt.data(), np);
    if (v < lbest) {
      lbest = v;
      *best = xt;
      *factor = c;
    }
  }
  *value = lbest;
  return !best->empty();
}

double minbranches(double* xsub, int n) {
  (void)n;
  if (TimesInX() != 0) FatalError("ntime should be 0 in minbranches");
  minbrec.d2.assign(static_cast<size_t>(tree.nbranch), 0.0);
  return BranchCycles(xsub, nullptr, MAX_CYCLES);
}

int minB(FILE* fout, double* lnL, double* x, const double* xb, double e, double* space) {
  const int ntime0 = com.ntime, np = com.np, nsub = np - ntime0;
  char timestr[32];

  // 1. Work buffer and the starting value.
  AllocateWork("oom minB");
  if (ntime0 == 0) FatalError("minB: should not come here");
  minbrec.d2valid = 0;
  // The rounds take the branch lengths from the nodes.
  SetBranchLengths(x);
  if (*lnL <= 0) *lnL = lnLFunction(x, np);
  // The scale of the whole tree first (random lengths of a large tree are
  // several times too long or too short): the branch rounds set the shape.
  if (com.clock == 0) ScaleAllLengths(x, xb, lnL);
  std::vector<double> own;
  if (space == nullptr) {
    own.assign(static_cast<size_t>(std::max<long>(MinimiserSpaceDoubles(np), tree.nnode)), 0.0);
    space = own.data();
  }

  // 2. Tolerances; the branch lengths leave x during the rounds.
  double ep = nsub == 0 ? e : 5;
  minbrec.tolerance = ep;
  run.lengthsInNodes = true;
  const int nround = nsub == 0 ? 1 : 200;
  minbrec.trace = noisy;

  // 3. Rounds.
  enum { CONVERGED, LIMIT, SWITCH } result = LIMIT;
  double lnLround = *lnL, dprev = HUGE_VAL;
  std::vector<double> xround(x, x + np);
  int nsmall = 0, nshift = 0, nrescale = 0, nflat = 0;
  bool shifted = false;           // lengths were moved since the last start of the rounds
  std::vector<char> shiftRegion;  // where the next pass of ShiftZeroLengths tries
  for (int ir = 1;; ir++) {
    // 3.1 Substitution parameters.
    if (nsub > 0) {
      if (noisy > 2) printf("\n\nRound %da: Paras (%d) (e=%.6g)", ir, nsub, ep);
      ming2(nullptr, lnL, lnLFunction, x + ntime0, xb + ptrdiff_t{2} * ntime0, space, ep, nsub);
      if (noisy > 2) {
        printf("\n");
        for (int k = 0; k < nsub; k++) printf("%12.6f", x[ntime0 + k]);
        printf("%8s%s\n", "", ElapsedTime(timestr));
      }
    }
    // 3.2 Branch lengths.
    if (noisy > 2)
      printf("\nRound %db: Blengths (%d, e=%.6g)\n", ir, tree.nbranch, minbrec.tolerance);
    *lnL = minbranches(x + ntime0, nsub);
    CopyBranchLengths(x);
    if (noisy > 2) printf("\n%s\n", ElapsedTime(timestr));
    // 3.3 Convergence.
    const double d = std::fabs(*lnL - lnLround);
    lnLround = *lnL;
    ShowProgress(ir, *lnL);
    // The largest move of a substitution parameter in the round (branch
    // lengths on a ridge, such as neighbours that share a length of 0
    // between them, drift at the tolerances without moving lnL).
    double step = 0;
    for (int i = ntime0; i < np; i++)
      step = std::max(step, std::fabs(x[i] - xround[static_cast<size_t>(i)]));
    std::copy(x, x + np, xround.begin());
    nflat = d < PRINTED_DIGIT && ep <= TOLERANCE_FLOOR ? nflat + 1 : 0;
    const bool done = d < e || RoundsDone(d, dprev, step) ||
                      nflat >= (shifted ? FLAT_ROUNDS_AFTER_SHIFT : FLAT_ROUNDS);
    dprev = d;
    if (done && ep <= 0.02) {
      // Before stopping, the lengths one step at a time cannot move.
      bool moved = false;
      if (nshift < MAX_SHIFTS) {
        nshift++;
        *lnL = ShiftZeroLengths(x + ntime0, *lnL, &moved, &shiftRegion);
      }
      if (moved) {
        shifted = true;
        CopyBranchLengths(x);
        lnLround = *lnL;
        dprev = HUGE_VAL;
        continue;
      }
      // Nor may the whole tree at once; a fit that leaves a better scale
      // behind starts again from there.
      if (nrescale < MAX_RESCALES && com.clock == 0) {
        run.lengthsInNodes = false;
        const bool rescaled = ScaleAllLengths(x, xb, lnL);
        run.lengthsInNodes = true;
        if (rescaled) {
          nrescale++;
          shiftRegion.clear();  // every length moved
          ep = minbrec.tolerance = nsub == 0 ? e : 5;
          lnLround = *lnL;
          dprev = HUGE_VAL;
          nsmall = nflat = 0;
          shifted = false;
          continue;
        }
      }
      result = CONVERGED;
      break;
    }
    // 3.4 Slow progress.
    nsmall = d < 0.001 ? nsmall + 1 : 0;
    if (nsmall > 100 && ntime0 < 200) {
      if (noisy > 0 && FitMethod() != 2) printf("\nToo slow, switching algorithm.");
      result = SWITCH;
      break;
    }
    if (FitMethod() == 2 && ir == 2) {
      result = SWITCH;
      break;
    }
    // 3.5
    if (noisy > 0 && nsmall > 5) printf("\n%d rounds of small improvement.", nsmall);
    // 3.6 Tolerances of the next round.
    ep /= 2;
    if (d < 1) ep /= 2;
    if (d < 0.5) {
      if (ep >= 0.001)
        ep = minbrec.tolerance = 0.001;
      else
        minbrec.tolerance = std::max(ep, TOLERANCE_FLOOR);
    } else if (d > 10 && ep <= 0.1) {
      ep = minbrec.tolerance = 0.1;
    } else {
      minbrec.tolerance = std::max(ep, TOLERANCE_FLOOR);
    }
    ep = std::max(ep, TOLERANCE_FLOOR);
    // 3.7 Trace.
    if (fout) {
      fprintf(fout, "%4d %12.5f x ", ir, *lnL);
      for (int i = 0; i < np; i++) fprintf(fout, "%9.5f", x[i]);
      fprintf(fout, "\n");
      fflush(fout);
    }
    // 3.8
    if (ir >= nround) break;
  }

  EndProgress();
  // 4. Round limit, or a joint fit of everything when progress was slow.
  int status = 0;
  if (nsub > 0 && result == LIMIT) status = -1;
  if (nsub > 0 && result == SWITCH) {
    run.lengthsInNodes = false;
    minbrec.trace = 0;
    ming2(nullptr, lnL, lnLFunction, x, xb, space, e, np);
    minbrec.d2.assign(static_cast<size_t>(tree.nnode), -1.0);
  }

  // 5. The final value at x, checked against the last round's.
  CopyBranchLengths(x);
  if (noisy > 2) printf("\nlnL  = %12.6f\n", -*lnL);
  run.lengthsInNodes = false;
  const double lnLend = lnLFunction(x, np);
  if (std::fabs(lnLend - *lnL) > 1e-5)
    printf("%.6f != %.6f lnL error.  Something is wrong in minB\n", lnLend, *lnL);
  *lnL = lnLend;
  std::copy(minbrec.d2.begin(), minbrec.d2.end(), space);
  minbrec.d2valid = 1;
  minbrec.d2lengths.resize(static_cast<size_t>(tree.nbranch));
  for (int i = 0; i < tree.nbranch; i++)
    minbrec.d2lengths[static_cast<size_t>(i)] = nodes[tree.branches[i][1]].branch;
  FreeWork();
  return status;
}

namespace {

// The nested fit's objective keeps its best point: the substitution
// parameters with the lowest value so far and the branch lengths fitted
// for them (by node, the tree at its root of entry).
struct NestedRecord {
  std::vector<double> x, lengths;
  double f = HUGE_VAL;
  const double* xb = nullptr;  // bounds of the substitution parameters
};
NestedRecord nested;

void PutLengths(const std::vector<double>& lengths) {
  for (int i = 0; i < tree.nnode; i++) nodes[i].branch = lengths[static_cast<size_t>(i)];
}

// minbranches from the lengths of the best point so far, which lie nearer
// to the point's own than those of the last point tried (a line search
// probes far and near).
double NestedObjective(double* xsub, int n) {
  if (!nested.lengths.empty()) PutLengths(nested.lengths);
  const double f = minbranches(xsub, n);
  if (f < nested.f) {
    nested.f = f;
    nested.x.assign(xsub, xsub + n);
    nested.lengths.resize(static_cast<size_t>(tree.nnode));
    for (int i = 0; i < tree.nnode; i++) nested.lengths[static_cast<size_t>(i)] = nodes[i].branch;
  }
  return f;
}

// The gradient of the nested objective: at lengths that maximise the
// likelihood for the substitution parameters, its slope in them is that of
// the likelihood with the lengths held (their own slopes are 0). Central
// differences of the likelihood function at the lengths of x, where each
// difference of the nested objective would fit every branch again and
// carry the noise of its tolerance (1e-6 in lnL over a step of 1e-6).
int NestedGradient(const double* x, int n, double* g) {
  std::vector<double> xs(x, x + n);
  if (nested.x != xs)
    NestedObjective(xs.data(), n);
  else
    PutLengths(nested.lengths);
  for (int i = 0; i < n; i++) {
    const double lo = nested.xb[2 * static_cast<ptrdiff_t>(i)],
                 hi = nested.xb[2 * static_cast<ptrdiff_t>(i) + 1];
    const double h = 1e-4 * (std::fabs(x[i]) + 1);
    const double up = std::min(x[i] + h, hi), down = std::max(x[i] - h, lo);
    xs[static_cast<size_t>(i)] = up;
    const double fp = lnLFunction(xs.data(), -1);
    xs[static_cast<size_t>(i)] = down;
    const double fm = lnLFunction(xs.data(), -1);
    xs[static_cast<size_t>(i)] = x[i];
    g[i] = up > down ? (fp - fm) / (up - down) : 0;
  }
  lnLFunction(xs.data(), -1);  // the model state of x
  return n;
}

// The gain of a Newton step of the nested fit below which the point of the
// rounds is its maximum: a tenth of a unit of the last printed digit of lnL.
constexpr double NESTED_GAIN = 1e-7;

// 1 / the second derivative of -lnL in each substitution parameter of
// xsub (n of them) with the lengths held, where it is positive, else 1;
// f = -lnL at xsub.
std::vector<double> HeldCurvatureScale(const double* xsub, int n, double f) {
  std::vector<double> xs(xsub, xsub + n), scale(static_cast<size_t>(n), 1.0);
  for (int i = 0; i < n; i++) {
    const double lo = nested.xb[2 * static_cast<ptrdiff_t>(i)],
                 hi = nested.xb[2 * static_cast<ptrdiff_t>(i) + 1];
    const double h = std::min(1e-4 * (std::fabs(xsub[i]) + 1), 0.25 * (hi - lo));
    if (xsub[i] - h < lo || xsub[i] + h > hi) continue;
    xs[static_cast<size_t>(i)] = xsub[i] + h;
    const double fp = lnLFunction(xs.data(), -1);
    xs[static_cast<size_t>(i)] = xsub[i] - h;
    const double fm = lnLFunction(xs.data(), -1);
    xs[static_cast<size_t>(i)] = xsub[i];
    const double curv = (fp + fm - 2 * f) / (h * h);
    if (curv > 0) scale[static_cast<size_t>(i)] = 1 / curv;
  }
  lnLFunction(xs.data(), -1);  // the model state of xsub
  return scale;
}

}  // namespace

int minB2(FILE* fout, double* lnL, double* x, const double* xb, double e, double* space) {
  (void)fout;
  const int ntime0 = com.ntime, np = com.np;
  // With only branch lengths to estimate there is nothing for the outer
  // minimiser to move: the nested fit is then the branch-by-branch one.
  if (ntime0 > 0 && ntime0 == np) {
    if (!minbrec.nestedAsBranch)
      puts("\nmethod = 3: no substitution parameter to estimate; fitted as by method = 1.");
    minbrec.nestedAsBranch = 1;
    return minB(fout, lnL, x, xb, e, space);
  }
  if (ntime0 == 0) FatalError("minB2: should not come here");
  // The rounds of method 1 first. From any start they reach the maximum
  // in a fraction of the nested fit's time (every value of its objective
  // fits all branches anew: 123 tips, 103 such values against 15 cycles of
  // the rounds); the nested fit then starts there and confirms it, or
  // moves on where the rounds stopped short. Their space: a joint fit of
  // all parameters where minB may switch to one (fewer than 200 branches).
  {
    const long need = ntime0 < 200 ? MinimiserSpaceDoubles(np)
                                   : std::max<long>(MinimiserSpaceDoubles(np - ntime0), tree.nnode);
    std::vector<double> rounds(static_cast<size_t>(need), 0.0);
    minB(nullptr, lnL, x, xb, e, rounds.data());
  }
  AllocateWork("oom minB2");
  minbrec.d2valid = 0;
  SetBranchLengths(x);
  std::vector<double> own;
  if (space == nullptr) {
    own.assign(static_cast<size_t>(MinimiserSpaceDoubles(np - ntime0)), 0.0);
    space = own.data();
  }
  minbrec.trace = 0;
  run.lengthsInNodes = true;
  // The branch tolerance is otherwise set only by minB's rounds. Left at 0,
  // every branch optimisation inside the objective would run all its cycles
  // and one fit would take minutes; use minB's finest tolerance instead.
  const double tolerance0 = minbrec.tolerance;
  if (minbrec.tolerance <= 0) minbrec.tolerance = std::max(e, 1e-6);
  nested = NestedRecord();
  nested.xb = xb + ptrdiff_t{2} * ntime0;
  {
    // The inverse Hessian starts from the curvatures in the parameters with
    // the lengths held, so that the first step is near Newton's, not one
    // along the gradient (which would probe far from the maximum the rounds
    // left).
    const std::vector<double> scale = HeldCurvatureScale(x + ntime0, np - ntime0, *lnL);
    // Where the rounds left the maximum of the nested objective, its slopes
    // vanish: the Newton step would gain less than NESTED_GAIN, and every
    // probe of a line search would only meet the noise of the branch
    // tolerance in its values (123 tips, REV: 3 failed searches of a dozen
    // values each). The fit then ends there.
    const int n = np - ntime0;
    std::vector<double> g(static_cast<size_t>(n));
    *lnL = NestedObjective(x + ntime0, n);
    NestedGradient(x + ntime0, n, g.data());
    double gain = 0;
    for (int i = 0; i < n; i++) {
      const double lo = xb[ptrdiff_t{2} * (ntime0 + i)], hi = xb[ptrdiff_t{2} * (ntime0 + i) + 1];
      const double xi = x[ntime0 + i];
      // A parameter on a bound that the slope pushes against stays there.
      if ((xi <= lo && g[static_cast<size_t>(i)] > 0) ||
          (xi >= hi && g[static_cast<size_t>(i)] < 0))
        continue;
      gain += 0.5 * g[static_cast<size_t>(i)] * g[static_cast<size_t>(i)] *
              scale[static_cast<size_t>(i)];
    }
    const auto lead = minstate.leadingGradient;
    const auto of = minstate.gradientOf;
    minstate.leadingGradient = NestedGradient;
    minstate.gradientOf = NestedObjective;
    minstate.startScale = scale.data();
    minstate.startScaleN = np - ntime0;
    if (gain >= NESTED_GAIN)
      ming2(nullptr, lnL, NestedObjective, x + ntime0, xb + ptrdiff_t{2} * ntime0, space, e,
            np - ntime0);
    minstate.leadingGradient = lead;
    minstate.gradientOf = of;
    minstate.startScale = nullptr;
    minstate.startScaleN = 0;
  }
  // The lengths of the point ming2 returns.
  if (nested.x == std::vector<double>(x + ntime0, x + np)) PutLengths(nested.lengths);
  nested = NestedRecord();
  minbrec.tolerance = tolerance0;
  run.lengthsInNodes = false;
  CopyBranchLengths(x);
  *lnL = lnLFunction(x, np);
  FreeWork();
  return 0;
}

const double* BranchHessianDiagonal() {
  const size_t nb = static_cast<size_t>(tree.nbranch);
  if (!minbrec.d2valid || minbrec.d2.size() < nb || minbrec.d2lengths.size() != nb) return nullptr;
  for (size_t i = 0; i < nb; i++)
    if (nodes[tree.branches[i][1]].branch != minbrec.d2lengths[i]) return nullptr;
  return minbrec.d2.data();
}
