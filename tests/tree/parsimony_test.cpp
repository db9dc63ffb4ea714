#include "tree/parsimony.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "tree/conversions.h"
#include "tree_helpers.h"

namespace {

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
      com.seqdata[j][h] = c.characters             ? static_cast<unsigned char>(c.patterns[h][j])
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
        ParsimonyCase{"((1,2),(3,4));",
                      {"AAGG", "ARGG", "A-GG", "AYGG", "NN?-", "RRYY"},
                      {1, 2, 3, 4, 5, 6},
                      1 + 2 + 3 + 8 + 0 + 6,
                      true},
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
        "d = dendropy.DnaCharacterMatrix.get(path=sys.argv[1], schema=\"fasta\", "
        "taxon_namespace=t)\n"
        "s = re.sub(r\"(\\d+)\", r\"s\\1\", open(sys.argv[2]).read())\n"
        "tr = dendropy.Tree.get(data=s, schema=\"newick\", taxon_namespace=t)\n"
        "tr.resolve_polytomies()\n"
        "print(treescore.parsimony_score(tr, d, gaps_as_missing=True))\n"
        "' " +
        a + " " + t;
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
