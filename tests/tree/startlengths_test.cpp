// Starting lengths of large trees from the changes of a parsimony
// reconstruction: changes counted by hand, their sum against the parsimony
// length, and the lengths from the one-parameter correction.
#include "tree/startlengths.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tree/conversions.h"
#include "tree/parsimony.h"
#include "tree_helpers.h"

namespace {

// Patterns as strings of tip characters, one per pattern, with weights.
// cleandata = 1 stores the state codes (T C A G = 0..3, anything else 255),
// cleandata = 0 the characters.
void SetPatterns(const std::vector<std::string>& patterns, const std::vector<double>& weights,
                 int cleandata) {
  const int ns = com.ns;
  com.cleandata = cleandata;
  com.npatt = static_cast<int>(patterns.size());
  com.fpatt = weights;
  com.ls = 0;
  for (double w : weights) com.ls += static_cast<int>(w);
  com.seqdata.assign(static_cast<size_t>(ns), std::vector<unsigned char>(patterns.size()));
  const std::string states = "TCAG";
  for (size_t h = 0; h < patterns.size(); h++)
    for (int j = 0; j < ns; j++) {
      const char c = patterns[h][static_cast<size_t>(j)];
      const size_t z = states.find(c);
      com.seqdata[static_cast<size_t>(j)][h] =
          cleandata ? (z == std::string::npos ? 255 : static_cast<unsigned char>(z))
                    : static_cast<unsigned char>(c);
    }
}

// The changes of each tip's branch and of the branch above node v.
double ChangesAbove(const std::vector<double>& changes, int v) {
  return changes[static_cast<size_t>(nodes[v].ibranch)];
}

struct HandCase {
  const char* name;
  const char* tree;
  std::vector<std::string> patterns;
  std::vector<double> weights;
  int cleandata;
  std::vector<double> changes;  // per node 0 .. nnode-1 but the root, by hand
};

TEST(ParsimonyChanges, HandCounts) {
  const std::vector<HandCase> cases = {
      // 10 sites on ((1,2),3,4): tip 2 differs at one, the split 12|34 at two.
      {"clean data", "((1,2),3,4);", {"TTTT", "TCTT", "TTCC"}, {7, 1, 2}, 1, {0, 1, 0, 0, -1, 2}},
      // A gap counts as every state (TT?C: one change, on tip 4's branch);
      // Y (T or C) beside T needs none, nor R (A or G) among A.
      {"characters", "((1,2),3,4);", {"TT-C", "TYTT", "ARAA"}, {1, 1, 1}, 0, {0, 0, 0, 1, -1, 0}},
      // Three different tips at a root of three: the root keeps the first
      // state, the other two tips change.
      {"star", "(1,2,3);", {"TCA"}, {4}, 1, {0, 4, 4, -1}},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetSequences(static_cast<int>(c.patterns[0].size()));
    ASSERT_EQ(ReadTreeText(c.tree), 0);
    SetPatterns(c.patterns, c.weights, c.cleandata);
    const std::vector<double> changes = ParsimonyChanges();
    ASSERT_EQ(static_cast<int>(changes.size()), tree.nbranch);
    for (int v = 0; v < tree.nnode; v++) {
      if (v == tree.root) continue;
      EXPECT_EQ(ChangesAbove(changes, v), c.changes[static_cast<size_t>(v)]) << "node " << v;
    }
  }
}

// A random binary tree of n tips, rooted at a node of three sons.
std::string RandomBinaryTree(int n, std::mt19937& rng) {
  std::vector<std::string> parts;
  for (int i = 0; i < n; i++) parts.push_back(com.seqname[static_cast<size_t>(i)]);
  while (parts.size() > 3) {
    std::shuffle(parts.begin(), parts.end(), rng);
    std::ostringstream c;
    c << '(' << parts[parts.size() - 1] << ',' << parts[parts.size() - 2] << ')';
    parts.pop_back();
    parts.back() = c.str();
  }
  std::ostringstream t;
  t << '(' << parts[0] << ',' << parts[1] << ',' << parts[2] << ");";
  return t.str();
}

// On binary trees the reconstruction is a most-parsimonious one: its changes
// add up to the parsimony length (counted by the score's own walk), for
// random data with missing states, rooted inside and at a tip.
TEST(ParsimonyChanges, SumToTheParsimonyLengthOnBinaryTrees) {
  std::mt19937 rng(3);
  for (int n : {4, 17, 60}) {
    SetSequences(n);
    ASSERT_EQ(ReadTreeText(RandomBinaryTree(n, rng)), 0);
    std::vector<std::string> patterns(40, std::string(static_cast<size_t>(n), 'T'));
    std::vector<double> weights;
    for (auto& p : patterns) {
      for (auto& ch : p) ch = "TCAG?"[rng() % (rng() % 2 ? 5 : 2)];
      weights.push_back(1 + static_cast<double>(rng() % 3));
    }
    SetPatterns(patterns, weights, 1);
    for (int root : {tree.root, 0}) {
      MoveRoot(root);
      const std::vector<double> changes = ParsimonyChanges();
      double sum = 0;
      for (double c : changes) sum += c;
      EXPECT_EQ(sum, ParsimonyScore()) << n << " tips, root " << root;
    }
  }
}

// p = changes / sites becomes -3/4 ln(1 - 4p/3), within the bounds: 1 and 2
// changes in 10 sites give 0.10732563273050497 and 0.2326161962278796
// (Python: -0.75 * math.log(1 - 4 * p / 3)); no change the lower bound, a
// correction past saturation (p >= 3/4) the upper.
TEST(ParsimonyLengths, OneParameterCorrectionWithinTheBounds) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),3,4);"), 0);
  SetPatterns({"TTTT", "TCTT", "TTCC"}, {7, 1, 2}, 1);
  std::vector<double> x(static_cast<size_t>(tree.nbranch));
  ParsimonyLengths(x.data(), 1e-6, 5);
  EXPECT_DOUBLE_EQ(x[static_cast<size_t>(nodes[1].ibranch)], 0.10732563273050497);
  EXPECT_DOUBLE_EQ(x[static_cast<size_t>(nodes[5].ibranch)], 0.2326161962278796);
  for (int v : {0, 2, 3}) EXPECT_EQ(x[static_cast<size_t>(nodes[v].ibranch)], 1e-6);

  SetSequences(3);
  ASSERT_EQ(ReadTreeText("(1,2,3);"), 0);
  SetPatterns({"TCA"}, {4}, 1);
  x.assign(static_cast<size_t>(tree.nbranch), 0);
  ParsimonyLengths(x.data(), 1e-6, 5);
  EXPECT_EQ(x[static_cast<size_t>(nodes[1].ibranch)], 5);
  EXPECT_EQ(x[static_cast<size_t>(nodes[2].ibranch)], 5);
}

}  // namespace
