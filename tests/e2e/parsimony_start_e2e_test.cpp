// The NNI search from a parsimony tree (runmode 4, what the command line runs
// without -t) on real alignments with gaps and N: it runs, its start tree has
// the parsimony length DendroPy counts for that tree with gaps as missing
// data and ambiguity codes as sets, and it ends at a tree as good as the one
// IQ-TREE 2 finds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

struct StartCase {
  const char* name;
  const char* source;              // the alignment, from the source tree
  const char* oneLine;             // the same alignment, one "name sequence" line per sequence
  const char* file;                // its name in the run folder
  std::vector<std::string> extra;  // options after -s FILE -m HKY+G4
  // lnL of IQ-TREE 2's tree, fitted by this program's runmode 0 with the
  // same model; see the commands at the table.
  double iqtreeLnL;
};

// The last number of text after the last match of pattern (group 1).
double LastNumber(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  double v = NAN;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    v = std::stod((*it)[1]);
  return v;
}

// DendroPy's Fitch length (gaps as missing, ambiguity codes as sets) of the
// tree in newick on the alignment of one-line file aln; -1 without DendroPy.
double DendroPyLength(const TempDir& dir, const std::string& aln, const std::string& newick) {
  if (system("/usr/bin/python3 -c 'import dendropy' >/dev/null 2>&1") != 0) return -1;
  std::ifstream in(aln);
  int ns = 0, ls = 0;
  in >> ns >> ls;
  std::string fasta;
  for (int i = 0; i < ns; i++) {
    std::string name, seq;
    in >> name >> seq;
    fasta += ">" + name + "\n" + seq + "\n";
  }
  dir.Write("dp.fasta", fasta);
  dir.Write("dp.nwk", newick + "\n");
  const std::string cmd =
      "cd " + dir.Path() +
      " && /usr/bin/python3 -c '\n"
      "import dendropy\n"
      "from dendropy.calculate import treescore\n"
      "t = dendropy.TaxonNamespace()\n"
      "d = dendropy.DnaCharacterMatrix.get(path=\"dp.fasta\", schema=\"fasta\", "
      "taxon_namespace=t)\n"
      "tr = dendropy.Tree.get(path=\"dp.nwk\", schema=\"newick\", taxon_namespace=t,"
      " preserve_underscores=True)\n"
      "tr.resolve_polytomies()\n"
      "print(treescore.parsimony_score(tr, d, gaps_as_missing=True))\n'";
  FILE* p = popen(cmd.c_str(), "r");
  double v = -2;
  if (fscanf(p, "%lf", &v) != 1) v = -2;
  pclose(p);
  return v;
}

class ParsimonyStart : public testing::TestWithParam<StartCase> {};

TEST_P(ParsimonyStart, RunsOnGappedDataAndReachesIqtreeTree) {
  const StartCase& c = GetParam();
  TempDir dir;
  dir.CopyFromSource(c.source, c.file);
  std::vector<std::string> args = {"-s", c.file, "-m", "HKY+G4"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const ProgramRun r = RunTavorn(dir, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = dir.Read(std::string(c.file) + ".out");
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  ASSERT_NE(out.find("Initial tree from stepwise addition with MP:"), std::string::npos) << out;
  ASSERT_NE(out.find("Best tree found:"), std::string::npos) << out;
  // The final lnL (printed to 4 decimals) at or above IQ-TREE's tree.
  const double lnL = LastNumber(out, R"(\nlnL = (-?[0-9.]+)\n)");
  EXPECT_GE(lnL, c.iqtreeLnL - 5e-5) << out;
  // The start tree's parsimony length, said on the screen (noisy = 1) after
  // the last sequence was added, is DendroPy's count for that tree.
  if (c.extra.empty()) return;  // the plain command line says none
  const double steps = LastNumber(r.out, R"(Added \d+ \[ *([0-9]+) steps\])");
  const size_t at = out.find("Initial tree from stepwise addition with MP:\n");
  const size_t from = at + std::string("Initial tree from stepwise addition with MP:\n").size();
  const std::string start = out.substr(from, out.find('\n', from) - from);
  const double dendropy =
      DendroPyLength(dir, std::string(TAVORN_SOURCE_DIR) + "/" + c.oneLine, start);
  if (dendropy == -1) GTEST_SKIP() << "no DendroPy in /usr/bin/python3";
  EXPECT_EQ(steps, dendropy) << start;
}

// iqtree2 -s <aln> -m HKY+F+G4 -nt 1 -seed 1 (on the alignment as one line
// per sequence), then tavorn -s <aln> -t <its tree> -m HKY+G4 (runmode 0):
// primates -5728.0668 in IQ-TREE, -5728.062102 here; woodmouse -1745.9691 in
// IQ-TREE, -1745.966028 here.
INSTANTIATE_TEST_SUITE_P(Alignments, ParsimonyStart,
                         testing::Values(StartCase{"PrimatesCommandLine",
                                                   "examples/primates.phy",
                                                   "tests/data/lik_primates.phy",
                                                   "primates.phy",
                                                   {},
                                                   -5728.062102},
                                         StartCase{"PrimatesGaps",
                                                   "examples/primates.phy",
                                                   "tests/data/lik_primates.phy",
                                                   "primates.phy",
                                                   {"noisy=1"},
                                                   -5728.062102},
                                         StartCase{"WoodmouseN",
                                                   "tests/data/lik_woodmouse.phy",
                                                   "tests/data/lik_woodmouse.phy",
                                                   "woodmouse.phy",
                                                   {"noisy=1", "method=1"},
                                                   -1745.966028}),
                         [](const testing::TestParamInfo<StartCase>& i) { return i.param.name; });

}  // namespace
