#include "tree/startlengths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/com.h"
#include "tree/parsimony.h"
#include "tree/tree.h"

namespace {

constexpr uint8_t ALL_STATES = 0xF;

int LowestState(uint8_t s) {
  for (int i = 0; i < 4; i++)
    if (s >> i & 1) return i;
  return 0;
}

}  // namespace

std::vector<double> ParsimonyChanges() {
  const int nnode = tree.nnode, npatt = com.npatt;
  // Nodes in preorder (fathers before sons).
  std::vector<int> pre;
  pre.reserve(static_cast<size_t>(nnode));
  pre.push_back(tree.root);
  for (size_t k = 0; k < pre.size(); k++)
    for (int i = 0; i < nodes[pre[k]].nson; i++) pre.push_back(nodes[pre[k]].sons[i]);
  std::vector<uint8_t> set(static_cast<size_t>(nnode));
  std::vector<int> state(static_cast<size_t>(nnode));
  std::vector<double> changes(static_cast<size_t>(nnode), 0.0);
  for (int h = 0; h < npatt; h++) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    if (w == 0) continue;
    // Up the tree: a node keeps the states held by most of its sons:
    // Fitch's sets. A tip with sons (at the root) chooses among its own.
    for (size_t k = pre.size(); k-- > 0;) {
      const int v = pre[k];
      const Node& a = nodes[v];
      const uint8_t own = v < com.ns ? static_cast<uint8_t>(ParsimonyTipSet(v, h)) : ALL_STATES;
      if (a.nson == 0) {
        set[static_cast<size_t>(v)] = own;
        continue;
      }
      int count[4] = {0, 0, 0, 0};
      for (int i = 0; i < a.nson; i++) {
        const uint8_t s = set[static_cast<size_t>(a.sons[i])];
        for (int j = 0; j < 4; j++) count[j] += s >> j & 1;
      }
      int m = -1;
      for (int j = 0; j < 4; j++)
        if (own >> j & 1) m = std::max(m, count[j]);
      uint8_t s = 0;
      for (int j = 0; j < 4; j++) s |= static_cast<uint8_t>((own >> j & 1 && count[j] == m) << j);
      set[static_cast<size_t>(v)] = s;
    }
    // Down the tree: each node keeps its father's state where it may, and
    // a change is counted on its branch where it may not.
    state[static_cast<size_t>(tree.root)] = LowestState(set[static_cast<size_t>(tree.root)]);
    for (size_t k = 1; k < pre.size(); k++) {
      const int v = pre[k];
      const int f = state[static_cast<size_t>(nodes[v].father)];
      const uint8_t s = set[static_cast<size_t>(v)];
      if (s >> f & 1) {
        state[static_cast<size_t>(v)] = f;
      } else {
        state[static_cast<size_t>(v)] = LowestState(s);
        changes[static_cast<size_t>(v)] += w;
      }
    }
  }
  std::vector<double> perBranch(static_cast<size_t>(tree.nbranch), 0.0);
  for (int v = 0; v < nnode; v++)
    if (v != tree.root)
      perBranch[static_cast<size_t>(nodes[v].ibranch)] = changes[static_cast<size_t>(v)];
  return perBranch;
}

void ParsimonyLengths(double* x, double lo, double hi) {
  const std::vector<double> changes = ParsimonyChanges();
  for (int i = 0; i < tree.nbranch; i++) {
    const double p = changes[static_cast<size_t>(i)] / com.ls;
    const double q = 1 - 4 * p / 3;
    const double t = q > 0 ? -0.75 * std::log(q) : hi;
    x[i] = std::clamp(t, lo, hi);
  }
}
