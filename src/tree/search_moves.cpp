/*
 * Edits the current tree in place and builds a starting tree by adding sequences one at a time
 * under parsimony. Edits go either through the branch table, followed by BranchesToNodes, or
 * through the node records, followed by NodesToBranches. The stepwise addition tries the next tip
 * on each branch of a saved tree, scores a trial by recomputing just the nodes between that tip
 * and the root, and then stores the chosen tree's rows as the reference for the next tip. Those
 * rows live in one shared object, so ParsimonyStart must run before ParsimonyAfterAttach, and two
 * additions cannot overlap.
 */
#include "tree/search_moves.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/com.h"
#include "tree/conversions.h"
#include "tree/parsimony.h"
#include "util/error.h"
#include "util/log.h"
#include "util/progress.h"
#include "util/timer.h"

namespace {

// A node record set to a fresh node with the given branch length.
void FreshNode(Node& n, double length) {
  n = Node();
  n.branch = length;
}

// Work arrays of the stepwise addition under parsimony: per node (in the
// numbering of the reference tree) and pattern, the state set (one bit per
// state) and the number of changes below the node.
struct ParsimonyWork {
  int npatt = 0;
  std::vector<int> sets, counts;  // node-major: [node * npatt + h]
  // Rows of one trial, kept apart from sets and counts so that a rejected position leaves the
  // reference unchanged.
  std::vector<int> pathSets, pathCounts;
};
ParsimonyWork mp;

}  // namespace

// com.ns is not part of the copy, so a caller that changed it has to set it back itself.
void SaveTree(TreeCopy& copy) {
  copy.nbranch = tree.nbranch;
  copy.nnode = tree.nnode;
  copy.root = tree.root;
  copy.lnL = tree.lnL;
  copy.branches.assign(&tree.branches[0][0], &tree.branches[0][0] + ptrdiff_t{2} * tree.nbranch);
  copy.nodes.assign(nodes, nodes + tree.nnode);
}

void RestoreTree(const TreeCopy& copy) {
  tree.nbranch = copy.nbranch;
  tree.nnode = copy.nnode;
  tree.root = copy.root;
  tree.lnL = copy.lnL;
  for (int i = 0; i < copy.nbranch; i++) {
    tree.branches[i][0] = copy.branches[2 * static_cast<size_t>(i)];
    tree.branches[i][1] = copy.branches[2 * static_cast<size_t>(i) + 1];
  }
  // The records carry father, sons and ibranch with them, so the links agree with the table
  // without a call to BranchesToNodes.
  for (int i = 0; i < copy.nnode; i++) nodes[i] = copy.nodes[static_cast<size_t>(i)];
}

int AttachTip(int is, int ib, double newTipLength) {
  const int nb = tree.nbranch;
  // Both tests stand before the first write, because callers rely on an unchanged tree after -1.
  if (ib < 0 || ib > nb || (ib == nb && !com.clock)) return -1;
  if (tree.nnode + 2 > NodeCapacity() || nb + 2 > NBRANCH) return -1;
  // Frees the numbers is and is + 1. With is = 3 on the star, root 3 becomes 5 and branch 0 turns
  // from 3-0 into 5-0; splitting it then gives 5-4, 4-0 and 4-3.
  for (int i = 0; i < nb; i++)
    for (int j = 0; j < 2; j++)
      if (tree.branches[i][j] >= is) tree.branches[i][j] += 2;
  if (tree.root >= is) tree.root += 2;
  // The node records move with their numbers.
  for (int v = tree.nnode - 1; v >= is; v--) nodes[v + 2] = nodes[v];
  if (ib < nb) {
    const int s = tree.branches[ib][1];
    tree.branches[ib][1] = is + 1;
    tree.branches[nb][0] = is + 1;
    tree.branches[nb][1] = s;
    tree.branches[nb + 1][0] = is + 1;
    tree.branches[nb + 1][1] = is;
    const double half = nodes[s].branch > 0 ? nodes[s].branch / 2 : 0;
    nodes[s].branch = half;
    FreshNode(nodes[is + 1], half);
  } else {
    const int oldroot = tree.root;
    tree.branches[nb][0] = is + 1;
    tree.branches[nb][1] = oldroot;
    tree.branches[nb + 1][0] = is + 1;
    tree.branches[nb + 1][1] = is;
    tree.root = is + 1;
    // The old root now has a branch above it and needs a length; the new root has none and takes
    // -1, as the root does in AdditionTreeMP.
    nodes[oldroot].branch = newTipLength;
    FreshNode(nodes[is + 1], -1);
  }
  FreshNode(nodes[is], newTipLength);
  tree.nbranch = nb + 2;
  BranchesToNodes();
  return 0;
}

void ResolvePair(int inode, int j, int k, double newLength) {
  Node& a = nodes[inode];
  const int n = tree.nnode;
  if (n >= NodeCapacity() || j < 0 || j >= k || k >= a.nson) FatalError("nnode != nbranch + 1?");
  const int sj = a.sons[j], sk = a.sons[k];
  FreshNode(nodes[n], newLength);
  nodes[n].father = inode;
  nodes[n].nson = 2;
  nodes[n].sons[0] = sj;
  nodes[n].sons[1] = sk;
  nodes[sj].father = n;
  nodes[sk].father = n;
  // With sons A B C D, j = 0 and k = 2, the list becomes n B D. Since j < k, closing the gap at k
  // does not move the slot just given to n.
  a.sons[j] = n;
  for (int i = k; i < a.nson - 1; i++) a.sons[i] = a.sons[i + 1];
  a.nson--;
  tree.nnode = n + 1;
  NodesToBranches();
  CheckNodeBranchCount();
}

bool IsBifurcating() {
  const int rootsons = nodes[tree.root].nson;
  // A binary tree of 5 tips has 8 branches under a root of two sons and 7 under a root of three.
  if (tree.nbranch != 2 * com.ns - 2 - (rootsons == 3 ? 1 : 0)) return false;
  for (int i = com.ns; i < tree.nnode; i++) {
    const int want = i == tree.root ? rootsons : 2;
    if (nodes[i].nson != want || (i == tree.root && want != 2 && want != 3)) return false;
  }
  return true;
}

void NeighborNNI(int i) {
  if (!IsBifurcating()) FatalError("err NeighborNNI: multificating tree.");
  // i / 2 picks the branch among those that lead to an interior node, and i % 2 the son of its
  // lower node to exchange. For i = 5 that is the third such branch and son 1.
  int want = i / 2, ib = -1;
  for (int b = 0; b < tree.nbranch; b++) {
    if (tree.branches[b][1] >= com.ns && want-- == 0) {
      ib = b;
      break;
    }
  }
  if (ib < 0 || i < 0) FatalError("err NeighborNNI: multificating tree.");
  const int a = tree.branches[ib][0], b = tree.branches[ib][1];
  const int u = nodes[a].sons[0] == b ? nodes[a].sons[1] : nodes[a].sons[0];
  const int w = nodes[b].sons[i % 2];
  // Both branch numbers are read before the table changes. Exchanging the son ends moves whole
  // subtrees, and the lengths follow because they sit in the node records.
  const int bu = nodes[u].ibranch, bw = nodes[w].ibranch;
  tree.branches[bu][1] = w;
  tree.branches[bw][1] = u;
  BranchesToNodes();
}

void ParsimonyStart() {
  mp.npatt = com.npatt;
  // Room for the 2 ns - 1 nodes of a rooted binary tree of all sequences, so com.ns must still be
  // the full count here; AdditionTreeMP lowers it to 3 afterwards.
  const size_t n = static_cast<size_t>(2 * com.ns - 1) * static_cast<size_t>(com.npatt);
  try {
    mp.sets.assign(n, 0);
    mp.counts.assign(n, 0);
    mp.pathSets.clear();
    mp.pathCounts.clear();
  } catch (const std::exception&) {
    FatalError("oom U0&step0");
  }
  Log(LogLevel::VERBOSE, "\n%9ld bytes for MP (U0 & N0)\n", static_cast<long>(n * 8));
  for (int j = 0; j < 3 && j < com.ns; j++)
    for (int h = 0; h < com.npatt; h++)
      mp.sets[static_cast<size_t>(j) * com.npatt + h] = ParsimonyTipSet(j, h);
}

void ParsimonyRelease() {
  // Assigning empty vectors gives the memory back, where clear() could keep the capacity.
  mp.sets = std::vector<int>();
  mp.counts = std::vector<int>();
  mp.pathSets = std::vector<int>();
  mp.pathCounts = std::vector<int>();
}

// A new tip can alter the sets and counts of its ancestors alone. The walk goes up from the tip
// and takes the subtrees hanging off the path from the reference, which must describe the tree as
// it was before AttachTip.
double ParsimonyAfterAttach(int is, int store) {
  const int np = mp.npatt;
  const size_t unp = static_cast<size_t>(np);
  // Rows of the reference: node v of the new tree was v (v < is) or v - 2.
  auto ref = [&](int v) { return static_cast<size_t>(v < is ? v : v - 2) * unp; };
  // The path from the new tip to the root.
  std::vector<int> path;
  for (int f = nodes[is].father; f >= 0; f = nodes[f].father) path.push_back(f);
  const size_t need = (path.size() + 1) * unp;
  if (mp.pathSets.size() < need) {
    try {
      mp.pathSets.resize(need);
      mp.pathCounts.resize(need);
    } catch (const std::exception&) {
      FatalError("oom U0&step0");
    }
  }
  // Row 0: the new tip; row k: path[k - 1].
  int* ps = mp.pathSets.data();
  int* pc = mp.pathCounts.data();
  for (int h = 0; h < np; h++) {
    ps[h] = ParsimonyTipSet(is, h);
    pc[h] = 0;
  }
  int v = is;
  for (size_t k = 1; k <= path.size(); k++) {
    const int f = path[k - 1];
    int* fs = ps + k * unp;
    int* fc = pc + k * unp;
    const int* vs = ps + (k - 1) * unp;
    const int* vc = pc + (k - 1) * unp;
    const Node& nf = nodes[f];
    // The other sons of f, all from the reference.
    int others[MAXNSONS], no = 0;
    for (int s = 0; s < nf.nson; s++)
      if (nf.sons[s] != v) others[no++] = nf.sons[s];
    if (no == 1) {
      const int* os = mp.sets.data() + ref(others[0]);
      const int* oc = mp.counts.data() + ref(others[0]);
      for (int h = 0; h < np; h++) {
        // Sets 3 and 2 share state 2 and cost nothing; sets 1 and 4 share none, so the father gets
        // 5 and one more change.
        const int both = vs[h] & os[h];
        fs[h] = both ? both : vs[h] | os[h];
        fc[h] = vc[h] + oc[h] + (both ? 0 : 1);
      }
    } else {
      // A root of three sons.
      const int* as = mp.sets.data() + ref(others[0]);
      const int* ac = mp.counts.data() + ref(others[0]);
      const int* bs = mp.sets.data() + ref(others[no > 1 ? 1 : 0]);
      const int* bc = mp.counts.data() + ref(others[no > 1 ? 1 : 0]);
      for (int h = 0; h < np; h++) {
        const int x = vs[h], y = as[h], z = bs[h];
        // One state common to all three sons costs no change, a state shared by two costs one, and
        // three disjoint sets cost two: 1, 1, 2 gives 1 and 1, 2, 4 gives 2.
        const int extra = (x & y & z) ? 0 : ((x & y) || (x & z) || (y & z)) ? 1 : 2;
        fs[h] = (x & y & z) ? x & y & z : (x & y) | (x & z) | (y & z);
        fc[h] = vc[h] + ac[h] + bc[h] + extra;
      }
    }
    v = f;
  }
  const int* rc = pc + path.size() * unp;
  double length = 0;
  for (int h = 0; h < np; h++) length += rc[h] * com.fpatt[static_cast<size_t>(h)];
  if (store) {
    // Rows move to the new numbering (from the top, so no row is overwritten
    // before it was moved), then the tip and the path take their new rows.
    for (int u = tree.nnode - 1; u >= is + 2; u--)
      for (int h = 0; h < np; h++) {
        mp.sets[static_cast<size_t>(u) * unp + h] = mp.sets[static_cast<size_t>(u - 2) * unp + h];
        mp.counts[static_cast<size_t>(u) * unp + h] =
            mp.counts[static_cast<size_t>(u - 2) * unp + h];
      }
    auto put = [&](int node, size_t row) {
      for (int h = 0; h < np; h++) {
        mp.sets[static_cast<size_t>(node) * unp + h] = ps[row * unp + h];
        mp.counts[static_cast<size_t>(node) * unp + h] = pc[row * unp + h];
      }
    };
    put(is, 0);
    for (size_t k = 1; k <= path.size(); k++) put(path[k - 1], k);
  }
  return length;
}

int AdditionTreeMP() {
  const int ns = com.ns;
  ParsimonyStart();
  // The star of the first three sequences.
  com.ns = 3;
  tree.root = 3;
  tree.nbranch = 3;
  for (int i = 0; i < 3; i++) {
    tree.branches[i][0] = 3;
    tree.branches[i][1] = i;
  }
  BranchesToNodes();
  for (int i = 0; i < 4; i++) {
    nodes[i].branch = i == 3 ? -1 : 0.1;
    nodes[i].label = -1;
  }
  // With is = 2 the rows of tips 0 and 1 keep their numbers, and the path is just the root, node
  // 3.
  double length = ParsimonyAfterAttach(2, 0);  // the three tips alone
  int nties = 0;
  TreeCopy saved;
  for (int is = 3; is < ns; is++) {
    SaveTree(saved);
    double best = 0;
    int bestib = 0;
    bool tied = false;
    for (int ib = 0; ib < saved.nbranch; ib++) {
      // AttachTip renumbers nodes and splits a branch, so a trial has to start from the saved tree
      // for ib to mean the same branch.
      RestoreTree(saved);
      com.ns++;
      AttachTip(is, ib);
      const double d = ParsimonyAfterAttach(is, 0);
      if (ib == 0 || d < best) {
        best = d;
        bestib = ib;
        tied = false;
      } else if (d == best) {
        tied = true;
        // A random number is drawn only on a tie, so the ties met decide how far the shared stream
        // advances.
        if (RandomUniform() < 0.1) {
          bestib = ib;
          tied = false;
        }
      }
      com.ns--;
    }
    if (tied) nties++;
    RestoreTree(saved);
    com.ns = is + 1;
    AttachTip(is, bestib);
    // The best position was attached again, and store = 1 now makes its rows the reference in the
    // new numbering.
    length = ParsimonyAfterAttach(is, 1);
    // Into a file or a pipe only the last count is written.
    if (ScreenIsTerminal() || is == ns - 1) {
      Log(LogLevel::NORMAL, "\r  Added %d [%5.0f steps]", is + 1, length);
      LogFlush();
    }
  }
  com.ns = ns;
  Log(LogLevel::VERBOSE, "  %d stages with ties, ", nties);
  // Set after the loop, because RestoreTree puts the saved lnL back at each stage.
  tree.lnL = length;
  ParsimonyRelease();
  return 0;
}
