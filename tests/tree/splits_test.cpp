// The splits of trees and their counting, on trees written by hand: each
// case gives the reference tree, the trees counted and, for every split of
// the reference (the side without s1, as tip numbers), how many of the
// trees hold it, worked out by hand from the trees as drawn.
#include "tree/splits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tree_helpers.h"

namespace {

// The tips of a split, as "3 4 5 6" (1-based).
std::string Tips(const Split& s, int ns) {
  std::string t;
  for (int i = 0; i < ns; i++)
    if (s[static_cast<size_t>(i / 64)] >> (i % 64) & 1) {
      if (!t.empty()) t += ' ';
      t += std::to_string(i + 1);
    }
  return t;
}

std::vector<NodeSplit> SplitsOf(const std::string& newick) {
  EXPECT_EQ(ReadTreeText(newick), 0) << newick;
  return TreeSplits(com.ns);
}

struct CountCase {
  const char* what;
  const char* reference;
  std::vector<const char*> trees;
  std::map<std::string, int> expected;  // split (side without s1) -> trees holding it
};

TEST(SplitCounter, CountsTheTreesThatHoldEachSplitOfTheReference) {
  const std::vector<CountCase> cases = {
      {"the same tree, written in another order and rooting",
       "((s1,s2),(s3,s4),(s5,s6));",
       {"((s4,s3),(s6,s5),(s2,s1));", "(s1,s2,((s3,s4),(s5,s6)));"},
       {{"3 4 5 6", 2}, {"3 4", 2}, {"5 6", 2}}},
      {"another topology shares one split",
       "((s1,s2),(s3,s4),(s5,s6));",
       {"((s1,s3),(s2,s4),(s5,s6));"},
       {{"3 4 5 6", 0}, {"3 4", 0}, {"5 6", 1}}},
      {"a rooted tree (root of two sons) gives its root's split once",
       "(((s1,s2),(s3,s4)),(s5,s6));",
       {"((s1,s2),(s3,s4),(s5,s6));", "((s1,s5),(s3,s4),(s2,s6));"},
       {{"3 4 5 6", 1}, {"3 4", 2}, {"5 6", 1}}},
      {"a star holds no split, a multifurcation some",
       "((s1,s2),(s3,s4),(s5,s6));",
       {"(s1,s2,s3,s4,s5,s6);", "((s1,s2),s3,s4,s5,s6);", "(s1,s2,(s3,s4,s5,s6));"},
       {{"3 4 5 6", 2}, {"3 4", 0}, {"5 6", 0}}},
      {"a caterpillar against its neighbours",
       "(((((s1,s2),s3),s4),s5),s6);",
       {"(((((s1,s3),s2),s4),s5),s6);", "(((((s1,s2),s4),s3),s5),s6);",
        "((s1,s2),(s3,s5),(s4,s6));"},
       {{"3 4 5 6", 2}, {"4 5 6", 1}, {"5 6", 2}}},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetSequences(6);
    SplitCounter counter(SplitsOf(c.reference));
    for (const char* t : c.trees) counter.Add(SplitsOf(t));
    EXPECT_EQ(counter.Trees(), static_cast<int>(c.trees.size()));
    // Each split once.
    EXPECT_EQ(counter.Reference().size(), c.expected.size());
    std::map<std::string, int> got;
    for (size_t i = 0; i < counter.Reference().size(); i++)
      got[Tips(counter.Reference()[i].split, com.ns)] = counter.Counts()[i];
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TreeSplits, EachSplitBelongsToTheNodeThatCutsIt) {
  SetSequences(6);
  ASSERT_EQ(ReadTreeText("(s1,(s2,s3),((s4,s5),s6));"), 0);
  const std::vector<NodeSplit> splits = TreeSplits(com.ns);
  ASSERT_EQ(splits.size(), 3u);
  for (const NodeSplit& s : splits) {
    // The tips below the node: the side without s1 here.
    std::vector<int> tips, stack{s.node};
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      if (nodes[v].nson == 0) tips.push_back(v + 1);
      for (int k = 0; k < nodes[v].nson; k++) stack.push_back(nodes[v].sons[k]);
    }
    std::sort(tips.begin(), tips.end());
    std::string below;
    for (int t : tips) {
      if (!below.empty()) below += ' ';
      below += std::to_string(t);
    }
    EXPECT_EQ(Tips(s.split, com.ns), below);
  }
}

// Seventy tips: the splits span two words of bits. Caterpillar trees, the
// second with tips 64 and 65 swapped: of the 67 splits {1..k} (k = 2..68)
// only k = 64 is not in it.
TEST(SplitCounter, SplitsAcrossTheWordsOfTheBitSet) {
  const int n = 70;
  SetSequences(n);
  auto caterpillar = [n](const std::vector<int>& order) {
    std::string s = "(s" + std::to_string(order[0]) + ",s" + std::to_string(order[1]) + ")";
    for (int i = 2; i < n; i++)
      s = "(" + s + ",s" + std::to_string(order[static_cast<size_t>(i)]) + ")";
    return s + ";";
  };
  std::vector<int> order;
  for (int i = 1; i <= n; i++) order.push_back(i);
  SplitCounter counter(SplitsOf(caterpillar(order)));
  std::swap(order[63], order[64]);
  counter.Add(SplitsOf(caterpillar(order)));
  ASSERT_EQ(counter.Reference().size(), 67u);
  for (size_t i = 0; i < counter.Reference().size(); i++) {
    // The side without s1 is {k+1..70}: k from its size.
    const std::string tips = Tips(counter.Reference()[i].split, n);
    const int k = n - static_cast<int>(std::count(tips.begin(), tips.end(), ' ') + 1);
    EXPECT_EQ(counter.Counts()[i], k == 64 ? 0 : 1) << "k = " << k;
  }
}

}  // namespace
