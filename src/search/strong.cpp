#include "search/strong.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "core/com.h"
#include "likelihood/lfun.h"
#include "likelihood/treescore.h"
#include "numerics/minimiser.h"
#include "search/liktree.h"
#include "search/starts.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/store.h"

namespace {

// A move is taken when it raises lnL by more than MOVE_GAIN (below that
// the difference is the rounding of the scores of two trees); a round or a
// perturbation counts as a gain above GAIN_MIN.
constexpr double MOVE_GAIN = 1e-3;
constexpr double GAIN_MIN = 1e-2;
// Candidates of one pruned subtree whose three branches are fitted, the
// best by their first score with the branches held.
constexpr int FULL_CANDIDATES = 3;
// A candidate whose first score is further than this below the current
// tree is not fitted further: its three branches gain far less.
constexpr double QUICK_MARGIN = 5;
// A round at one radius is followed by another while it gains ROUND_GAIN.
constexpr double ROUND_GAIN = 0.1;
// Share of the interior branches a perturbation interchanges at random.
constexpr double PERTURB_SHARE = 0.2;

// Passes over all branches under the held model end when one gains less
// than SMOOTH_GAIN, after at most SMOOTH_PASSES.
constexpr int SMOOTH_PASSES = 8;
constexpr double SMOOTH_GAIN = 1e-3;

constexpr double UNIFORM_LENGTHS[] = {0.005, 0.01, 0.02, 0.05, 0.1, 0.2};

using Clock = std::chrono::steady_clock;

// Entries of x a fit of a tree of com.ns tips may use.
size_t ParameterCapacity() {
  const size_t n = 6 * static_cast<size_t>(com.ns) + 16 * static_cast<size_t>(com.ngene) +
                   static_cast<size_t>(NCATG) * (NCATG + 2) + 64;
  return std::max(n, static_cast<size_t>(NP));
}

// The topology and lengths of a tree of the search, with its lnL.
struct Topology {
  std::vector<int> nb;
  std::vector<double> len;
  double lnL = 0;
};
Topology Save(const LikTree& lt, double lnL) { return {lt.nb, lt.len, lnL}; }
void Load(LikTree& lt, const Topology& t) {
  lt.nb = t.nb;
  lt.len = t.len;
  lt.TouchAll();
}

struct Search {
  const StrongOptions& opt;
  RandomState& stream;
  std::vector<double>& x;
  std::vector<char>& space;
  StrongResult* result;
  LikTree lt;
  Clock::time_point t0 = Clock::now();
  int round = 0;
  int moves = 0;  // moves taken by TryPrune

  // The fit of the program on lt's tree (the current tree becomes it):
  // lengths 1 from lt's lengths, 2 held at them (the substitution
  // parameters alone). The control file's fix_blength and method are set
  // back after it (a fit with lengths held resets method). lt takes the
  // fitted lengths and model. Returns lnL.
  double Fit(int lengths) {
    lt.ToCurrentTree();
    const int keepLengths = com.fix_blength, keepMethod = com.method;
    x.assign(ParameterCapacity(), 0.0);
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root)
        x[static_cast<size_t>(nodes[i].ibranch)] = std::clamp(nodes[i].branch, 1e-6, 49.0);
    com.fix_blength = lengths;
    const size_t need =
        static_cast<size_t>(MinimiserSpaceDoubles(2 * com.ns + 64) + 1) * sizeof(double);
    if (space.size() < need) GrowOrFail(space, need, "oom space");
    double* work = reinterpret_cast<double*>(space.data());
    const double s = TreeScore(x.data(), work);
    lnLFunction(x.data(), com.np);  // the model at the fitted point
    com.fix_blength = keepLengths;
    com.method = keepMethod;
    if (lengths < 2) SetBranchLengths(x.data());
    tree.lnL = s;
    lt.SetModel(CurrentHeldModel());
    lt.SetFromCurrentTree();
    return -s;
  }

  void Report(const std::string& what, double lnL) {
    StrongRound r;
    r.round = ++round;
    r.what = what;
    r.lnL = lnL;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result->rounds.push_back(r);
    if (opt.onRound) opt.onRound(r);
  }

  // Fits the three branches around a new node p between c and d with the
  // subtree side s; t[0..2]: lengths to c, d and s, in and out.
  double FitThree(const LikTree::Side& sc, const LikTree::Side& sd, const LikTree::Side& ss,
                  double* t) {
    LikTree::Vec& w = lt.Scratch(0);
    double l = 0;
    for (int pass = 0; pass < 2; pass++) {
      lt.Combine(w, sc, t[0], sd, t[1]);
      l = lt.OptimiseSides(LikTree::AsSide(w), ss, &t[2]);
      lt.Combine(w, sd, t[1], ss, t[2]);
      l = lt.OptimiseSides(LikTree::AsSide(w), sc, &t[0]);
      lt.Combine(w, sc, t[0], ss, t[2]);
      l = lt.OptimiseSides(LikTree::AsSide(w), sd, &t[1]);
    }
    return l;
  }

  struct Candidate {
    double quick;
    int c, d;
    double ts;
  };

  // Prunes the subtree on s's side of the branch (p, s) and regrafts it at
  // the best place within radius branches; returns the new lnL (cur when
  // the tree is left as it was).
  double TryPrune(int p, int s, int radius, double cur) {
    const int ns = lt.ns;
    int a = -1, b = -1;
    for (int k = 0; k < 3; k++) {
      const int v = lt.nb[3 * static_cast<size_t>(p) + k];
      if (v == s) continue;
      (a < 0 ? a : b) = v;
    }
    const double la = lt.Length(p, a), lb = lt.Length(p, b), ls = lt.Length(p, s);
    // 1. Prune: a and b joined, p hangs from s alone.
    lt.Touch(p, a);
    lt.Touch(p, b);
    lt.Touch(p, s);
    lt.Relink(a, p, b, la + lb);
    lt.Relink(b, p, a, la + lb);
    const LikTree::Side side = lt.Get(s, p);
    // 2. The candidates within the radius, each scored with its branches
    // held (the subtree's as it was, the split one halved).
    std::vector<Candidate> cand;
    LikTree::Vec& z = lt.Scratch(2);
    lt.Propagate(z, side, ls);
    std::vector<std::pair<int, int>> stack;  // (c, d) with its depth below
    std::vector<int> depth;
    for (int e : {a, b}) {
      const int o = e == a ? b : a;
      if (e < ns) continue;
      for (int k = 0; k < 3; k++) {
        const int v = lt.nb[3 * static_cast<size_t>(e) + k];
        if (v == o) continue;
        stack.push_back({e, v});
        depth.push_back(1);
      }
    }
    while (!stack.empty()) {
      const auto [c, d] = stack.back();
      const int dep = depth.back();
      stack.pop_back();
      depth.pop_back();
      const double q = lt.InsertionLnL(lt.Get(c, d), lt.Get(d, c), lt.Length(c, d), z);
      cand.push_back({q, c, d, ls});
      if (dep < radius && d >= ns)
        for (int k = 0; k < 3; k++) {
          const int v = lt.nb[3 * static_cast<size_t>(d) + k];
          if (v == c) continue;
          stack.push_back({d, v});
          depth.push_back(dep + 1);
        }
    }
    // 3. The best few with their three branches fitted.
    std::sort(cand.begin(), cand.end(), [](const Candidate& u, const Candidate& v) {
      if (u.quick != v.quick) return u.quick > v.quick;
      return std::make_pair(u.c, u.d) < std::make_pair(v.c, v.d);
    });
    double best = cur + MOVE_GAIN, bt[3] = {};
    int bc = -1, bd = -1;
    for (size_t i = 0; i < cand.size() && i < static_cast<size_t>(FULL_CANDIDATES); i++) {
      const Candidate& k = cand[i];
      if (k.quick < cur - QUICK_MARGIN) break;
      const double l = lt.Length(k.c, k.d);
      double t[3] = {l / 2, l / 2, k.ts};
      const double v = FitThree(lt.Get(k.c, k.d), lt.Get(k.d, k.c), side, t);
      if (v > best) {
        best = v;
        bc = k.c;
        bd = k.d;
        std::copy(t, t + 3, bt);
      }
    }
    // 4. Regraft: at the best place, or back where it was.
    if (bc < 0) {
      bc = a;
      bd = b;
      bt[0] = la;
      bt[1] = lb;
      bt[2] = ls;
    }
    lt.Insert(p, s, bc, bd, bt);
    if (bc == a && bd == b) return cur;
    moves++;
    // The branch left where the subtree was taken out.
    return lt.OptimiseEdge(a, b);
  }

  // One round over every subtree (both sides of every interior node's
  // branches) in a random order; returns the lnL reached.
  double SprRound(int radius, double cur) {
    const int ns = lt.ns;
    std::vector<std::pair<int, int>> prunes;
    for (int p = ns; p < 2 * ns - 2; p++)
      for (int k = 0; k < 3; k++) prunes.push_back({p, lt.nb[3 * static_cast<size_t>(p) + k]});
    for (size_t i = prunes.size(); i > 1; i--)
      std::swap(prunes[i - 1],
                prunes[static_cast<size_t>(StreamIndex(stream, static_cast<int>(i)))]);
    for (const auto& [p, s] : prunes) {
      if (lt.Slot(p, s) < 0) continue;  // p's neighbours changed since
      cur = TryPrune(p, s, radius, cur);
    }
    return cur;
  }

  // Rounds of SPR from lt's tree until they stop paying: with grow, a round
  // that gains less than ROUND_GAIN doubles the radius once and a second
  // such round ends the climb; without, the first such round ends it.
  double Climb(double cur, const std::string& label, bool grow, int radius) {
    if (lt.ns < 4) return cur;
    radius = std::max(1, radius);
    bool grown = false;
    for (;;) {
      const double before = cur;
      const int moves0 = moves;
      cur = SprRound(radius, cur);
      cur = Smooth();
      Report(label + ", spr radius " + std::to_string(radius), cur);
      if (moves > moves0 && cur - before > ROUND_GAIN) {
        grown = false;
        continue;
      }
      if (!grow || grown || radius >= opt.radiusMax) break;
      radius = std::min(2 * radius, opt.radiusMax);
      grown = true;
    }
    return cur;
  }

  // Random interchanges on a share of the interior branches.
  void Perturb() {
    const int ns = lt.ns;
    std::vector<std::pair<int, int>> inner;
    for (int u = ns; u < 2 * ns - 2; u++)
      for (int k = 0; k < 3; k++) {
        const int v = lt.nb[3 * static_cast<size_t>(u) + k];
        if (v > u) inner.push_back({u, v});
      }
    if (inner.empty()) return;
    const int m = std::max(
        1, static_cast<int>(std::lround(PERTURB_SHARE * static_cast<double>(inner.size()))));
    for (int i = 0; i < m; i++) {
      const auto [u0, v0] =
          inner[static_cast<size_t>(StreamIndex(stream, static_cast<int>(inner.size())))];
      int u = u0, v = v0;
      if (lt.Slot(u, v) < 0) continue;  // moved by an earlier interchange
      // One of u's other neighbours changes places with one of v's.
      int ka = StreamIndex(stream, 2), kb = StreamIndex(stream, 2);
      int a = -1, b = -1;
      for (int k = 0, n = 0; k < 3; k++) {
        const int y = lt.nb[3 * static_cast<size_t>(u) + k];
        if (y != v && n++ == ka) a = y;
      }
      for (int k = 0, n = 0; k < 3; k++) {
        const int y = lt.nb[3 * static_cast<size_t>(v) + k];
        if (y != u && n++ == kb) b = y;
      }
      const double ta = lt.Length(u, a), tb = lt.Length(v, b);
      lt.Relink(u, a, b, tb);
      lt.Relink(v, b, a, ta);
      lt.Relink(a, u, v, ta);
      lt.Relink(b, v, u, tb);
    }
    lt.TouchAll();
  }

  // Every branch of a new start at the one common length (of
  // UNIFORM_LENGTHS) that gives the highest lnL: a branch-by-branch fit from
  // lengths far too long gets stuck with many branches at zero.
  void UniformStart() {
    double best = 0, bestLength = UNIFORM_LENGTHS[0];
    for (size_t i = 0; i < std::size(UNIFORM_LENGTHS); i++) {
      std::fill(lt.len.begin(), lt.len.end(), UNIFORM_LENGTHS[i]);
      lt.TouchAll();
      const double l = lt.LnL();
      if (i == 0 || l > best) {
        best = l;
        bestLength = UNIFORM_LENGTHS[i];
      }
    }
    std::fill(lt.len.begin(), lt.len.end(), bestLength);
    lt.TouchAll();
  }

  // The lnL of lt's tree after its branches are fitted under the held model.
  double Smooth() {
    double l = lt.OptimiseAll(1);
    for (int pass = 0; pass < SMOOTH_PASSES; pass++) {
      const double l2 = lt.OptimiseAll(1);
      const bool done = l2 - l < SMOOTH_GAIN;
      l = l2;
      if (done) break;
    }
    return l;
  }

  // A tree with the tips added in file order, each at the branch of the
  // highest likelihood (pendant branch fitted) and its three branches
  // fitted: the stepwise addition by likelihood, under the held model.
  void AdditionByLikelihood() {
    const int ns = lt.ns;
    ClearTopology(lt);
    for (int k = 0; k < 3; k++) AddBranch(lt, ns, k, 0.1);
    int next = ns + 1;
    LikTree::Vec& w = lt.Scratch(1);
    for (int s = 3; s < ns; s++) {
      const LikTree::Side side = lt.Get(s, -1);
      double best = 0, bt = 0;
      int bu = -1, bv = -1;
      for (int u = ns; u < next; u++)
        for (int j = 0; j < 3; j++) {
          const int v = lt.nb[3 * static_cast<size_t>(u) + j];
          if (v < 0 || (v >= ns && v < u)) continue;
          const double l = lt.Length(u, v);
          lt.Combine(w, lt.Get(u, v), l / 2, lt.Get(v, u), l / 2);
          double ts = 0.1;
          const double q = lt.OptimiseSides(LikTree::AsSide(w), side, &ts);
          if (bu < 0 || q > best) {
            best = q;
            bu = u;
            bv = v;
            bt = ts;
          }
        }
      const double l = lt.Length(bu, bv);
      double t[3] = {l / 2, l / 2, bt};
      FitThree(lt.Get(bu, bv), lt.Get(bv, bu), side, t);
      const int q = next++;
      lt.Insert(q, s, bu, bv, t);
    }
  }
};

}  // namespace

void CheckStrongOptions() {
  if (com.search != 1 || com.runmode < 3) return;
  if (com.clock) FatalError("search = 1 does not work with a clock: use clock = 0");
  if (com.ngene > 1 || com.Mgene)
    FatalError("search = 1 takes one gene: use search = 0 for several genes");
  if (com.model == UNREST || com.model == UNRESTu)
    FatalError("search = 1 needs a reversible model (JC69 to REVu), not UNREST");
  if (com.nhomo) FatalError("search = 1 takes homogeneous models only (nhomo = 0)");
  if (com.alpha > 0 && (com.rho != 0 || !com.fix_rho))
    FatalError(
        "search = 1 does not take correlated rates at neighbouring sites (rho): use rho = 0");
}

double StrongSearch(const StrongOptions& opt, RandomState& stream, std::vector<double>& x,
                    std::vector<char>& space, StrongResult* result) {
  StrongResult own;
  if (!result) result = &own;
  *result = StrongResult();
  Search s{opt, stream, x, space, result, LikTree()};
  LikTree& lt = s.lt;
  // 1. The model of the first rounds: fitted on the start with its lengths
  // held, then again after the lengths are fitted under it (a fit of every
  // parameter at once costs as much as several rounds on a large tree).
  lt.Init(HeldModel());
  lt.SetFromCurrentTree();
  const bool sameLengths =
      std::adjacent_find(lt.len.begin(), lt.len.end(), std::not_equal_to<>()) == lt.len.end();
  s.Fit(2);
  if (sameLengths) s.UniformStart();
  s.Smooth();
  s.Fit(2);
  double cur = s.Smooth();
  const int ns = com.ns;
  s.Report("start tree", cur);
  Topology best = Save(lt, -1e300);
  // 2. Every start climbed under the model of the first fit.
  std::vector<int> starts{0};
  if (opt.distanceStart && ns > 3) starts.push_back(1);
  for (int i = 0; i < opt.parsimonyStarts && ns > 3; i++) starts.push_back(2);
  if (opt.additionStart && ns > 3) {
    s.AdditionByLikelihood();
    cur = s.Smooth();
    s.Report("stepwise addition", cur);
  }
  const Topology given = Save(lt, cur);
  for (size_t i = 0; i < starts.size(); i++) {
    const std::string label = "start " + std::to_string(i + 1);
    if (starts[i] == 0)
      Load(lt, given);
    else if (starts[i] == 1)
      NeighbourJoiningTree(lt);
    else
      RandomParsimonyTree(lt, stream);
    double l = starts[i] == 0 ? lt.OptimiseAll(1) : (s.UniformStart(), s.Smooth());
    l = s.Climb(l, label, false, opt.radiusStart);
    if (l > best.lnL) best = Save(lt, l);
  }
  // 3. The best tree with the model refitted, and perturbations of it.
  Load(lt, best);
  cur = s.Fit(2);
  cur = s.Smooth();
  cur = s.Climb(cur, "best start", true, opt.radiusStart);
  best = Save(lt, cur);
  for (int fails = 0, k = 1; fails < opt.stopAfter && ns > 4; k++) {
    s.Perturb();
    double l = s.Smooth();
    l = s.Climb(l, "perturbation " + std::to_string(k), false, opt.radiusPerturbed);
    if (l > best.lnL + GAIN_MIN) {
      // The model refitted on the better tree before the next perturbation.
      s.Fit(2);
      best = Save(lt, s.Smooth());
      fails = 0;
    } else {
      Load(lt, best);
      fails++;
    }
    s.Report("perturbation " + std::to_string(k) + (fails ? ", no gain" : ", better tree"),
             best.lnL);
  }
  // 4. The full fit of the best tree.
  Load(lt, best);
  const double lnL = s.Fit(1);
  result->candidates = lt.candidates;
  result->seconds = std::chrono::duration<double>(Clock::now() - s.t0).count();
  s.Report("full fit", lnL);
  lt.ToCurrentTree();
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) nodes[i].branch = x[static_cast<size_t>(nodes[i].ibranch)];
  tree.lnL = -lnL;
  return -lnL;
}
