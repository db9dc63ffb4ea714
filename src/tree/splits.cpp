/*
 * Turns the current tree into bit sets of tips, one per informative interior branch, and tallies
 * how often the splits of a reference tree occur in other trees. TreeSplits brings both sides of a
 * branch to one form, which lets SplitCounter compare splits word by word. Trees that are compared
 * must therefore number their tips alike and use the same ns.
 */
#include "tree/splits.h"

#include <algorithm>

#include "tree/tree.h"

std::vector<NodeSplit> TreeSplits(int ns) {
  const size_t words = (static_cast<size_t>(ns) + 63) / 64;
  const size_t nnode = static_cast<size_t>(tree.nnode);
  // The tips below every node, sons before fathers.
  std::vector<int> order, stack{tree.root};
  order.reserve(nnode);
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (int k = 0; k < nodes[v].nson; k++) stack.push_back(nodes[v].sons[k]);
  }
  std::vector<Split> below(nnode, Split(words, 0));
  std::vector<int> ntip(nnode, 0);
  // Reading the preorder backwards meets sons first, so their sets are complete when the father
  // joins them.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const size_t v = static_cast<size_t>(*it);
    if (nodes[v].nson == 0 && static_cast<int>(v) < ns) {
      below[v][v / 64] |= uint64_t{1} << (v % 64);
      ntip[v] = 1;
    }
    for (int k = 0; k < nodes[v].nson; k++) {
      const size_t s = static_cast<size_t>(nodes[v].sons[k]);
      for (size_t w = 0; w < words; w++) below[v][w] |= below[s][w];
      ntip[v] += ntip[s];
    }
  }
  std::vector<NodeSplit> out;
  // Under a root of two sons the second son's branch cuts the tree where
  // the first son's does.
  const Node& root = nodes[tree.root];
  const int twin = root.nson == 2 ? root.sons[1] : -1;
  for (size_t v = 0; v < nnode; v++) {
    const int iv = static_cast<int>(v);
    if (iv == tree.root || iv == twin || nodes[v].nson == 0) continue;
    // Both sides need two tips or more for the split to say anything.
    if (ntip[v] < 2 || ns - ntip[v] < 2) continue;
    Split s = below[v];
    // With ns = 5, tips 0 and 1 (binary 00011) become tips 2, 3 and 4 (11100). Unless the unused
    // high bits are cleared, equal splits would compare as different.
    if (s[0] & 1) {
      for (size_t w = 0; w < words; w++) s[w] = ~s[w];
      if (ns % 64) s[words - 1] &= (uint64_t{1} << (ns % 64)) - 1;
    }
    out.push_back({static_cast<int>(v), std::move(s)});
  }
  return out;
}

std::string SplitCounter::Held(const std::vector<NodeSplit>& splits) const {
  // Sorting pointers avoids copying the bit sets and leaves the caller's order alone; they stay
  // valid while splits does.
  std::vector<const Split*> sorted;
  sorted.reserve(splits.size());
  for (const NodeSplit& s : splits) sorted.push_back(&s.split);
  const auto less = [](const Split* a, const Split* b) { return *a < *b; };
  std::sort(sorted.begin(), sorted.end(), less);
  std::string held(ref_.size(), '0');
  for (size_t i = 0; i < ref_.size(); i++) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), &ref_[i].split, less);
    if (at != sorted.end() && **at == ref_[i].split) held[i] = '1';
  }
  return held;
}

void SplitCounter::AddHeld(const std::string& held) {
  // Reference splits beyond the end of a short text count as not held, yet the tree still adds to
  // ntree_.
  for (size_t i = 0; i < ref_.size() && i < held.size(); i++) count_[i] += held[i] == '1';
  ntree_++;
}
