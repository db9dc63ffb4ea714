#include "tree/conversions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "tree_helpers.h"

namespace {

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
  for (int i = 0; i < tree.nbranch; i++) EXPECT_EQ(nodes[tree.branches[i][1]].ibranch, i);
}

TEST(NodesToBranches, CallerCheckFails) {
  SetSequences(4);
  ASSERT_EQ(ReadTreeText("((1,2),3,4);"), 0);
  tree.nnode = 7;
  NodesToBranches();
  EXPECT_NE(EndsRun([] { CheckNodeBranchCount(); }).find("\nError: nnode != nbranch + 1?.\n"),
            std::string::npos);
}

TEST(BranchesToNodes, BuildsSonsInTableOrder) {
  SetSequences(4);
  tree.nbranch = 5;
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
  for (int i = 0; i < tree.nbranch; i++) tree.branches[i][0] = root, tree.branches[i][1] = i;
  EXPECT_NE(EndsRun([] { BranchesToNodes(); }).find("raise MAXNSONS"), std::string::npos);

  SetSequences(4);
  tree.nbranch = 2;
  tree.branches[0][0] = 0, tree.branches[0][1] = 1;
  tree.branches[1][0] = 0, tree.branches[1][1] = 5;  // nnode is 3
  EndsRun([] { BranchesToNodes(); });
}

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
    if (i != oldroot) {
      EXPECT_EQ(nodes[i].label, labels[i]) << "node " << i;
    }
  }
  EXPECT_EQ(nodes[oldroot].branch, -1);
}

TEST_F(MoveRootTest, KappaMovesWithTheLengthsWhenNonHomogeneous) {
  com.nhomo = 2;
  for (int i = 0; i < tree.nnode; i++) nodes[i].kappa = 10 + i;
  MoveRoot(3);  // tip d
  EXPECT_EQ(nodes[3].kappa, -1);
  EXPECT_EQ(nodes[7].kappa, 13);  // d's branch now leads to node 7
  EXPECT_EQ(nodes[5].kappa, 17);
  MoveRoot(5);
  for (int i = 0; i < tree.nnode; i++) {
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
  std::vector<double> store(3 * 12);
  AssignConP(store.data());
  EXPECT_EQ(nodes[4].conP, store.data());
  EXPECT_EQ(nodes[5].conP, store.data() + 12);
  EXPECT_EQ(nodes[6].conP, store.data() + 24);
}

struct ParsimonyCase {
  const char* tree;
  std::vector<std::string> patterns;  // one string of tip states per pattern, "TCAG" or "?"
  std::vector<double> weights;
  double score;  // counted by hand
  // The patterns as the characters of gapped data (cleandata = 0) rather
  // than the state codes of clean data.
  bool characters = false;
};

class ParsimonyTest : public testing::TestWithParam<ParsimonyCase> {};

TEST_P(ParsimonyTest, HandCounts) {
  const ParsimonyCase& c = GetParam();
  int ns = static_cast<int>(c.patterns[0].size());
  SetSequences(ns);
  ASSERT_EQ(ReadTreeText(c.tree), 0);
  com.npatt = static_cast<int>(c.patterns.size());
  com.fpatt = c.weights;
  com.seqdata.assign(ns, std::vector<unsigned char>(com.npatt));
  com.cleandata = !c.characters;
  const std::string states = "TCAG";
  for (int h = 0; h < com.npatt; h++)
    for (int j = 0; j < ns; j++) {
      size_t z = states.find(c.patterns[h][j]);
      com.seqdata[j][h] = c.characters              ? static_cast<unsigned char>(c.patterns[h][j])
                          : z == std::string::npos ? 255
                                                   : static_cast<unsigned char>(z);
    }
  EXPECT_DOUBLE_EQ(ParsimonyScore(), c.score) << c.tree;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ParsimonyTest,
    testing::Values(
        // rooted binary: 0 + 1 + 2 + 3 changes, weights 1 2 3 4
        ParsimonyCase{"((1,2),(3,4));", {"TTTT", "TTCC", "TCTC", "TCAG"}, {1, 2, 3, 4}, 20},
        // root of three: 1 (split 12|34), 2, 3, 1
        ParsimonyCase{"((1,2),3,4);", {"TTCC", "TCTC", "TCAG", "TTTC"}, {1, 1, 1, 1}, 7},
        // three tips at a three-son root: all equal 0, two share 1, all differ 2
        ParsimonyCase{"(1,2,3);", {"TTT", "TTC", "TCA"}, {1, 10, 100}, 210},
        // star of five: 5 - 2 and 5 - 3 changes
        ParsimonyCase{"(1,2,3,4,5);", {"TTCCA", "TTTCC"}, {1, 1}, 5},
        // inner polytomy under a root of three: 2 and 2
        ParsimonyCase{"((1,2,3),4,5);", {"TTCCC", "TCATT"}, {1, 1}, 4},
        // a missing tip counts as every state: only the 12|34 conflict remains
        ParsimonyCase{"((1,2),(3,4));", {"TT?C"}, {2}, 2},
        // caterpillar of five: T T C C T needs 2 changes
        ParsimonyCase{"((((1,2),3),4),5);", {"TTCCT"}, {1}, 2},
        // Gapped data, a set per tip: AAGG 1; ARGG 1 (R = A or G meets A);
        // A-GG 1 (a gap fits every base); AYGG 2 (Y = C or T meets neither
        // A nor G); NN?- 0; RRYY 1 (R and Y share nothing)
        ParsimonyCase{"((1,2),(3,4));", {"AAGG", "ARGG", "A-GG", "AYGG", "NN?-", "RRYY"}, {1, 2, 3, 4, 5, 6},
                      1 + 2 + 3 + 8 + 0 + 6, true},
        // the same at a root of three: R Y S share no base, R and S share G
        // (1); A C T all differ (2); B = not A holds C and T (1, for A)
        ParsimonyCase{"(1,2,3);", {"RYS", "ACT", "ABB"}, {1, 10, 100}, 1 + 20 + 100, true},
        // state lists at a star of five: R R Y A C, A is in three sets (2);
        // H H D - V: A is in every set (0)
        ParsimonyCase{"(1,2,3,4,5);", {"RRYAC", "HHD-V"}, {1, 7}, 2, true}));

// Both methods agree on a tree that the state lists handle (a tip at the
// root after re-rooting) and the bit sets handle (the same tree rooted inside).
TEST(Parsimony, TipAtRootScoresAsUnrooted) {
  SetSequences(5);
  ASSERT_EQ(ReadTreeText("((1,2),3,(4,5));"), 0);
  com.npatt = 2;
  com.fpatt = {1, 3};
  com.cleandata = 1;
  com.seqdata = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 3}};  // patterns TTCCA and TCAGG
  double score = ParsimonyScore();
  EXPECT_DOUBLE_EQ(score, 2 + 3 * 3);  // hand counts 2 and 3
  MoveRoot(0);
  EXPECT_DOUBLE_EQ(ParsimonyScore(), score);
}

// Gapped alignments with every ambiguity code on random binary trees (rooted,
// or with a root of three), scored against DendroPy's Fitch count, which
// takes the same state sets. The command, for a.fasta (each pattern written
// as many times as its weight) and t.nwk:
//   /usr/bin/python3 -c 'import dendropy; from dendropy.calculate import treescore;
//     t = dendropy.TaxonNamespace();
//     d = dendropy.DnaCharacterMatrix.get(path="a.fasta", schema="fasta", taxon_namespace=t);
//     tr = dendropy.Tree.get(path="t.nwk", schema="newick", taxon_namespace=t);
//     tr.resolve_polytomies();
//     print(treescore.parsimony_score(tr, d, gaps_as_missing=True))'
// (resolve_polytomies roots a root of three on one of its branches, which
// leaves a Fitch count unchanged.)
TEST(Parsimony, GappedDataAsDendroPyCounts) {
  if (!HaveDendroPy()) GTEST_SKIP() << "no DendroPy in /usr/bin/python3";
  const char* letters = "TCAGTCAGTCAGTCAGYRMKSWHBVDN?-";
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 gen(seed);
    const int ns = 6 + static_cast<int>(seed % 4), npatt = 40;
    // A random tree: join random pairs until two (rooted) or three are left.
    std::vector<std::string> clades;
    for (int j = 1; j <= ns; j++) clades.push_back(std::to_string(j));
    const size_t left = seed % 2 ? 2 : 3;
    while (clades.size() > left) {
      const size_t a = gen() % clades.size();
      std::string ca = clades[a];
      clades.erase(clades.begin() + static_cast<long>(a));
      const size_t b = gen() % clades.size();
      clades[b] = "(" + ca + "," + clades[b] + ")";
    }
    std::string newick = "(" + clades[0];
    for (size_t k = 1; k < clades.size(); k++) newick += "," + clades[k];
    newick += ");";
    SetSequences(ns);
    ASSERT_EQ(ReadTreeText(newick), 0);
    com.cleandata = 0;
    com.npatt = npatt;
    com.fpatt.assign(npatt, 0);
    com.seqdata.assign(ns, std::vector<unsigned char>(npatt));
    std::vector<std::string> fasta(ns);
    for (int h = 0; h < npatt; h++) {
      com.fpatt[h] = 1 + gen() % 3;
      for (int j = 0; j < ns; j++) {
        const char c = letters[gen() % 29];
        com.seqdata[j][h] = static_cast<unsigned char>(c);
        fasta[j].append(static_cast<size_t>(com.fpatt[h]), c);
      }
    }
    const double ours = ParsimonyScore();
    char dir[] = "/tmp/parsimony_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string a = std::string(dir) + "/a.fasta", t = std::string(dir) + "/t.nwk";
    {
      std::ofstream fa(a), nw(t);
      for (int j = 0; j < ns; j++) fa << ">s" << j + 1 << "\n" << fasta[j] << "\n";
      nw << newick << "\n";
    }
    const std::string cmd =
        "/usr/bin/python3 -c '\n"
        "import re, sys, dendropy\n"
        "from dendropy.calculate import treescore\n"
        "t = dendropy.TaxonNamespace()\n"
        "d = dendropy.DnaCharacterMatrix.get(path=sys.argv[1], schema=\"fasta\", taxon_namespace=t)\n"
        "s = re.sub(r\"(\\d+)\", r\"s\\1\", open(sys.argv[2]).read())\n"
        "tr = dendropy.Tree.get(data=s, schema=\"newick\", taxon_namespace=t)\n"
        "tr.resolve_polytomies()\n"
        "print(treescore.parsimony_score(tr, d, gaps_as_missing=True))\n"
        "' " + a + " " + t;
    FILE* p = popen(cmd.c_str(), "r");
    double theirs = -1;
    ASSERT_EQ(fscanf(p, "%lf", &theirs), 1) << cmd;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_DOUBLE_EQ(ours, theirs) << newick;
    unlink(a.c_str());
    unlink(t.c_str());
    rmdir(dir);
  }
}

}  // namespace
