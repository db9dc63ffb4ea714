/*
 * Checks the conversions between the two forms of a tree, node records and branch table, and the
 * re-rooting and buffer assignment that work on the same records. Both forms are global state, so
 * a test first calls SetSequences, then reads a tree text or fills the table by hand, and only
 * then converts.
 */
#include "tree/conversions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "tree_helpers.h"

namespace {

// Copies just the first nbranch rows, so a whole table can be compared in one expectation.
std::vector<std::pair<int, int>> BranchTable() {
  std::vector<std::pair<int, int>> b;
  for (int i = 0; i < tree.nbranch; i++) b.emplace_back(tree.branches[i][0], tree.branches[i][1]);
  return b;
}

TEST(NodesToBranches, DepthFirstLeftToRight) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),3,4);"), 0);
  NodesToBranches();
  CheckNodeBranchCount();
  // root 4, node 5 above tips 1 and 2 (0-based 0 and 1)
  std::vector<std::pair<int, int>> want{{4, 5}, {5, 0}, {5, 1}, {4, 2}, {4, 3}};
  EXPECT_EQ(BranchTable(), want);
  // Row i and the ibranch of the node at its son end must point at each other.
  for (int i = 0; i < tree.nbranch; i++) EXPECT_EQ(nodes[tree.branches[i][1]].ibranch, i);
}

TEST(NodesToBranches, CallerCheckFails) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),3,4);"), 0);
  // The tree has 6 nodes and 5 branches, so 7 breaks nnode = nbranch + 1. NodesToBranches lets
  // this pass; the separate check ends the run.
  tree.nnode = 7;
  NodesToBranches();
  EXPECT_NE(EndsRun([] { CheckNodeBranchCount(); }).find("\nError: nnode != nbranch + 1?.\n"),
            std::string::npos);
}

TEST(BranchesToNodes, BuildsSonsInTableOrder) {
  SetSequences(4);
  tree.nbranch = 5;
  // The rows are deliberately not depth first, so son order can come only from row order: node 5
  // gets sons 1, then 0, and tip 0 gets ibranch 3.
  int b[5][2] = {{4, 2}, {4, 5}, {5, 1}, {5, 0}, {4, 3}};
  for (int i = 0; i < 5; i++) tree.branches[i][0] = b[i][0], tree.branches[i][1] = b[i][1];
  tree.root = 4;
  BranchesToNodes();
  EXPECT_EQ(tree.nnode, 6);
  EXPECT_EQ(nodes[4].nson, 3);
  EXPECT_EQ(nodes[4].sons[0], 2);
  EXPECT_EQ(nodes[4].sons[1], 5);
  EXPECT_EQ(nodes[5].sons[0], 1);
  EXPECT_EQ(nodes[0].father, 5);
  EXPECT_EQ(nodes[0].ibranch, 3);
  EXPECT_EQ(nodes[4].father, -1);
}

// A table that would overfill a node's sons or name a node outside the tree
// is refused before any record is written past its end.
TEST(BranchesToNodes, RefusesWhatTheRecordsCannotHold) {
  SetSequences(MAXNSONS + 2);
  tree.nbranch = MAXNSONS + 1;
  int root = MAXNSONS + 1;  // an index inside 0..nbranch
  // One father receives sons 0 to MAXNSONS, one more than its record holds.
  for (int i = 0; i < tree.nbranch; i++) tree.branches[i][0] = root, tree.branches[i][1] = i;
  EXPECT_NE(EndsRun([] { BranchesToNodes(); }).find("raise MAXNSONS"), std::string::npos);

  SetSequences(4);
  tree.nbranch = 2;
  tree.branches[0][0] = 0, tree.branches[0][1] = 1;
  tree.branches[1][0] = 0, tree.branches[1][1] = 5;  // nnode is 3
  EndsRun([] { BranchesToNodes(); });
}

// Holds a tree with root 5, node 6 above a and b, and node 7 above c and d, plus its clades and
// labels as they were before any re-rooting.
class MoveRootTest : public testing::Test {
 protected:
  void SetUp() override {
    SetSequences({"a", "b", "c", "d", "e"});
    ASSERT_EQ(ReadTreeText("((a:0.1,b:0.2)#1:0.3,(c:0.4,d:0.5)#2:0.6,e:0.7);"), 0);
    before = Clades();
    for (int i = 0; i < tree.nnode; i++) labels.push_back(nodes[i].label);
  }
  std::vector<std::string> before;
  std::vector<double> labels;
};

TEST_F(MoveRootTest, AtRootChangesNothing) {
  std::string t = TreeString(1, PrBranch | PrLabel);
  MoveRoot(tree.root);
  EXPECT_EQ(TreeString(1, PrBranch | PrLabel), t);
}

TEST_F(MoveRootTest, AtTipAndBackRestoresLengthsAndLabels) {
  int oldroot = tree.root;  // 5
  // With every mark set, a 0 afterwards shows what MoveRoot put out of date: nodes 7 and 5 have
  // new sons, while node 6 still covers a and b.
  conPValid.assign(tree.nnode, 1);
  MoveRoot(2);  // tip c
  EXPECT_EQ(tree.root, 2);
  EXPECT_EQ(nodes[2].branch, -1);
  EXPECT_EQ(nodes[2].label, -1);
  EXPECT_EQ(nodes[2].father, -1);
  // node 7 (above c and d) is now the son of c, carrying c's old branch 0.4;
  // the old root hangs below node 7 with the length of the branch between them.
  EXPECT_EQ(nodes[7].father, 2);
  EXPECT_DOUBLE_EQ(nodes[7].branch, 0.4);
  EXPECT_EQ(nodes[oldroot].father, 7);
  EXPECT_DOUBLE_EQ(nodes[oldroot].branch, 0.6);
  EXPECT_EQ(nodes[oldroot].label, 2);
  EXPECT_EQ(conPValid[7], 0);
  EXPECT_EQ(conPValid[oldroot], 0);
  EXPECT_EQ(conPValid[6], 1);
  NodesToBranches();
  CheckNodeBranchCount();

  MoveRoot(oldroot);
  EXPECT_EQ(tree.root, oldroot);
  EXPECT_EQ(Clades(), before);
  for (int i = 0; i < tree.nnode; i++) {
    // The root has no branch above it, so its label is not expected to survive the round trip.
    if (i != oldroot) {
      EXPECT_EQ(nodes[i].label, labels[i]) << "node " << i;
    }
  }
  EXPECT_EQ(nodes[oldroot].branch, -1);
}

TEST_F(MoveRootTest, KappaMovesWithTheLengthsWhenNonHomogeneous) {
  com.nhomo = 2;
  // Distinct values reveal where each kappa came from: 13 started at tip 3, 17 at node 7.
  for (int i = 0; i < tree.nnode; i++) nodes[i].kappa = 10 + i;
  MoveRoot(3);  // tip d
  EXPECT_EQ(nodes[3].kappa, -1);
  EXPECT_EQ(nodes[7].kappa, 13);  // d's branch now leads to node 7
  EXPECT_EQ(nodes[5].kappa, 17);
  MoveRoot(5);
  for (int i = 0; i < tree.nnode; i++) {
    // Node 5 took 17 in place of its own 15, so that value cannot come back.
    if (i != 5) {
      EXPECT_EQ(nodes[i].kappa, 10 + i) << "node " << i;
    }
  }
  EXPECT_EQ(Clades(), before);
}

TEST(AssignConP, InteriorNodesInIndexOrder) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),(3,4));"), 0);
  com.npatt = 3;
  // Three interior nodes each need 12 doubles, 3 patterns times 4 states, giving offsets 0, 12 and
  // 24.
  std::vector<double> store(3 * 12);
  AssignConP(store.data());
  EXPECT_EQ(nodes[4].conP, store.data());
  EXPECT_EQ(nodes[5].conP, store.data() + 12);
  EXPECT_EQ(nodes[6].conP, store.data() + 24);
}

}  // namespace
