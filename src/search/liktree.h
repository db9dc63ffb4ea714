// An unrooted bifurcating tree with the conditional vectors of every
// direction of every branch, kept up to date as branches and subtrees move,
// for the strong search: a candidate tree is scored by a few Newton steps on
// the branches around its change, with the substitution model held, and
// never by a pass over the whole tree.
//
// Nodes: tips 0..ns-1 (one neighbour), interior nodes ns..2ns-3 (three).
// The vector of direction (u, k) is the likelihood of the data in the part
// of the tree on u's side of the branch from u to its k-th neighbour, given
// the state at u: npatt x ncat x 4 doubles, pattern-major, states T C A G
// innermost, with a count per pattern of the factors 2^256 taken out.
// A vector is computed when asked for and marked out of date whenever a
// branch on its side changes; it then stays out of date until asked for, so
// a change costs the vectors on the path from it to where the next score is
// taken, as in the branch optimiser of the fit.
#pragma once
#include <vector>

#include "likelihood/sitemodel.h"

// The substitution model held while the topology moves: the eigen system of
// the rate matrix, the base frequencies and the rate categories.
struct HeldModel {
  int ncat = 1;
  double rate[NCATG] = {1}, freq[NCATG] = {1};
  double pi[4] = {0.25, 0.25, 0.25, 0.25};
  int nroots = 4;
  double root[4] = {};
  double cijk[64] = {};
};
// The model of the last likelihood evaluation of the fit (Root, Cijk, com.pi
// and the rate categories, times the gene rate).
HeldModel CurrentHeldModel();

constexpr double MIN_LENGTH = 1e-8, MAX_LENGTH = 10;

class LikTree {
 public:
  int ns = 0;
  // 3 per node (tips: the first only, the others -1) and the length of the
  // branch to each.
  std::vector<int> nb;
  std::vector<double> len;

  // The tips' state sets (ParsimonyTipSet) of the current data; the
  // topology is set apart (SetFromCurrentTree or by hand).
  void Init(const HeldModel& m);
  void SetModel(const HeldModel& m);
  // The topology and lengths of the current tree of the program (bifurcating,
  // unrooted or rooted on a node of two sons, which is removed) and back.
  void SetFromCurrentTree();
  void ToCurrentTree() const;

  int Slot(int u, int v) const;  // index k of neighbour v of u, -1 when none
  double Length(int u, int v) const { return len[3 * u + Slot(u, v)]; }
  void SetLength(int u, int v, double t);
  // Re-links: replaces u's neighbour `from` by `to` (length t), keeping the
  // vectors that stay valid; the caller re-links both ends.
  void Relink(int u, int from, int to, double t);
  // Puts node p (out of the tree but for its branch to s, or a new node for
  // a new tip s) on the branch (c, d): lengths t[0] to c, t[1] to d, t[2]
  // to s.
  void Insert(int p, int s, int c, int d, const double* t);
  // Marks out of date every vector with the branch (u, v) on its side.
  void Touch(int u, int v);
  void TouchAll();

  // lnL with every branch as it is (scored on branch (u, v), any branch).
  double LnL();
  double EdgeLnL(int u, int v);
  // Newton steps on the length of branch (u, v); returns lnL at the end.
  double OptimiseEdge(int u, int v);
  // Every branch once, in a walk from node ns, npass times; returns lnL.
  double OptimiseAll(int npass);

  // A side of a branch: the vector of u away from v, with its scale counts
  // (tips: their sets, one per pattern, and no scale counts).
  struct Side {
    const double* v = nullptr;  // null for a tip
    const int* sc = nullptr;
    const unsigned char* mask = nullptr;  // a tip's sets
  };
  Side Get(int u, int v);

  // Scratch vectors of the candidates (npatt x ncat x 4, npatt counts).
  struct Vec {
    std::vector<double> v;
    std::vector<int> sc;
  };
  // out = (P(t1) side1) x (P(t2) side2): the vector of a new node with the
  // two sides as its other neighbours.
  void Combine(Vec& out, const Side& s1, double t1, const Side& s2, double t2);
  // out = P(t) side, each pattern and category (the scale counts copied).
  void Propagate(Vec& out, const Side& s, double t);
  // lnL of a new node on the branch (c, d), at half its length t from each,
  // whose third neighbour's side, already moved along its branch, is z
  // (Propagate): the first score of a regrafting, its branches held.
  double InsertionLnL(const Side& c, const Side& d, double t, const Vec& z);
  static Side AsSide(const Vec& w) { return {w.v.data(), w.sc.data(), nullptr}; }
  // lnL of a branch of length t between two sides and Newton steps on t
  // (*t in and out).
  double SidesLnL(const Side& a, const Side& b, double t);
  double OptimiseSides(const Side& a, const Side& b, double* t, int maxIter = 30);
  Vec& Scratch(int i);       // i = 0, 1, 2
  long long candidates = 0;  // branch fits done (Newton runs)

 private:
  HeldModel model;
  int npatt = 0, ncat = 1;
  size_t width = 0;                    // doubles per vector
  std::vector<unsigned char> tipmask;  // ns x npatt
  std::vector<double> part;            // 3 (ns - 2) vectors
  std::vector<int> scale;
  std::vector<char> valid;
  std::vector<double> coef, fh;  // per pattern: A coefficients, f and derivatives
  std::vector<Vec> scratch;
  void Compute(int u, int k);
  void TipTables(const double* P, double* tab) const;
  void CombineInto(double* out, int* osc, const Side& s1, double t1, const Side& s2, double t2);
  void PMatrices(double t, double* P) const;  // ncat matrices
  // The branch sums of sides a and b per pattern, category and root.
  void Coefficients(const Side& a, const Side& b);
  double FromCoefficients(double t, double* d1, double* d2);
  void Invalidate(int x, int from);
};
