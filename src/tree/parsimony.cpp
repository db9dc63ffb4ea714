#include "tree/parsimony.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "tree/tree.h"
#include "util/alphabet.h"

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
