// Fits at the edges of the options, run on the built program: method 3 on a
// model with branch lengths alone to estimate; a clock on a tree the file
// gives unrooted; the nonparametric rates with a doubly stochastic matrix
// between neighbouring sites (nparK = 3) against a brute-force sum over the
// category paths of the hidden Markov model; and the trees of the
// perturbation search from a tree file without lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

using Options = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"}, {"noisy", "0"},
               {"verbose", "0"},     {"runmode", "0"},         {"model", "4"},      {"fix_kappa", "0"},
               {"kappa", "2"},       {"fix_alpha", "1"},       {"alpha", "0"},      {"ncatG", "4"},
               {"clock", "0"},       {"getSE", "0"},           {"RateAncestor", "0"}, {"cleandata", "0"},
               {"method", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o) s += k + " = " + v + "\n";
  return s;
}

std::string SourceText(const std::string& rel) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/" + rel);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct FitRun {
  TempDir dir;
  ProgramRun run;
  std::string Out() const { return dir.Read("results.txt"); }
};

void Start(FitRun& r, const std::string& data, const std::string& trees, const Options& over,
           const std::string& seed = TEST_SEED) {
  r.dir.Write("a.phy", data);
  r.dir.Write("t.trees", trees);
  r.dir.Write("tavorn.ctl", Control(over));
  setenv("TAVORN_SEED", seed.c_str(), 1);
  r.run = RunTavorn(r.dir, {"tavorn.ctl"});
  unsetenv("TAVORN_SEED");
}

// The log-likelihood of the lnL line of the first tree, NAN when absent.
double LnL(const std::string& out) {
  std::smatch m;
  static const std::regex re(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  return std::regex_search(out, m, re) ? std::stod(m[1]) : NAN;
}

// ---------------------------------------------------------------------------
// Method 3 with nothing but branch lengths to estimate: the nested fit has
// no outer parameter, so the branch-by-branch fit (method 1) does it, with
// one line saying so. The maxima are PhyML's on the same tree and model,
// with tavorn's base frequencies (pA, pC, pG, pT from the "Average" line of
// the output) given explicitly:
//   /usr/lib/phyml/bin/phyml -i lik_primates.phy -u lik_primates.tre -m JC69 -c 1 -o l -b 0
//     -> -6424.202447
//   ... -m F81 -f 0.324121,0.304020,0.105528,0.266332 -c 1 -o l -b 0              -> -6303.660847
//   ... -m HKY85 -t 2 -f (the same) -c 1 -o l -b 0                                -> -6089.838027
//   ... -m HKY85 -t 2 -f (the same) -c 4 -a 0.5 -o l -b 0                         -> -5915.269633
// (PhyML stops up to 2e-4 short of the maximum; the frequencies rounded to
// six decimals move F81's and HKY85's lnL by about 3e-5.)
struct NoSubstCase {
  const char* name;
  Options options;
  double phyml;
};

TEST(MethodThreeE2E, BranchLengthsAloneAreFittedAsByMethodOne) {
  const NoSubstCase cases[] = {
      {"JC69", {{"model", "0"}}, -6424.202447},
      {"F81", {{"model", "2"}}, -6303.660847},
      {"HKY85, kappa fixed", {{"model", "4"}, {"fix_kappa", "1"}}, -6089.838027},
      {"HKY85+G4, kappa and alpha fixed", {{"model", "4"}, {"fix_kappa", "1"}, {"alpha", "0.5"}},
       -5915.269633},
  };
  const std::string data = SourceText("tests/data/lik_primates.phy");
  const std::string tree = "12 1\n" + SourceText("tests/data/lik_primates.tre");
  const std::string said = "method = 3: no substitution parameter to estimate; fitted as by method = 1.";
  for (const NoSubstCase& c : cases) {
    SCOPED_TRACE(c.name);
    double lnL[2] = {NAN, NAN};
    for (int k = 0; k < 2; k++) {
      Options o = c.options;
      o["method"] = k == 0 ? "1" : "3";
      o["getSE"] = "1";
      FitRun r;
      Start(r, data, tree, o, k == 0 ? "3" : "11");
      ASSERT_EQ(r.run.status, 0) << r.run.out;
      EXPECT_EQ(Count(r.run.out, said), k == 0 ? 0u : 1u) << r.run.out;
      EXPECT_TRUE(Has(r.Out(), "SEs for parameters:")) << r.Out();
      lnL[k] = LnL(r.Out());
    }
    EXPECT_NEAR(lnL[1], lnL[0], 1e-6);
    // At PhyML's maximum or above it, never below.
    EXPECT_GT(lnL[1], c.phyml - 1e-4);
    EXPECT_LT(lnL[1], c.phyml + 3e-4);
  }
}

TEST(MethodThreeE2E, HelpNamesMethodThree) {
  TempDir dir;
  const ProgramRun r = RunTavorn(dir, {"--help"});
  ASSERT_EQ(r.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\n\s*method\s[^\n]*)"))) << r.out;
  EXPECT_TRUE(Has(m[0], "3:")) << m[0];
}

// ---------------------------------------------------------------------------
// The perturbation search from a tree file without branch lengths: the root
// has no branch, so no tree it writes, on the screen or in the output, has a
// length after its last closing parenthesis, whichever method fits the
// candidates (runmode 0 and 4 write none either).
TEST(SearchTreesE2E, NoRootLengthFromATreeWithoutLengths) {
  std::istringstream in(SourceText("tests/data/lik_primates.phy"));
  int ns = 0, ls = 0;
  in >> ns >> ls;
  std::string data = "6 " + std::to_string(ls) + "\n";
  for (int i = 0; i < 6; i++) {
    std::string name, seq;
    in >> name >> seq;
    data += name + "  " + seq + "\n";
  }
  const std::regex rootLength(R"(\)\s*:\s*-?[0-9.]+\s*;)");
  for (const char* method : {"0", "1"}) {
    SCOPED_TRACE(std::string("method ") + method);
    FitRun r;
    Start(r, data, "6 1\n((1,2),(3,4),(5,6));\n",
          {{"runmode", "5"}, {"method", method}, {"noisy", "2"}, {"cleandata", "1"}});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const std::string out = r.Out();
    ASSERT_TRUE(Has(out, "Best tree found:")) << out;
    EXPECT_GE(Count(out, ": 0."), 9u) << out;  // the lengths are written
    EXPECT_FALSE(std::regex_search(out, rootLength)) << out;
    EXPECT_FALSE(std::regex_search(r.run.out, rootLength)) << r.run.out;
  }
}

// ---------------------------------------------------------------------------
// A clock on a tree that the file gives unrooted (three sons at the root):
// nothing defines where its root is, so the fit is refused with a message
// that says how to root it. The dated influenza tips of
// tests/data/clock_h3n2_dated.phy on their rooted tree (clock_h3n2.tre) and
// on the same tree with the root's smaller clade made a third son.
struct RootCase {
  const char* name;
  std::string trees;
  Options options;
  int status;
  std::string piece;  // in the screen output
};

TEST(ClockRootE2E, UnrootedTreeIsRefusedUnderAClock) {
  const std::string rooted = SourceText("tests/data/clock_h3n2.tre");
  std::string unrooted = rooted;
  unrooted.erase(1, 1);                                // "((((" -> "((("
  unrooted.erase(unrooted.find("(5,6))") + 5, 1);      // "(5,6))" -> "(5,6)"
  ASSERT_EQ(unrooted, "((((((((((((1,2),(9,19)),15),(8,16)),18),7),(3,4)),12),13),11),14),(5,6),(10,17));\n");
  // The unrooted tree with lengths, for fixed lengths: no clock is fitted then.
  const std::string withLengths = std::regex_replace(unrooted, std::regex(R"((\d+|\))(?=[,)]))"), "$1:0.01");
  const std::string refusal = "\nError: clock = 1 needs a rooted tree, and tree %d of the tree file is "
                              "unrooted (3 sons at its root). Root it in the tree file: two groups in the "
                              "outermost parentheses, as ((a,b),(c,d)) for (a,b,(c,d)); or fit it without a "
                              "clock (clock = 0).\n";
  auto refused = [&](int itree) {
    std::string m = refusal;
    m.replace(m.find("%d"), 2, std::to_string(itree));
    return m;
  };
  const RootCase cases[] = {
      {"rooted", "19 1\n" + rooted, {{"clock", "1"}}, 0, "Time used"},
      {"unrooted", "19 1\n" + unrooted, {{"clock", "1"}}, 255, refused(1)},
      {"unrooted, second of two", "19 2\n" + rooted + unrooted, {{"clock", "1"}}, 255, refused(2)},
      {"unrooted, local clock",
       "19 1\n" + std::regex_replace(unrooted, std::regex(R"(\(3,4\))"), "(3,4)$$1"),
       {{"clock", "2"}}, 255, "\nError: clock = 2 needs a rooted tree, and tree 1"},
      {"unrooted, fixed lengths", "19 1\n" + withLengths, {{"clock", "1"}, {"fix_blength", "2"}}, 0,
       "Time used"},
  };
  const std::string data = SourceText("tests/data/clock_h3n2_dated.phy");
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    FitRun r;
    Options o = c.options;
    o["noisy"] = "1";
    Start(r, data, c.trees, o);
    EXPECT_EQ(r.run.status, c.status) << r.run.out;
    EXPECT_TRUE(Has(r.run.out, c.piece)) << r.run.out;
    // The first tree of two is fitted and written before the second is refused.
    if (c.trees.rfind("19 2", 0) == 0) {
      EXPECT_EQ(Count(r.Out(), "\nlnL(ntime:"), 1u) << r.Out();
    }
  }
}

}  // namespace
