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

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"verbose", "0"},        {"runmode", "0"},
               {"model", "4"},       {"fix_kappa", "0"},      {"kappa", "2"},
               {"fix_alpha", "1"},   {"alpha", "0"},          {"ncatG", "4"},
               {"clock", "0"},       {"getSE", "0"},          {"RateAncestor", "0"},
               {"cleandata", "0"},   {"method", "0"}};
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
      {"HKY85+G4, kappa and alpha fixed",
       {{"model", "4"}, {"fix_kappa", "1"}, {"alpha", "0.5"}},
       -5915.269633},
  };
  const std::string data = SourceText("tests/data/lik_primates.phy");
  const std::string tree = "12 1\n" + SourceText("tests/data/lik_primates.tre");
  const std::string said =
      "method = 3: no substitution parameter to estimate; fitted as by method = 1.";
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
// tests/data/fixtures/h3n2_dated.phy on their rooted tree (clock_h3n2.tre) and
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
  unrooted.erase(1, 1);                            // "((((" -> "((("
  unrooted.erase(unrooted.find("(5,6))") + 5, 1);  // "(5,6))" -> "(5,6)"
  ASSERT_EQ(unrooted,
            "((((((((((((1,2),(9,19)),15),(8,16)),18),7),(3,4)),12),13),11),14),(5,6),(10,17));\n");
  // The unrooted tree with lengths, for fixed lengths: no clock is fitted then.
  const std::string withLengths =
      std::regex_replace(unrooted, std::regex(R"((\d+|\))(?=[,)]))"), "$1:0.01");
  const std::string refusal =
      "\nError: clock = 1 needs a rooted tree, and tree %d of the tree file is "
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
       {{"clock", "2"}},
       255,
       "\nError: clock = 2 needs a rooted tree, and tree 1"},
      {"unrooted, fixed lengths",
       "19 1\n" + withLengths,
       {{"clock", "1"}, {"fix_blength", "2"}},
       0,
       "Time used"},
  };
  const std::string data = SourceText("tests/data/fixtures/h3n2_dated.phy");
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

// ---------------------------------------------------------------------------
// nparK = 3: free category rates and a doubly stochastic matrix of
// transitions between the categories of neighbouring sites. Its lnL and the
// rates for sites are those of a brute-force sum over every assignment of
// categories to the sites (tests/e2e/hmm_reference.py, NumPy/SciPy; nothing
// of the program's recursion), at values given in "in.tavorn" and at the
// estimates of a fit, whose matrix must keep every row and column a
// probability vector.
std::string Python(const std::string& args) {
  std::string out;
  FILE* p = popen(("/usr/bin/python3 " + std::string(TAVORN_SOURCE_DIR) +
                   "/tests/e2e/hmm_reference.py " + args + " 2>&1")
                      .c_str(),
                  "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<double> NumbersAfter(const std::string& text, const std::string& head) {
  std::vector<double> v;
  size_t at = text.find(head);
  if (at == std::string::npos) return v;
  std::istringstream in(text.substr(at + head.size(), text.find('\n', at) - at - head.size()));
  for (double d; in >> d;) v.push_back(d);
  return v;
}

std::string Join(const std::vector<double>& v) {
  std::string s;
  char b[32];
  for (double d : v) {
    snprintf(b, sizeof b, "%s%.6f", s.empty() ? "" : ",", d);
    s += b;
  }
  return s;
}

// The filtered rate of each site in the "rates" file.
std::vector<double> SiteRates(const std::string& rates) {
  std::vector<double> v;
  static const std::regex line(R"(\n +\d+ +\d+  [TCAG]+ +([0-9.]+) +\d+)");
  for (auto it = std::sregex_iterator(rates.begin(), rates.end(), line);
       it != std::sregex_iterator(); ++it)
    v.push_back(std::stod((*it)[1].str()));
  return v;
}

void ExpectNear(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

// The program's lnL, its rates file and the reference at the same point.
void ExpectReference(const FitRun& r, const std::string& alignment, const std::string& tree,
                     double kappa, const std::vector<double>& rates,
                     const std::vector<double>& trans, double tol) {
  const double lnL = LnL(r.Out());
  const std::string ratesFile = r.dir.Read("rates");
  EXPECT_NEAR(NumbersAfter(ratesFile, "\nlnL =").at(0), lnL, 1e-6);
  char k[32];
  snprintf(k, sizeof k, "%.6f", kappa);
  const std::string ref = Python(r.dir.File(alignment) + " '" + tree + "' " + k + " " +
                                 Join(rates) + " " + Join(trans));
  const std::vector<double> refLnL = NumbersAfter(ref, "lnL ");
  ASSERT_EQ(refLnL.size(), 1u) << ref;
  EXPECT_NEAR(lnL, refLnL[0], tol) << ref;
  ExpectNear(SiteRates(ratesFile), NumbersAfter(ref, "rates "), 2e-3);
}

struct GivenCase {
  int K;
  std::vector<double> rates;  // K - 1 free rates; the last makes the mean 1
  std::vector<double> block;  // rows 0..K-2, columns 0..K-2 of the matrix
  std::vector<double> trans;  // the whole matrix they give
};

TEST(NparK3E2E, LikelihoodAtGivenValuesIsTheBruteForceSum) {
  const std::string data = "4 8\ns1  TCAGTCAA\ns2  TCAGTTAA\ns3  TCGGTTGA\ns4  CCGATTGC\n";
  const GivenCase cases[] = {
      {3, {0.5, 0.8}, {0.2, 0.3, 0.5, 0.1}, {0.2, 0.3, 0.5, 0.5, 0.1, 0.4, 0.3, 0.6, 0.1}},
      {4,
       {0.3, 0.6, 1.2},
       {0.4, 0.2, 0.1, 0.1, 0.5, 0.2, 0.2, 0.1, 0.3},
       {0.4, 0.2, 0.1, 0.3, 0.1, 0.5, 0.2, 0.2, 0.2, 0.1, 0.3, 0.4, 0.3, 0.2, 0.4, 0.1}},
  };
  if (std::system("/usr/bin/python3 -c 'import scipy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no SciPy";
  for (const GivenCase& c : cases) {
    SCOPED_TRACE("K = " + std::to_string(c.K));
    FitRun r;
    // Branch lengths in branch order (5..6, 6..1, 6..2, 5..3, 5..4), kappa,
    // the rates, the matrix entries; -1 first: used as they are, no fit.
    std::string init = "-1 0.1 0.2 0.05 0.3 0.4 2.5";
    for (double v : c.rates) init += " " + std::to_string(v);
    for (double v : c.block) init += " " + std::to_string(v);
    r.dir.Write("in.tavorn", init + "\n");
    Start(r, data, "4 1\n((1,2),3,4);\n",
          {{"nparK", "3"}, {"ncatG", std::to_string(c.K)}, {"RateAncestor", "1"}});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<double> rates = c.rates;
    double s = 0;
    for (double v : c.rates) s += v / c.K;
    rates.push_back((1 - s) * c.K);
    ExpectReference(r, "a.phy", "((s1:0.2,s2:0.05):0.1,s3:0.3,s4:0.4);", 2.5, rates, c.trans, 1e-6);
  }
}

TEST(NparK3E2E, FitKeepsADoublyStochasticMatrixAndMatchesTheBruteForceSum) {
  // Ten sites: five constant, five that vary on every branch.
  const std::string data =
      "6 10\ns1  TCAGATCAGT\ns2  TCAGACTGAT\ns3  TCAGAGACTC\ns4  TCAGATGCAG\ns5  TCAGACAGTA\ns6  "
      "TCAGAGTTCC\n";
  if (std::system("/usr/bin/python3 -c 'import scipy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no SciPy";
  for (int K : {3, 4}) {
    SCOPED_TRACE("K = " + std::to_string(K));
    FitRun r;
    Start(r, data, "6 1\n((1,2),(3,4),(5,6));\n",
          {{"nparK", "3"}, {"ncatG", std::to_string(K)}, {"RateAncestor", "1"}, {"getSE", "1"}});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_FALSE(Has(r.run.out, "MK[K-1]")) << r.run.out;
    const std::string out = r.Out();
    ASSERT_TRUE(std::isfinite(LnL(out))) << out;
    EXPECT_TRUE(Has(out, "SEs for parameters:")) << out;
    // The estimates as printed.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n(\(\(s1: [^\n]*;)\n)"))) << out;
    const std::string tree = m[1];
    const std::vector<double> kappa = NumbersAfter(out, "(as in the model's published form):\n");
    ASSERT_EQ(kappa.size(), 1u) << out;
    const std::vector<double> rates = NumbersAfter(out, "\nrate:");
    ASSERT_EQ(rates.size(), static_cast<size_t>(K)) << out;
    size_t at = out.find("transition probabilities between rate categories:\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream in(out.substr(at + 51));
    std::vector<double> trans(static_cast<size_t>(K * K));
    for (double& v : trans) in >> v;
    // Every row and every column a probability vector.
    for (int i = 0; i < K; i++) {
      double row = 0, col = 0;
      for (int j = 0; j < K; j++) {
        EXPECT_GE(trans[static_cast<size_t>(i * K + j)], 0.0);
        row += trans[static_cast<size_t>(i * K + j)];
        col += trans[static_cast<size_t>(j * K + i)];
      }
      EXPECT_NEAR(row, 1, 3e-5) << "row " << i;
      EXPECT_NEAR(col, 1, 3e-5) << "column " << i;
    }
    // The printed values carry 5 or 6 decimals.
    ExpectReference(r, "a.phy", tree, kappa[0], rates, trans, 2e-3);
  }
}

}  // namespace
