// Re-rooting along the path only (the branch optimiser's re-rooting at every
// branch) against the full re-rooting, which rebuilds the node form from the
// branch table.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tree/conversions.h"
#include "tree_helpers.h"

namespace {

// The whole tree state that re-rooting touches.
struct TreeState {
  std::unique_ptr<TreeRecord> rec = std::make_unique<TreeRecord>();
  std::vector<Node> nodes;
  std::vector<char> valid;
  void Save() {
    *rec = tree;
    nodes.assign(::nodes, ::nodes + tree.nnode);
    valid = conPValid;
  }
  void Load() const {
    tree = *rec;
    std::copy(nodes.begin(), nodes.end(), ::nodes);
    conPValid = valid;
  }
};

// The node form, the table and the marks of two states agree.
void ExpectSame(const TreeState& a, const TreeState& b, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(a.rec->root, b.rec->root);
  ASSERT_EQ(a.rec->nbranch, b.rec->nbranch);
  for (int i = 0; i < a.rec->nbranch; i++) {
    EXPECT_EQ(a.rec->branches[i][0], b.rec->branches[i][0]) << "branch " << i;
    EXPECT_EQ(a.rec->branches[i][1], b.rec->branches[i][1]) << "branch " << i;
  }
  for (size_t i = 0; i < a.nodes.size(); i++) {
    const Node &x = a.nodes[i], &y = b.nodes[i];
    EXPECT_EQ(x.father, y.father) << "node " << i;
    EXPECT_EQ(x.ibranch, y.ibranch) << "node " << i;
    ASSERT_EQ(x.nson, y.nson) << "node " << i;
    for (int k = 0; k < x.nson; k++)
      EXPECT_EQ(x.sons[k], y.sons[k]) << "node " << i << " son " << k;
    EXPECT_EQ(x.branch, y.branch) << "node " << i;
    EXPECT_EQ(x.label, y.label) << "node " << i;
    EXPECT_EQ(x.kappa, y.kappa) << "node " << i;
  }
  EXPECT_EQ(a.valid, b.valid);
}

// A tree of n tips with nodes of two to four sons, lengths, labels and
// (for nhomo = 2) a kappa on every node, each one of its own.
std::string RandomTreeText(int n, std::mt19937& rng) {
  std::vector<std::string> parts;
  for (int i = 0; i < n; i++) parts.push_back(com.seqname[static_cast<size_t>(i)]);
  int lab = 0;
  auto length = [&lab] {
    std::ostringstream l;
    l << ":0." << 10 + lab++;
    return l.str();
  };
  while (parts.size() > 3) {
    const size_t k = std::min<size_t>(2 + rng() % 3, parts.size() - 1);
    std::shuffle(parts.begin(), parts.end(), rng);
    std::ostringstream c;
    c << '(';
    for (size_t i = 0; i < k; i++) {
      c << parts.back() << length() << (i + 1 < k ? "," : "");
      parts.pop_back();
    }
    c << ")#" << lab % 5;
    parts.push_back(c.str());
  }
  std::ostringstream t;
  t << '(';
  for (size_t i = 0; i < parts.size(); i++)
    t << parts[i] << length() << (i + 1 < parts.size() ? "," : "");
  t << ");";
  return t.str();
}

// Re-rootings in the optimiser's order (each branch's son end in table
// order, two cycles) and at random nodes, tips and interior nodes, then
// back: the path-only form is always the full one, with the same nodes
// marked out of date, and the nodes it reports are those marks.
TEST(MoveRootAlongPath, GivesTheNodeFormOfTheFullReRooting) {
  std::mt19937 rng(7);
  for (int nhomo : {0, 2}) {
    for (int n : {5, 40, 130}) {
      SCOPED_TRACE("nhomo " + std::to_string(nhomo) + ", " + std::to_string(n) + " tips");
      SetSequences(n);
      com.nhomo = nhomo;
      ASSERT_EQ(ReadTreeText(RandomTreeText(n, rng)), 0);
      for (int i = 0; i < tree.nnode; i++) nodes[i].kappa = 1 + 0.01 * i;
      BranchesToNodes();  // the sons in table order, as the optimiser has them
      TreeState full, path;
      full.Save();
      path.Save();
      std::vector<int> targets;
      for (int cyc = 0; cyc < 2; cyc++)
        for (int i = 0; i < tree.nbranch; i++) targets.push_back(-1 - i);  // son end of branch i
      for (int k = 0; k < 60; k++) targets.push_back(static_cast<int>(rng() % tree.nnode));
      targets.push_back(full.rec->root);
      for (size_t k = 0; k < targets.size(); k++) {
        int to = targets[k];
        if (to < 0) to = full.rec->branches[-1 - to][1];
        full.Load();
        conPValid.assign(static_cast<size_t>(tree.nnode), 1);
        MoveRoot(to);
        full.Save();
        path.Load();
        conPValid.assign(static_cast<size_t>(tree.nnode), 1);
        std::vector<int> cleared;
        MoveRootAlongPath(to, &cleared);
        path.Save();
        ExpectSame(full, path, "step " + std::to_string(k) + ", root " + std::to_string(to));
        for (int v = 0; v < tree.nnode; v++) {
          const bool listed = std::find(cleared.begin(), cleared.end(), v) != cleared.end();
          EXPECT_EQ(listed, !path.valid[static_cast<size_t>(v)]) << "node " << v;
        }
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
