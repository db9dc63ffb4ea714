// The tree searches (runmode 2 to 5, and the stepwise addition per gene), run
// on the built program: the tree each search reports has the lnL of a fresh
// fit of that tree (runmode 0); on five sequences every search finds the
// best of all 15 trees; the listings of the star decomposition; three and
// identical sequences; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/search_output.h"

namespace {

using Options = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"verbose", "0"},        {"runmode", "3"},
               {"model", "4"},       {"fix_kappa", "0"},      {"kappa", "2"},
               {"fix_alpha", "1"},   {"alpha", "0"},          {"ncatG", "4"},
               {"clock", "0"},       {"getSE", "0"},          {"RateAncestor", "0"},
               {"cleandata", "1"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o) s += k + " = " + v + "\n";
  return s;
}

// The first n sequences and first len sites of the primates alignment.
std::string Primates(int n, int len = 898) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/tests/data/lik_primates.phy");
  int ns = 0, ls = 0;
  in >> ns >> ls;
  std::string out = std::to_string(n) + " " + std::to_string(len) + "\n";
  for (int i = 0; i < n; i++) {
    std::string name, seq;
    in >> name >> seq;
    out += name + "  " + seq.substr(0, static_cast<size_t>(len)) + "\n";
  }
  return out;
}

struct SearchRun {
  TempDir dir;
  ProgramRun run;
  std::string Out() const { return dir.Read("results.txt"); }
};

void Start(SearchRun& r, const std::string& data, const Options& over,
           const std::string& trees = "") {
  r.dir.Write("a.phy", data);
  if (!trees.empty()) r.dir.Write("t.trees", trees);
  r.dir.Write("tavorn.ctl", Control(over));
  r.run = RunTavorn(r.dir, {"tavorn.ctl"});
}

// The tree (with numbers) and lnL a search reports in the main output.
struct Reported {
  std::string tree;
  double lnL = 0;
  int decimals = 0;
};

Reported Result(const std::string& out, int runmode) {
  Reported r;
  std::smatch m;
  if (runmode == 2) {
    std::regex re("best tree: ([^;]*;)   lnL: *(-?[0-9.]+)");
    EXPECT_TRUE(std::regex_search(out, m, re)) << out;
    r.decimals = 6;
  } else if (runmode == 3) {
    std::regex re("Added sp\\. [0-9]+, [^\\n]* \\[(-?[0-9.]+)\\]\\n([^\\n]*;)");
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) m = *it;
    EXPECT_FALSE(m.empty()) << out;
    if (m.empty()) return r;
    r.tree = m[2];
    r.lnL = std::stod(m[1]);
    r.decimals = 3;
    return r;
  } else {
    std::regex re("Best tree found:\\n([^\\n]*;)\\n[^\\n]*\\n\\nlnL = (-?[0-9.]+)");
    EXPECT_TRUE(std::regex_search(out, m, re)) << out;
    r.decimals = 4;
  }
  if (m.empty()) return r;
  r.tree = m[1];
  r.lnL = std::stod(m[2]);
  return r;
}

// A fresh runmode 0 fit of the given trees.
std::vector<double> FreshFit(const std::string& data, const Options& over, int ns,
                             const std::vector<std::string>& trees) {
  SearchRun r;
  Options o = over;
  o["runmode"] = "0";
  std::string text = std::to_string(ns) + " " + std::to_string(trees.size()) + "\n";
  for (const auto& t : trees) text += t + "\n";
  Start(r, data, o, text);
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  return FittedLnL(r.Out());
}

// The 15 unrooted trees of five tips: the middle tip and two cherries.
std::vector<std::string> AllTreesOfFive() {
  std::vector<std::string> trees;
  for (int mid = 1; mid <= 5; mid++) {
    std::vector<int> o;
    for (int i = 1; i <= 5; i++)
      if (i != mid) o.push_back(i);
    const int pairs[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
    for (const auto& p : pairs) {
      std::ostringstream s;
      s << "((" << o[p[0]] << "," << o[p[1]] << ")," << mid << ",(" << o[p[2]] << "," << o[p[3]]
        << "));";
      trees.push_back(s.str());
    }
  }
  return trees;
}

struct SearchCase {
  int runmode;
  Options over;
};

class SearchResult : public testing::TestWithParam<SearchCase> {};

// On five primates (HKY85, and HKY85+G4 by the branch-by-branch method) each
// search reports the best of all 15 trees, with the lnL of a fresh fit.
TEST_P(SearchResult, FindsTheBestOfAllTreesWithTheLnLOfAFreshFit) {
  const SearchCase& c = GetParam();
  const int ns = 5;
  const std::string data = Primates(ns);
  const auto trees = AllTreesOfFive();
  const auto all = FreshFit(data, c.over, ns, trees);
  ASSERT_EQ(all.size(), 15u);
  size_t best = 0;
  for (size_t i = 1; i < all.size(); i++)
    if (all[i] > all[best]) best = i;

  SearchRun r;
  Options o = c.over;
  o["runmode"] = std::to_string(c.runmode);
  // runmode 5 starts from a poor tree: the worst of the 15.
  size_t worst = 0;
  for (size_t i = 1; i < all.size(); i++)
    if (all[i] < all[worst]) worst = i;
  Start(r, data, o, "5 1\n" + trees[worst] + "\n");
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  const Reported rep = Result(r.Out(), c.runmode);
  EXPECT_EQ(Splits(rep.tree, ns), Splits(trees[best], ns)) << rep.tree << " best " << trees[best];
  const auto fresh = FreshFit(data, c.over, ns, {rep.tree});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NEAR(rep.lnL, fresh[0], 0.5 * std::pow(10.0, -rep.decimals) + 1e-6);
  EXPECT_NEAR(fresh[0], all[best], 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Runmodes, SearchResult,
    testing::Values(SearchCase{2, {}}, SearchCase{3, {}}, SearchCase{4, {}}, SearchCase{5, {}},
                    SearchCase{3, {{"alpha", "0.5"}, {"fix_alpha", "0"}, {"method", "1"}}},
                    SearchCase{5, {{"alpha", "0.5"}, {"fix_alpha", "0"}, {"method", "1"}}}));

// Twelve primates: the stepwise-addition and perturbation trees are
// reported with the lnL of a fresh fit, and the perturbation never ends
// below its start.
TEST(SearchTwelve, ReportedLnLIsAFreshFit) {
  const std::string data = Primates(12);
  for (int runmode : {3, 4}) {
    SearchRun r;
    Start(r, data, {{"runmode", std::to_string(runmode)}});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const Reported rep = Result(r.Out(), runmode);
    const auto fresh = FreshFit(data, {}, 12, {rep.tree});
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NEAR(rep.lnL, fresh[0], 0.5 * std::pow(10.0, -rep.decimals) + 1e-6) << runmode;
    if (runmode == 4) {
      std::smatch m;
      const std::string out = r.Out();
      ASSERT_TRUE(std::regex_search(out, m, std::regex("\\n lnL = (-?[0-9.]+)")));
      EXPECT_GE(rep.lnL, std::stod(m[1]));
    }
  }
}

// Four sequences: stage 1 tries exactly the three trees and stops; "rst"
// ends with the number of the winner, the one with the highest lnL.
TEST(StarSearch, FourSequencesTryThreeTrees) {
  SearchRun r;
  Start(r, Primates(4), {{"runmode", "2"}});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  const std::string out = r.Out(), rst = r.dir.Read("rst");
  EXPECT_TRUE(Has(out, "stage 1:     3 trees\nstar tree: (1, 2, 3, 4);")) << out;
  EXPECT_FALSE(Has(out, "stage 2")) << out;
  EXPECT_TRUE(Has(rst, "stage 1:     3 trees, ntime:  5  np:  6\nstar tree: ")) << rst;
  for (const char* s : {"S=1:  1/3  T=   1  ", "S=1:  2/3  T=   2  ", "S=1:  3/3  T=   3  "})
    EXPECT_TRUE(Has(rst, s)) << rst;
  EXPECT_FALSE(Has(rst, "S=1:  4/3")) << rst;
  const auto lnl = FittedLnL(out);  // the star, then the three trees
  ASSERT_EQ(lnl.size(), 4u);
  int winner = 0;
  double top = lnl[0];
  for (int i = 1; i <= 3; i++)
    if (lnl[static_cast<size_t>(i)] > top) top = lnl[static_cast<size_t>(i)], winner = i;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rst, m, std::regex("lnL: *-?[0-9.]+\\n\\s*([0-9]+)\\n*$"))) << rst;
  EXPECT_EQ(std::stoi(m[1]), winner);
  EXPECT_LT(top, 0);  // log-likelihoods, not scores
}

// Three sequences: nothing to add, resolve or interchange; every search
// reports the one tree.
TEST(SearchEdges, ThreeSequences) {
  for (int runmode : {2, 3, 4, 5}) {
    SearchRun r;
    Start(r, Primates(3), {{"runmode", std::to_string(runmode)}}, "3 1\n(1,2,3);\n");
    ASSERT_EQ(r.run.status, 0) << runmode << r.run.out;
    const std::string out = r.Out();
    EXPECT_TRUE(Has(out, "(1, 2, 3);")) << runmode << out;
    if (runmode >= 4) {
      EXPECT_TRUE(Has(out, "Best tree found:\n(1, 2, 3);")) << out;
    }
  }
}

// Identical sequences: every position ties; the searches still end with a
// valid tree.
TEST(SearchEdges, IdenticalSequences) {
  const std::string seq = Primates(1, 200).substr(Primates(1, 200).find("  ") + 2);
  std::string data = "6 200\n";
  for (int i = 0; i < 6; i++) data += "s" + std::to_string(i + 1) + "  " + seq;
  for (int runmode : {2, 3, 4}) {
    SearchRun r;
    Start(r, data, {{"runmode", std::to_string(runmode)}});
    ASSERT_EQ(r.run.status, 0) << runmode << r.run.out;
    EXPECT_FALSE(Result(r.Out(), runmode).tree.empty());
  }
}

// The stepwise addition runs for each gene of its own under Mgene = 1.
TEST(SearchEdges, AdditionPerGene) {
  std::string data = Primates(6, 600);
  data.replace(data.find('\n'), 1, " G\nG 2 300 300\n");
  SearchRun r;
  Start(r, data, {{"Mgene", "1"}});
  ASSERT_EQ(r.run.status, 0) << r.run.out;
  const std::string out = r.Out();
  const size_t g1 = out.find("Gene  1  ls: 300"), g2 = out.find("Gene  2  ls:");
  ASSERT_NE(g1, std::string::npos) << out;
  ASSERT_NE(g2, std::string::npos) << out;
  EXPECT_NE(out.find("Added sp. 6,", g1), std::string::npos);
  EXPECT_NE(out.find("Added sp. 6,", g2), std::string::npos);
}

struct RefusalCase {
  const char* name;
  int ns;
  Options over;
  const char* trees;  // nullptr: no tree file
  const char* message;
  bool beforeSummary;  // refused before the data summary is printed
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, ClearMessageAndFailure) {
  const RefusalCase& c = GetParam();
  SearchRun r;
  Start(r, Primates(c.ns, 300), c.over, c.trees ? c.trees : "");
  EXPECT_EQ(r.run.status, 255) << r.run.out;
  EXPECT_TRUE(Has(r.run.out, c.message)) << r.run.out;
  if (c.beforeSummary) {
    EXPECT_FALSE(Has(r.run.out, "bytes for conP1")) << r.run.out;
  }
  EXPECT_FALSE(Has(r.Out(), "Best tree found")) << r.Out();
}

INSTANTIATE_TEST_SUITE_P(
    Searches, Refusal,
    testing::Values(
        RefusalCase{
            "TwoSequences",
            2,
            {{"runmode", "3"}},
            nullptr,
            "Error: 2 sequences, no need for tree search: fit their one tree with runmode = 0.",
            true},
        RefusalCase{
            "TwoSequencesStar",
            2,
            {{"runmode", "2"}},
            nullptr,
            "Error: 2 sequences, no need for tree search: fit their one tree with runmode = 0.",
            true},
        RefusalCase{"ClockWithNNI",
                    5,
                    {{"runmode", "5"}, {"clock", "1"}},
                    "5 1\n((1,2),3,(4,5));\n",
                    "Error: runmode & clock?.",
                    true},
        RefusalCase{"NoTreeFile",
                    5,
                    {{"runmode", "5"}, {"treefile", "none.trees"}},
                    nullptr,
                    "Error: treefile not exist? runmode = 5 starts from the first tree of the tree "
                    "file none.trees: No such "
                    "file or directory.",
                    false},
        RefusalCase{"WrongNs",
                    5,
                    {{"runmode", "5"}},
                    "4 1\n((1,2),3,4);\n",
                    "Error: ns in the tree file t.trees: its head does not give the 5 sequences of "
                    "the alignment.",
                    false},
        RefusalCase{"NoTree",
                    5,
                    {{"runmode", "5"}},
                    "5 1\n",
                    "Error: err tree: no tree read from the tree file t.trees (runmode = 5 starts "
                    "from its first tree).",
                    false},
        RefusalCase{"Multifurcating",
                    5,
                    {{"runmode", "5"}},
                    "5 1\n((1,2,3),4,5);\n",
                    "Error: err NeighborNNI: multificating tree. The first tree of the tree file "
                    "t.trees must be "
                    "bifurcating for runmode = 5.",
                    false}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return i.param.name; });

}  // namespace
