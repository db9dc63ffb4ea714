#include "tree/search_moves.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tree/conversions.h"
#include "tree/parsimony.h"
#include "tree_helpers.h"
#include "util/timer.h"

namespace {

std::vector<std::pair<int, int>> BranchTable() {
  std::vector<std::pair<int, int>> b;
  for (int i = 0; i < tree.nbranch; i++) b.emplace_back(tree.branches[i][0], tree.branches[i][1]);
  return b;
}

// The star of the first n sequences (root node n).
void Star(int n) {
  tree.root = n;
  tree.nbranch = n;
  for (int i = 0; i < n; i++) tree.branches[i][0] = n, tree.branches[i][1] = i;
  BranchesToNodes();
}

// Random data: ns sequences, npatt patterns with weights 1..3. Clean data
// hold state codes; gapped data characters, a fifth of them gaps, N, ? or
// ambiguity codes.
void RandomData(int ns, int npatt, unsigned seed, bool gapped = false) {
  SetSequences(ns);
  std::mt19937 gen(seed);
  com.nstate = 4;
  com.cleandata = !gapped;
  com.npatt = npatt;
  com.fpatt.assign(npatt, 0);
  for (auto& w : com.fpatt) w = 1 + gen() % 3;
  com.seqdata.assign(ns, std::vector<unsigned char>(npatt));
  // Related sequences, so that the lengths differ between positions.
  const char* ambiguous = "YRMKSWHBVDN?-";
  for (int h = 0; h < npatt; h++) {
    unsigned char s = gen() % 4;
    for (int j = 0; j < ns; j++) {
      if (gen() % 4 == 0) s = gen() % 4;
      com.seqdata[j][h] = !gapped ? s : gen() % 5 == 0 ? ambiguous[gen() % 13] : "TCAG"[s];
    }
  }
}

TEST(AttachTip, SplitsTheBranchAndRenumbersInteriorNodes) {
  SetSequences(4);
  com.ns = 3;
  Star(3);  // root 3: (3,0) (3,1) (3,2)
  nodes[1].branch = 0.4;
  com.ns = 4;
  ASSERT_EQ(AttachTip(3, 1), 0);
  // Root 3 becomes 5; branch 1 now ends at the new node 4, which holds the
  // old son 1 and the new tip 3.
  std::vector<std::pair<int, int>> want{{5, 0}, {5, 4}, {5, 2}, {4, 1}, {4, 3}};
  EXPECT_EQ(BranchTable(), want);
  EXPECT_EQ(tree.root, 5);
  EXPECT_EQ(tree.nnode, 6);
  EXPECT_EQ(nodes[4].father, 5);
  EXPECT_DOUBLE_EQ(nodes[1].branch, 0.2);  // the split branch shares its length
  EXPECT_DOUBLE_EQ(nodes[4].branch, 0.2);
}

TEST(AttachTip, AboveTheRootOnlyUnderAClock) {
  SetSequences(3);
  com.ns = 2;
  Star(2);  // rooted pair, root 2
  com.ns = 3;
  const auto before = BranchTable();
  EXPECT_EQ(AttachTip(2, 2), -1);  // no clock: no position above the root
  EXPECT_EQ(AttachTip(2, -1), -1);
  EXPECT_EQ(BranchTable(), before);
  com.clock = 1;
  ASSERT_EQ(AttachTip(2, 2), 0);
  std::vector<std::pair<int, int>> want{{4, 0}, {4, 1}, {3, 4}, {3, 2}};
  EXPECT_EQ(BranchTable(), want);
  EXPECT_EQ(tree.root, 3);
  EXPECT_EQ(nodes[3].nson, 2);
}

TEST(ResolvePair, JoinsTwoSonsInTheSlotOfTheFirst) {
  SetSequences(5);
  Star(5);  // root 5 with sons 0..4
  ResolvePair(5, 1, 3);
  EXPECT_EQ(tree.nnode, 7);
  EXPECT_EQ(tree.nbranch, 6);
  ASSERT_EQ(nodes[5].nson, 4);
  EXPECT_EQ(nodes[5].sons[0], 0);
  EXPECT_EQ(nodes[5].sons[1], 6);
  EXPECT_EQ(nodes[5].sons[2], 2);
  EXPECT_EQ(nodes[5].sons[3], 4);
  EXPECT_EQ(nodes[6].sons[0], 1);
  EXPECT_EQ(nodes[6].sons[1], 3);
  EXPECT_EQ(TreeString(0, 0), "(1, (2, 4), 3, 5);");
}

// Every interior branch yields two different neighbours, none the tree
// itself, each bifurcating.
TEST(NeighborNNI, TwoDistinctNeighboursPerInteriorBranch) {
  SetSequences(6);
  ASSERT_EQ(ReadTreeText("((1,2),(3,4),(5,6));"), 0);
  TreeCopy start;
  SaveTree(start);
  const auto original = Clades(false);
  std::set<std::vector<std::string>> seen;
  const int n = 2 * (tree.nbranch - com.ns);
  EXPECT_EQ(n, 6);
  for (int i = 0; i < n; i++) {
    RestoreTree(start);
    NeighborNNI(i);
    EXPECT_TRUE(IsBifurcating());
    EXPECT_NE(Clades(false), original) << i;
    seen.insert(Clades(false));
  }
  EXPECT_EQ(seen.size(), 6u);  // 2 (n - 3) NNI neighbours of an unrooted tree
}

TEST(NeighborNNI, RefusesAMultifurcation) {
  SetSequences(5);
  ASSERT_EQ(ReadTreeText("((1,2,3),4,5);"), 0);
  EXPECT_FALSE(IsBifurcating());
  EXPECT_NE(EndsRun([] { NeighborNNI(0); }).find("err NeighborNNI: multificating tree."),
            std::string::npos);
}

// The incremental length after every attachment equals a full recount of the
// tree, at every position of every step, on random clean and gapped data.
TEST(ParsimonyAfterAttach, EqualsAFullRecountAtEveryStep) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const int ns = 9;
    RandomData(ns, 40, seed, seed > 3);
    ParsimonyStart();
    com.ns = 3;
    Star(3);
    std::mt19937 gen(seed);
    for (int is = 3; is < ns; is++) {
      TreeCopy saved;
      SaveTree(saved);
      for (int ib = 0; ib < saved.nbranch; ib++) {
        RestoreTree(saved);
        com.ns = is + 1;
        ASSERT_EQ(AttachTip(is, ib), 0);
        EXPECT_DOUBLE_EQ(ParsimonyAfterAttach(is, 0), ParsimonyScore())
            << seed << " " << is << " " << ib;
        com.ns = is;
      }
      RestoreTree(saved);
      com.ns = is + 1;
      AttachTip(is, static_cast<int>(gen() % saved.nbranch));
      EXPECT_DOUBLE_EQ(ParsimonyAfterAttach(is, 1), ParsimonyScore());
    }
    ParsimonyRelease();
  }
}

TEST(AdditionTreeMP, LengthIsTheParsimonyScoreOfTheTree) {
  for (bool gapped : {false, true}) {
    RandomData(12, 60, 7, gapped);
    SeedRandom(11);
    AdditionTreeMP();
    EXPECT_EQ(com.ns, 12);
    EXPECT_TRUE(IsBifurcating());
    EXPECT_EQ(tree.nbranch, 21);
    EXPECT_DOUBLE_EQ(tree.lnL, ParsimonyScore()) << gapped;
  }
}

// Identical sequences tie at every position; the stream breaks the ties and
// the tree stays a valid bifurcating tree of length 0.
TEST(AdditionTreeMP, IdenticalSequencesTie) {
  RandomData(7, 10, 3);
  for (int j = 1; j < 7; j++) com.seqdata[j] = com.seqdata[0];
  SeedRandom(5);
  AdditionTreeMP();
  EXPECT_TRUE(IsBifurcating());
  EXPECT_DOUBLE_EQ(tree.lnL, 0);
  EXPECT_DOUBLE_EQ(ParsimonyScore(), 0);
}

}  // namespace
