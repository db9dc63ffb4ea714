#include "tree/conversions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "tree/tree.h"
#include "util/alphabet.h"
#include "util/error.h"

void BranchesToNodes() {
  int cap = NodeCapacity();
  if (tree.nbranch < 0 || tree.nbranch > NBRANCH || tree.nbranch + 1 > cap)
    FatalError("too many branches for the node array");
  tree.nnode = tree.nbranch + 1;
  for (int i = 0; i < tree.nnode; i++) {
    nodes[i].ibranch = -1;
    nodes[i].father = -1;
    nodes[i].nson = 0;
  }
  for (int i = 0; i < tree.nbranch; i++) {
    int f = tree.branches[i][0], s = tree.branches[i][1];
    // The table must only name nodes of the tree, and no node may get more
    // sons than its record holds.
    if (f < 0 || f >= tree.nnode || s < 0 || s >= tree.nnode)
      FatalError("node number outside the tree in the branch table");
    if (nodes[f].nson >= MAXNSONS) FatalError("too many daughter nodes, raise MAXNSONS");
    nodes[f].sons[nodes[f].nson++] = s;
    nodes[s].father = f;
    nodes[s].ibranch = i;
  }
}

void NodesToBranches() {
  tree.nbranch = 0;
  // Explicit stack of (node, next son position): preorder, sons in order.
  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(tree.root, 0);
  while (!stack.empty()) {
    auto& [v, k] = stack.back();
    if (k >= nodes[v].nson) {
      stack.pop_back();
      continue;
    }
    int s = nodes[v].sons[k++];
    // A walk longer than the table can only come from a node form that is
    // not a tree.
    if (tree.nbranch >= NBRANCH) FatalError("nnode != nbranch + 1?");
    tree.branches[tree.nbranch][0] = v;
    tree.branches[tree.nbranch][1] = s;
    nodes[s].ibranch = tree.nbranch++;
    if (nodes[s].nson > 0) stack.emplace_back(s, 0);
  }
}

void CheckNodeBranchCount() {
  if (tree.nnode != tree.nbranch + 1) FatalError("nnode != nbranch + 1?");
}

void MoveRoot(int newroot) {
  int oldroot = tree.root;
  if (newroot == oldroot) return;
  for (int v = newroot; v != oldroot;) {
    int f = nodes[v].father;
    int b = nodes[v].ibranch;
    tree.branches[b][0] = v;
    tree.branches[b][1] = f;
    if (nodes[f].nson > 0 && f < static_cast<int>(conPValid.size())) conPValid[f] = 0;
    v = f;
  }
  tree.root = newroot;
  BranchesToNodes();
  // Each node on the path takes the length and label of the branch that now
  // leads to it, which was stored on its new father.
  for (int e = oldroot; e != newroot;) {
    int f = nodes[e].father;
    nodes[e].branch = nodes[f].branch;
    nodes[e].label = nodes[f].label;
    if (com.nhomo == 2) nodes[e].kappa = nodes[f].kappa;
    e = f;
  }
  nodes[newroot].branch = -1;
  nodes[newroot].label = -1;
  if (com.nhomo == 2) nodes[newroot].kappa = -1;
}

void MoveRootAlongPath(int newroot, std::vector<int>* cleared) {
  const int oldroot = tree.root;
  if (newroot == oldroot) return;
  // The path newroot = p[0], p[1], ..., p[k] = oldroot and the branches
  // b[i] between p[i] and p[i + 1], which now run from p[i] to p[i + 1].
  // (Kept from call to call: the optimiser makes one call per branch.)
  static std::vector<int> p, b;
  p.assign(1, newroot);
  b.clear();
  for (int v = newroot; v != oldroot;) {
    const int f = nodes[v].father, ib = nodes[v].ibranch;
    tree.branches[ib][0] = v;
    tree.branches[ib][1] = f;
    if (nodes[f].nson > 0 && f < static_cast<int>(conPValid.size())) {
      conPValid[f] = 0;
      if (cleared) cleared->push_back(f);
    }
    b.push_back(ib);
    p.push_back(f);
    v = f;
  }
  const size_t k = b.size();
  // Each father on the path loses the son below it, keeping the order of
  // the others.
  for (size_t i = 0; i < k; i++) {
    Node& f = nodes[p[i + 1]];
    int* end = std::remove(f.sons, f.sons + f.nson, p[i]);
    f.nson = static_cast<int>(end - f.sons);
  }
  // ... and becomes a son of it, among the other sons at the place of its
  // branch in the table (their branches are off the path and unchanged).
  for (size_t i = 0; i < k; i++) {
    Node& a = nodes[p[i]];
    if (a.nson >= MAXNSONS) FatalError("too many daughter nodes, raise MAXNSONS");
    int* at = std::find_if(a.sons, a.sons + a.nson, [&](int s) { return nodes[s].ibranch > b[i]; });
    std::copy_backward(at, a.sons + a.nson, a.sons + a.nson + 1);
    *at = p[i + 1];
    a.nson++;
  }
  for (size_t i = 0; i < k; i++) {
    nodes[p[i + 1]].father = p[i];
    nodes[p[i + 1]].ibranch = b[i];
  }
  nodes[newroot].father = -1;
  nodes[newroot].ibranch = -1;
  tree.root = newroot;
  // Lengths and labels as MoveRoot moves them.
  for (size_t i = k; i > 0; i--) {
    Node& e = nodes[p[i]];
    const Node& f = nodes[p[i - 1]];
    e.branch = f.branch;
    e.label = f.label;
    if (com.nhomo == 2) e.kappa = f.kappa;
  }
  nodes[newroot].branch = -1;
  nodes[newroot].label = -1;
  if (com.nhomo == 2) nodes[newroot].kappa = -1;
}

void AssignConP(double* base) {
  size_t block = static_cast<size_t>(com.npatt) * 4;
  size_t k = 0;
  for (int i = 0; i < tree.nnode; i++)
    if (nodes[i].nson > 0) nodes[i].conP = base + block * k++;
}

int ParsimonyTipSet(int j, int h) {
  const int all = (1 << com.nstate) - 1;
  const int z = com.seqdata[static_cast<size_t>(j)][static_cast<size_t>(h)];
  if (com.cleandata) return z < com.nstate ? 1 << z : all;
  // A character the alphabet does not know (the reader lets none through)
  // is taken as missing.
  const char c = static_cast<char>(z);
  int n = 0, list[4];
  if (c == 0 || !std::strchr(NucleotideAlphabet, c) || NucListall(c, &n, list) != 0) return all;
  int set = 0;
  for (int k = 0; k < n; k++) set |= 1 << list[k];
  return set & all;
}

namespace {

// Nodes of the current tree in postorder (sons before their father).
std::vector<int> PostOrder() {
  std::vector<int> pre, stack{tree.root};
  while (!stack.empty()) {
    int v = stack.back();
    stack.pop_back();
    pre.push_back(v);
    for (int k = 0; k < nodes[v].nson; k++) stack.push_back(nodes[v].sons[k]);
  }
  return std::vector<int>(pre.rbegin(), pre.rend());
}

// True when the bit-set method applies: every interior node has two sons,
// the root two or three, and no tip has sons (a tip at the root).
bool IsBifurcating() {
  if (com.nstate >= 32) return false;
  for (int i = 0; i < tree.nnode; i++) {
    int n = nodes[i].nson;
    if (i < com.ns ? n != 0 : (n != 2 && !(i == tree.root && n == 3))) return false;
  }
  return true;
}

double ParsimonyBits(const std::vector<int>& order) {
  std::vector<uint32_t> set(tree.nnode);
  std::vector<int> changes(tree.nnode);
  uint32_t all = (1u << com.nstate) - 1;
  double score = 0;
  for (int h = 0; h < com.npatt; h++) {
    for (int v : order) {
      const Node& nd = nodes[v];
      if (nd.nson == 0) {
        set[v] = static_cast<uint32_t>(ParsimonyTipSet(v, h)) & all;
        changes[v] = 0;
        continue;
      }
      int a = nd.sons[0], b = nd.sons[1];
      uint32_t x = set[a] & set[b];
      int c = changes[a] + changes[b];
      if (nd.nson == 3) {
        int d = nd.sons[2];
        uint32_t ab = x, ad = set[a] & set[d], bd = set[b] & set[d];
        c += changes[d];
        if (ab & set[d])
          x = ab & set[d];
        else if (ab || ad || bd)
          x = ab | ad | bd, c += 1;
        else
          x = set[a] | set[b] | set[d], c += 2;
      } else if (!x) {
        x = set[a] | set[b];
        c++;
      }
      set[v] = x;
      changes[v] = c;
    }
    score += changes[tree.root] * com.fpatt[h];
  }
  return score;
}

double ParsimonyLists(const std::vector<int>& order) {
  int n = com.nstate;
  std::vector<std::vector<char>> has(tree.nnode, std::vector<char>(n));
  std::vector<int> changes(tree.nnode), count(n);
  double score = 0;
  for (int h = 0; h < com.npatt; h++) {
    for (int v : order) {
      const Node& nd = nodes[v];
      std::vector<char>& list = has[v];
      int c = 0, members = nd.nson;
      std::fill(count.begin(), count.end(), 0);
      if (v < com.ns) {
        // A tip's own state; a tip with sons (a tip at the root) counts it
        // as one more member beside its sons.
        const int z = ParsimonyTipSet(v, h);
        for (int s = 0; s < n; s++) count[s] += (z >> s) & 1;
        members++;
      }
      for (int k = 0; k < nd.nson; k++) {
        int s = nd.sons[k];
        c += changes[s];
        for (int t = 0; t < n; t++) count[t] += has[s][t];
      }
      int m = 0;
      for (int t = 0; t < n; t++) m = std::max(m, count[t]);
      for (int t = 0; t < n; t++) list[t] = (count[t] == m);
      changes[v] = nd.nson == 0 ? 0 : c + members - m;
    }
    score += changes[tree.root] * com.fpatt[h];
  }
  return score;
}

}  // namespace

double ParsimonyScore() {
  if (tree.nnode <= 0 || com.npatt <= 0) return 0;
  std::vector<int> order = PostOrder();
  return IsBifurcating() ? ParsimonyBits(order) : ParsimonyLists(order);
}
