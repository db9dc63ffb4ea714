// Files as other programs write them, and files that other programs read:
// the built program run on alignments and trees written by DendroPy, IQ-TREE
// 2 and by hand (tests/data/fixtures, tests/tree/data and their READMEs), and
// its trees read back by DendroPy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Source(const std::string& relpath) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/" + relpath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// The lnL of the first tree fitted, or NaN.
double LnL(const std::string& results) {
  std::smatch m;
  if (!std::regex_search(results, m,
                         std::regex(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))")))
    return std::nan("");
  return std::stod(m[1]);
}

const std::vector<std::string> PRIMATES = {
    "Tarsius_syrichta", "Lemur_catta",    "Homo_sapiens", "Pan",
    "Gorilla",          "Pongo",          "Hylobates",    "Macaca_fuscata",
    "M_mulatta",        "M_fascicularis", "M_sylvanus",   "Saimiri_sciureus"};

// JC69 on the example's tree with its branch lengths estimated. IQ-TREE 2 on
// the same alignment and tree (prim.fa: examples/primates.phy as FASTA;
// primates.nwk: examples/primates.trees without its head line):
//   iqtree2 -s prim.fa -te primates.nwk -m JC -nt 1    -> Optimal log-likelihood: -6424.202
const double IQTREE_JC_LNL = -6424.202;

const std::string FIT =
    "seqfile = a.seq\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\nrunmode = 0\n"
    "model = 0\nfix_alpha = 1\nalpha = 0\ngetSE = 0\n";

struct Case {
  const char* name;
  std::string seq, trees;
  int status;
  std::vector<std::string> out;  // pieces of standard output
};

std::vector<Case> Cases() {
  const std::string phy = Source("examples/primates.phy"),
                    trees = Source("examples/primates.trees");
  // the example's tree with the names cut to the 10 characters of strict PHYLIP
  std::string strictTrees = trees;
  for (const std::string& n : PRIMATES)
    if (n.size() > 10) strictTrees = ReplaceAll(strictTrees, n + ":", n.substr(0, 10) + ":");
  const std::string protein =
      "3 12\nhuman  MKVLAAGIVEQP\nmouse  MKVLSAGIVEQP\nrat    MKILAAGLVEQP\n";
  return {
      {"NEXUS by DendroPy: TAXA and CHARACTERS blocks, quoted names",
       Source("tests/data/fixtures/primates_dendropy.nex"),
       trees,
       0,
       {}},
      {"NEXUS by IQ-TREE 2: one blank after the longest name",
       Source("tests/data/fixtures/primates_iqtree.nex"),
       trees,
       0,
       {}},
      {"NEXUS interleaved", Source("tests/data/fixtures/primates_interleaved.nex"), trees, 0, {}},
      {"NEXUS trees block without a translate table (DendroPy)",
       phy,
       Source("tests/tree/data/primates_dendropy_notranslate.nex"),
       0,
       {"# seqs in tree file does not match.  Read as the nexus format."}},
      {"strict PHYLIP by DendroPy, names of 10 characters run into the sites",
       Source("tests/data/fixtures/primates_strict.phy"),
       strictTrees,
       0,
       {"Sequences read as strict PHYLIP, each name the first 10 characters of its line."}},
      {"line ends in CR alone, alignment and trees",
       ReplaceAll(phy, "\n", "\r"),
       ReplaceAll(trees, "\n", "\r"),
       0,
       {}},
      {"tree from IQ-TREE with the @ of the names written as _",
       Source("tests/data/fixtures/h3n2_dated.phy"),
       Source("tests/tree/data/h3n2_iqtree_underscore.tre"),
       255,
       {"\nError: KF789866_2013.404 is in the tree file t.trees but not in the alignment a.seq: "
        "did you "
        "mean KF789866@2013.404? (\"@\" in names becomes \"_\" in trees written by IQ-TREE).\n"}},
      {"protein data",
       protein,
       "(human,mouse,rat);\n",
       255,
       {"\nError: 'L' at site 4 of seq 1 (human) in the sequence file a.seq is not a nucleotide or "
        "ambiguity code; the file looks like protein data (letters such as E, F, I, L, P, Q), and "
        "tavorn reads nucleotides only (DNA or RNA).\n"}},
      {"a name of two words and one blank",
       "2 8\nHomo sapiens ACGTACGT\nPan ACGTACGT\n",
       "(1,2);\n",
       255,
       {"\nError: 'p' at site 3 of seq 1 (Homo) in the sequence file a.seq is not a nucleotide or "
        "ambiguity code; it looks like part of a name: end each name with two blanks (a name may "
        "then hold single blanks) or with one blank (names without blanks); strict PHYLIP names of "
        "10 characters are read when every sequence then has the header's number of sites.\n"}},
      {"a letter that is no nucleotide in a sequential file",
       "2 4\na  ACXT\nb  ACGT\n",
       "(1,2);\n",
       255,
       {"\nError: 'X' at site 3 of seq 1 (a) in the sequence file a.seq is not a nucleotide or "
        "ambiguity code; change 'X' to a nucleotide or ambiguity code (N or ? for missing data, - "
        "for "
        "a gap).\n"}},
  };
}

TEST(ForeignFiles, ReadAsWrittenOrRefusedWithWhatToChange) {
  for (const Case& c : Cases()) {
    TempDir dir;
    dir.Write("tavorn.ctl", FIT);
    dir.Write("a.seq", c.seq);
    dir.Write("t.trees", c.trees);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    for (const std::string& piece : c.out)
      EXPECT_TRUE(Has(r.out, piece)) << c.name << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "Perhaps you did not separate")) << c.name;
    if (c.status == 0) {
      EXPECT_NEAR(LnL(dir.Read("results.txt")), IQTREE_JC_LNL, 1e-3) << c.name;
    }
  }
}

// Names that need quotes in a tree: written quoted in the output trees and
// in the JSON, so that the trees read back, here and in DendroPy, with the
// same names and the same fit.
TEST(ForeignFiles, NamesThatNeedQuotesReadBack) {
  const std::vector<std::string> names = {
      "Tarsius syrichta", "Lemur,catta", "Homo (sapiens)", "Pan:x",
      "Gorilla;g",        "o'Pongo",     "Hylobates"};
  std::string phy = Source("examples/primates.phy"), trees = Source("examples/primates.trees");
  for (size_t i = 0; i < names.size(); i++) {
    phy = ReplaceAll(phy, PRIMATES[i] + "\n", names[i] + "  \n");
    std::string quoted(1, '\'');
    quoted.append(ReplaceAll(names[i], "'", "''")).push_back('\'');
    trees = ReplaceAll(trees, PRIMATES[i] + ":", quoted + ":");
  }
  TempDir dir;
  dir.Write("tavorn.ctl", FIT);
  dir.Write("a.seq", phy);
  dir.Write("t.trees", trees);
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string results = dir.Read("results.txt");
  EXPECT_NEAR(LnL(results), IQTREE_JC_LNL, 1e-3);
  for (const char* piece :
       {"('Tarsius syrichta', 'Lemur,catta', (((((('Homo (sapiens)', 'Pan:x'), ",
        "'Gorilla;g'), 'o''Pongo'), Hylobates), "})
    EXPECT_TRUE(Has(results, piece)) << piece;

  // The tree with lengths from the JSON, as a tree file of its own: read
  // back by this program (same fit) and by DendroPy (same names).
  std::string json = dir.Read("results.txt.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"re("newick": "((?:[^"\\]|\\.)*)")re")))
      << json;
  std::string newick = m[1];
  EXPECT_TRUE(Has(newick, "'Homo (sapiens)': ")) << newick;
  dir.Write("t.trees", newick + "\n");
  ProgramRun again = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NEAR(LnL(dir.Read("results.txt")), IQTREE_JC_LNL, 1e-3);

  if (system("/usr/bin/python3 -c 'import dendropy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/python3 has no dendropy";
  std::string cmd =
      "/usr/bin/python3 -c 'import dendropy, sys; t = dendropy.Tree.get(path=sys.argv[1], "
      "schema=\"newick\", preserve_underscores=True); "
      "print(\"\\n\".join(sorted(l.taxon.label for l in t.leaf_node_iter())))' " +
      dir.File("t.trees");
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string labels;
  for (int c; (c = fgetc(p)) != EOF;) labels.push_back(static_cast<char>(c));
  EXPECT_EQ(pclose(p), 0);
  std::vector<std::string> want(names);
  want.insert(want.end(), PRIMATES.begin() + static_cast<long>(names.size()), PRIMATES.end());
  std::sort(want.begin(), want.end());
  std::string expected;
  for (const std::string& n : want) expected += n + "\n";
  EXPECT_EQ(labels, expected);
}

// Divergence dating with a master tree file that has no head line: the same
// results as with the head.
TEST(ForeignFiles, MasterTreeWithoutItsHead) {
  TempDir dir;
  for (const char* f : {"dating.ctl", "primates3.phy", "primates3.trees"})
    dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
  ProgramRun with = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(with.status, 0) << with.out;
  std::string dated = dir.Read("dating.txt");
  std::string trees = dir.Read("primates3.trees");
  ASSERT_EQ(trees.substr(0, 5), "12 1\n");
  dir.Write("primates3.trees", trees.substr(5));
  ProgramRun without = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(without.status, 0) << without.out;
  EXPECT_EQ(dir.Read("dating.txt"), dated);
}

}  // namespace
