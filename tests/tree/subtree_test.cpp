#include "tree/subtree.h"

#include <gtest/gtest.h>

#include "tree_helpers.h"

namespace {

struct PruneCase {
  const char* in;
  std::vector<int> keep;
  int clock;
  const char* out;  // spnames 0, lengths
};

class PruneTest : public testing::TestWithParam<PruneCase> {};

TEST_P(PruneTest, Subtree) {
  const PruneCase& c = GetParam();
  SetSequences({"a", "b", "c", "d", "e"});
  com.ns = static_cast<int>(c.keep.size());
  com.seqname.resize(com.ns);
  ASSERT_EQ(ReadTreeText(c.in), 0);
  com.clock = c.clock;
  ASSERT_EQ(GetSubTreeN(c.keep.data()), 0);
  // renumbered: the caller makes the kept tips the sequences
  int nkeep = 0, maxkeep = 0;
  for (int k : c.keep) nkeep += (k != 0), maxkeep = std::max(maxkeep, k);
  if (maxkeep > 1) com.ns = nkeep;
  EXPECT_EQ(TreeString(0, PrBranch), c.out) << c.in;
  EXPECT_EQ(tree.nnode, tree.nbranch + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneTest,
    testing::Values(
        // one tip from a rooted tree: its father goes, the sister takes both lengths
        PruneCase{"((a:1,b:2):3,(c:4,d:5):6);",
                  {1, 0, 2, 3},
                  0,
                  "(1: 4.000000, (2: 4.000000, 3: 5.000000): 6.000000);"},
        // a whole subtree of a root of three: the root keeps two sons
        PruneCase{"((a:1,b:2):3,(c:4,d:5):6,e:7);",
                  {1, 2, 3, 4, 0},
                  0,
                  "((1: 1.000000, 2: 2.000000): 3.000000, (3: 4.000000, 4: 5.000000): 6.000000);"},
        // the root keeps one son: walk down to the node of two, then de-root
        PruneCase{"(((a:1,b:2):3,c:4):5,d:6,e:7);",
                  {1, 2, 3, 0, 0},
                  0,
                  "(1: 1.000000, 2: 2.000000, 3: 7.000000);"},
        // the same with numbers kept
        PruneCase{"(((a:1,b:2):3,c:4):5,d:6,e:7);",
                  {1, 1, 1, 0, 0},
                  0,
                  "(1: 1.000000, 2: 2.000000, 3: 7.000000);"},
        // under a clock the rooted tree stays rooted; the new root keeps its
        // old length
        PruneCase{"(((a:1,b:2):3,c:4):5,d:6,e:7);",
                  {1, 2, 3, 0, 0},
                  1,
                  "((1: 1.000000, 2: 2.000000): 3.000000, 3: 4.000000): 5.000000;"},
        // new tip numbers follow the keep values
        PruneCase{"((a:1,b:2):3,(c:4,d:5):6,e:7);",
                  {0, 3, 1, 2, 0},
                  0,
                  "(3: 5.000000, (1: 4.000000, 2: 5.000000): 6.000000);"}));

TEST(GetSubTreeN, KeepAllRenumberedIsTheSameTree) {
  SetSequences(5);
  ASSERT_EQ(ReadTreeText("((1:0.1,2:0.2):0.3,(3:0.4,(4:0.5,5:0.6):0.7):0.8);"), 0);
  std::string before = TreeString(0, PrBranch);
  std::vector<int> keep{1, 2, 3, 4, 5}, map(9);
  ASSERT_EQ(GetSubTreeN(keep.data(), map.data()), 0);
  EXPECT_EQ(TreeString(0, PrBranch), before);
  EXPECT_EQ(map, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(GetSubTreeN, MapOfRemovedNodes) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1:1,2:2):3,(3:4,4:5):6);"), 0);
  std::vector<int> keep{1, 0, 2, 3}, map(7);
  ASSERT_EQ(GetSubTreeN(keep.data(), map.data()), 0);
  EXPECT_EQ(map, (std::vector<int>{0, -1, 1, 2, 3, -1, 4}));
}

TEST(GetSubTreeN, SingleTipChangesNothing) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1:1,2:2):3,(3:4,4:5):6);"), 0);
  std::string before = TreeString(0, PrBranch);
  std::vector<int> keep{0, 0, 1, 0};
  EXPECT_EQ(GetSubTreeN(keep.data()), -1);
  EXPECT_EQ(TreeString(0, PrBranch), before);
}

// Keep values that are not 1..nkeep each once would give two tips one
// number or a number outside the tree.
TEST(GetSubTreeN, RefusesBadKeepValues) {
  for (std::vector<int> keep : {std::vector<int>{1, 3, 3, 0}, {1, 1, 4, 0}, {1, 2, 9, 0}}) {
    SetSequences(4);
    ASSERT_EQ(ReadTreeText("((1:1,2:2):3,(3:4,4:5):6);"), 0);
    EXPECT_NE(EndsRun([&] {
                GetSubTreeN(keep.data());
              }).find("\nError: keep[] not right in GetSubTreeN.\n"),
              std::string::npos);
  }
}

TEST(DeRoot, NeedsTwoSons) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),3,4);"), 0);
  EXPECT_NE(EndsRun([] { DeRoot(); }).find("in DeRoot?"), std::string::npos);
  ASSERT_EQ(ReadTreeText("((1:1,2:2):3,(3:4,4:5):6);"), 0);
  DeRoot();
  EXPECT_EQ(tree.root, 5);
  EXPECT_EQ(TreeString(0, PrBranch),
            "(1: 1.000000, 2: 2.000000, (3: 4.000000, 4: 5.000000): 9.000000);");
}

}  // namespace
