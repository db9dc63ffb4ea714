#include "tree/conversions.h"

#include <algorithm>
#include <vector>

#include "core/com.h"
#include "tree/tree.h"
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
