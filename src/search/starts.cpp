/*
 * Builds start topologies for the tree search by writing neighbour slots and lengths directly.
 * Tips are numbered from 0 to ns - 1 and interior nodes from ns upwards, with three slots per node
 * in nb and len, and -1 marking a free slot. Both builders clear the topology first, take new
 * interior nodes in rising order and call TouchAll only once the tree is complete. Both need at
 * least three tips, since they finish or begin with a three-way node. Random choices come solely
 * from the caller's stream, so an equal state and data give an equal tree.
 */
#include "search/starts.h"

#include <algorithm>
#include <vector>

#include "core/com.h"
#include "data/distances.h"
#include "tree/conversions.h"
#include "tree/parsimony.h"

double StreamUniform(RandomState& stream) {
  stream.w = 69069u * stream.w + 1u;
  return stream.w / 4294967296.0;
}

// Needs n of at least 1; n = 0 would give -1. A uniform of 0.75 with n = 4 gives index 3. Each
// call uses one draw, even for n = 1.
int StreamIndex(RandomState& stream, int n) {
  return std::min(n - 1, static_cast<int>(StreamUniform(stream) * n));
}

// Old lengths stay in len until a branch is written to their slot.
void ClearTopology(LikTree& lt) {
  std::fill(lt.nb.begin(), lt.nb.end(), -1);
  lt.TouchAll();
}

void AddBranch(LikTree& lt, int u, int v, double t) {
  for (int w : {u, v}) {
    const int other = w == u ? v : u;
    // Both ends store the length, so later changes must update both. An end with no free slot is
    // left as it is.
    for (int k = 0; k < 3; k++)
      if (lt.nb[3 * static_cast<size_t>(w) + k] < 0) {
        lt.nb[3 * static_cast<size_t>(w) + k] = other;
        lt.len[3 * static_cast<size_t>(w) + k] = t;
        break;
      }
  }
}

namespace {

// Fitch's sets of every direction of every branch of a partial tree, worked
// out when asked for.
struct FitchSides {
  // Held by reference: the cached sets hold only while the topology stays unchanged.
  const LikTree& lt;
  int npatt;
  std::vector<unsigned char> tips, sets;
  std::vector<char> done;
  FitchSides(const LikTree& t) : lt(t), npatt(com.npatt) {
    tips.resize(static_cast<size_t>(lt.ns) * npatt);
    for (int j = 0; j < lt.ns; j++)
      for (int h = 0; h < npatt; h++)
        tips[static_cast<size_t>(j) * npatt + h] =
            static_cast<unsigned char>(ParsimonyTipSet(j, h) & 15);
    sets.resize(lt.nb.size() * npatt);
    done.assign(lt.nb.size(), 0);
  }
  // The sets of u's side of the branch to v.
  const unsigned char* Side(int u, int v) {
    // A tip's set does not depend on direction, so v is ignored here and may be -1.
    if (u < lt.ns) return &tips[static_cast<size_t>(u) * npatt];
    const int k = lt.Slot(u, v);
    const size_t idx = 3 * static_cast<size_t>(u) + k;
    unsigned char* s = &sets[idx * npatt];
    // Flags belong to directed branches, so the two sides of one branch are cached separately. The
    // buffer never grows after construction, which keeps pointers from the recursive calls valid.
    if (done[idx]) return s;
    const int c1 = lt.nb[3 * static_cast<size_t>(u) + (k + 1) % 3];
    const int c2 = lt.nb[3 * static_cast<size_t>(u) + (k + 2) % 3];
    const unsigned char* a = Side(c1, u);
    const unsigned char* b = Side(c2, u);
    for (int h = 0; h < npatt; h++) {
      const unsigned char x = a[h] & b[h];
      // Sets 3 and 6 share 2, so the result is 2; sets 1 and 2 share nothing and give 3.
      s[h] = x ? x : static_cast<unsigned char>(a[h] | b[h]);
    }
    done[idx] = 1;
    return s;
  }
};

}  // namespace

void RandomParsimonyTree(LikTree& lt, RandomState& stream) {
  const int ns = lt.ns, npatt = com.npatt;
  std::vector<int> order(static_cast<size_t>(ns));
  for (int i = 0; i < ns; i++) order[static_cast<size_t>(i)] = i;
  for (int i = ns - 1; i > 0; i--)
    std::swap(order[static_cast<size_t>(i)],
              order[static_cast<size_t>(StreamIndex(stream, i + 1))]);
  ClearTopology(lt);
  int next = ns;
  for (int k = 0; k < 3; k++) AddBranch(lt, next, order[static_cast<size_t>(k)], 0.1);
  next++;
  std::vector<int> edges;
  for (int k = 3; k < ns; k++) {
    const int s = order[static_cast<size_t>(k)];
    // Rebuilt for every tip, because the last insertion changed the sets of many directions.
    FitchSides f(lt);
    const unsigned char* ms = f.Side(s, -1);
    // The branches of the tree so far: each once, from its interior end.
    double best = 0;
    int bu = -1, bv = -1, nties = 0;
    for (int u = ns; u < next; u++)
      for (int j = 0; j < 3; j++) {
        const int v = lt.nb[3 * static_cast<size_t>(u) + j];
        // A branch between two interior nodes is met from both ends and kept only from the
        // lower-numbered one.
        if (v < 0 || (v >= ns && v < u)) continue;
        const unsigned char* a = f.Side(u, v);
        const unsigned char* b = f.Side(v, u);
        double cost = 0;
        for (int h = 0; h < npatt; h++) {
          const unsigned char x = a[h] & b[h];
          const unsigned char r = x ? x : static_cast<unsigned char>(a[h] | b[h]);
          // Only the added changes are counted, as the cost of the existing tree is the same for
          // every branch. With sides 1 and 2, r is 3: a tip set of 2 costs nothing, one of 4 costs
          // the pattern's weight.
          if (!(r & ms[h])) cost += com.fpatt[static_cast<size_t>(h)];
        }
        if (bu < 0 || cost < best - 1e-9) {
          best = cost;
          bu = u;
          bv = v;
          nties = 1;
        } else if (cost < best + 1e-9 && StreamUniform(stream) * ++nties < 1) {
          bu = u;
          bv = v;
        }
      }
    // The new node q splits branch (bu, bv) and takes tip s.
    const int q = next++;
    // Slots are found by their old neighbour, so each is looked up before it is overwritten.
    lt.nb[3 * static_cast<size_t>(bu) + lt.Slot(bu, bv)] = q;
    lt.nb[3 * static_cast<size_t>(bv) + lt.Slot(bv, bu)] = q;
    for (int j = 0; j < 3; j++) lt.nb[3 * static_cast<size_t>(q) + j] = -1;
    for (int w : {bu, bv, s}) {
      for (int j = 0; j < 3; j++)
        if (lt.nb[3 * static_cast<size_t>(q) + j] < 0) {
          lt.nb[3 * static_cast<size_t>(q) + j] = w;
          break;
        }
    }
    if (s < ns) lt.nb[3 * static_cast<size_t>(s)] = q;
  }
  // Insertions above leave lengths unset, so every slot is filled here.
  std::fill(lt.len.begin(), lt.len.end(), 0.1);
  lt.TouchAll();
}

void NeighbourJoiningTree(LikTree& lt) {
  const int ns = lt.ns;
  const double small = 1e-6;
  // Distances of the active clusters, by position in `id`.
  std::vector<int> id(static_cast<size_t>(ns));
  std::vector<std::vector<double>> D(static_cast<size_t>(ns),
                                     std::vector<double>(static_cast<size_t>(ns), 0));
  for (int i = 0; i < ns; i++) {
    id[static_cast<size_t>(i)] = i;
    for (int j = 0; j < i; j++) {
      double kappa = 0;
      const double d = PairDistance(i, j, std::min(com.model, static_cast<int>(TN93)), 0, &kappa);
      D[static_cast<size_t>(i)][static_cast<size_t>(j)] =
          D[static_cast<size_t>(j)][static_cast<size_t>(i)] = d;
    }
  }
  ClearTopology(lt);
  int next = ns;
  std::vector<double> r;
  // Each pass joins two clusters into one, leaving three for the final node.
  for (int m = ns; m > 3; m--) {
    r.assign(static_cast<size_t>(m), 0);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < m; j++)
        r[static_cast<size_t>(i)] += D[static_cast<size_t>(i)][static_cast<size_t>(j)];
    int bi = 0, bj = 1;
    double bq = 0;
    for (int i = 0; i < m; i++)
      for (int j = i + 1; j < m; j++) {
        const double q = (m - 2) * D[static_cast<size_t>(i)][static_cast<size_t>(j)] -
                         r[static_cast<size_t>(i)] - r[static_cast<size_t>(j)];
        // The first pair seeds the minimum; on equal values the earlier pair stays.
        if ((i == 0 && j == 1) || q < bq) {
          bq = q;
          bi = i;
          bj = j;
        }
      }
    const double dij = D[static_cast<size_t>(bi)][static_cast<size_t>(bj)];
    // With m = 4, dij = 0.3 and row sums 1.0 and 0.8, li is 0.15 + 0.2 / 4 = 0.2, leaving 0.1 for
    // the other branch.
    const double li =
        dij / 2 + (r[static_cast<size_t>(bi)] - r[static_cast<size_t>(bj)]) / (2.0 * (m - 2));
    const int u = next++;
    AddBranch(lt, u, id[static_cast<size_t>(bi)], std::max(li, small));
    // Uses li before its floor: dij = 0.1 and li = -0.01 give 0.11 here.
    AddBranch(lt, u, id[static_cast<size_t>(bj)], std::max(dij - li, small));
    // The new cluster takes bi's place; bj's place gets the last one.
    for (int k = 0; k < m; k++) {
      if (k == bi || k == bj) continue;
      const double d = (D[static_cast<size_t>(bi)][static_cast<size_t>(k)] +
                        D[static_cast<size_t>(bj)][static_cast<size_t>(k)] - dij) /
                       2;
      D[static_cast<size_t>(bi)][static_cast<size_t>(k)] =
          D[static_cast<size_t>(k)][static_cast<size_t>(bi)] = d;
    }
    id[static_cast<size_t>(bi)] = u;
    const int last = m - 1;
    // Since bj is greater than bi, the new cluster is never in the last place and is not moved.
    if (bj != last) {
      id[static_cast<size_t>(bj)] = id[static_cast<size_t>(last)];
      for (int k = 0; k < m; k++) {
        D[static_cast<size_t>(bj)][static_cast<size_t>(k)] =
            D[static_cast<size_t>(last)][static_cast<size_t>(k)];
        D[static_cast<size_t>(k)][static_cast<size_t>(bj)] =
            D[static_cast<size_t>(k)][static_cast<size_t>(last)];
      }
      // The copy put a distance between two clusters on the diagonal; it must be zero because the
      // row sums include it.
      D[static_cast<size_t>(bj)][static_cast<size_t>(bj)] = 0;
    }
  }
  // The last three clusters meet at the last interior node.
  const double d01 = D[0][1], d02 = D[0][2], d12 = D[1][2];
  const int c = next;
  // Distances 0.3, 0.4 and 0.5 for d01, d02 and d12 give lengths 0.1, 0.2 and 0.3.
  AddBranch(lt, c, id[0], std::max((d01 + d02 - d12) / 2, small));
  AddBranch(lt, c, id[1], std::max((d01 + d12 - d02) / 2, small));
  AddBranch(lt, c, id[2], std::max((d02 + d12 - d01) / 2, small));
  lt.TouchAll();
}
