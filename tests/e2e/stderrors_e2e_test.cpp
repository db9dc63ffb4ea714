// Standard errors when estimates lie on a bound or along a flat direction:
// those parameters are marked ("*" on a bound, "**" flat, one line below the
// SE row for each mark), and the SEs of the others are those of the
// likelihood with the marked ones held: the same for every seed and method,
// and equal to the profile-likelihood SE. The profile SE of kappa is
// computed here by refitting with kappa fixed at 0.95, 0.98, 1, 1.02 and
// 1.05 times its estimate and fitting a parabola to the five lnL values:
// SE = 1 / sqrt(-2a) for lnL = a kappa^2 + b kappa + c.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

using Options = std::map<std::string, std::string>;

const char* LOWALPHA_HKY = "tests/data/fitrel_lowalpha_hky.phy";
const char* ZEROTIPS = "tests/data/fitrel_zerotips.phy";
const char* TREE8 = " 8 1\n((A,B),(C,D),((E,F),(G,H)));\n";
const char* TREE10 = " 10 1\n((A,B),(C,D),((E,F),((G,H),(I,J))));\n";
// C and D swapped with E: three interior and tip branches of the tree end
// at their lower bound, each beside branches that hold the length.
const char* TREE8_RIDGE = " 8 1\n((A,B),(C,E),((D,F),(G,H)));\n";
// Rooted without a clock: only the sum of the two root branches counts.
const char* TREE8_ROOTED = " 8 1\n(((A,B),(C,D)),((E,F),(G,H)));\n";

const char* BOUND_NOTE =
    "*  SE not available: the estimate lies on a bound; the SEs of the others are computed with it "
    "held there.\n";
const char* FLAT_NOTE =
    "** SE not available: the likelihood is flat along this parameter (the data do not determine "
    "it).\n";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"runmode", "0"},        {"model", "4"},
               {"fix_kappa", "0"},   {"kappa", "2"},          {"fix_alpha", "0"},
               {"alpha", "0.5"},     {"ncatG", "4"},          {"clock", "0"},
               {"getSE", "1"},       {"cleandata", "0"},      {"method", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o) s += k + " = " + v + "\n";
  return s;
}

struct Fit {
  int status = -1;
  std::string out, json;
  double lnL = 0;
  std::vector<double> x;        // the estimates row
  std::vector<std::string> se;  // the SE row: numbers or marks
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// The line after the first line that starts with head.
std::string LineAfter(const std::string& text, const std::string& head, int skip = 1) {
  size_t p = text.find(head);
  if (p == std::string::npos) return "";
  for (int i = 0; i < skip; i++) p = text.find('\n', p) + 1;
  return text.substr(p, text.find('\n', p) - p);
}

// head: when given, the first line of the alignment file in place of its own.
Fit RunFit(const std::string& data, const std::string& trees, const Options& over, const char* seed,
           const std::string& head = "") {
  TempDir dir;
  dir.CopyFromSource(data, "a.phy");
  if (!head.empty()) {
    const std::string text = dir.Read("a.phy");
    dir.Write("a.phy", head + text.substr(text.find('\n')));
  }
  dir.Write("t.trees", trees);
  dir.Write("tavorn.ctl", Control(over));
  setenv("TAVORN_SEED", seed, 1);
  const ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  unsetenv("TAVORN_SEED");
  Fit f;
  f.status = r.status;
  f.out = dir.Read("results.txt");
  f.json = dir.Read("results.txt.json");
  std::smatch m;
  if (std::regex_search(f.out, m, std::regex(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))")))
    f.lnL = std::stod(m[1]);
  for (const std::string& w : Words(LineAfter(f.out, "lnL(ntime", 2))) f.x.push_back(std::stod(w));
  f.se = Words(LineAfter(f.out, "SEs for parameters:"));
  return f;
}

// kappa's SE from the profile likelihood (see the head of the file).
double ProfileSE(const std::string& data, const std::string& trees, double kappa) {
  double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};  // sums of k^0..k^4, lnL k^0..k^2
  for (double f : {0.95, 0.98, 1.0, 1.02, 1.05}) {
    const double k = kappa * f;
    const Fit p = RunFit(
        data, trees,
        {{"fix_kappa", "1"}, {"kappa", std::to_string(k)}, {"getSE", "0"}, {"method", "1"}}, "1");
    EXPECT_EQ(p.status, 0);
    for (int i = 0; i < 5; i++) s[i] += std::pow(k, i);
    for (int i = 0; i < 3; i++) t[i] += p.lnL * std::pow(k, i);
  }
  // Normal equations of the parabola (c, b, a), by Cramer's rule.
  const double A[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
  auto det = [](const double M[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
           M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  };
  double Aa[3][3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 2; j++) Aa[i][j] = A[i][j];
    Aa[i][2] = t[i];
  }
  const double a = det(Aa) / det(A);
  return a < 0 ? 1 / std::sqrt(-2 * a) : -1;
}

struct SeCase {
  const char* name;
  const char* data;
  const char* tree;
  std::map<size_t, std::string> marks;  // parameter index -> mark
  size_t kappa;                         // index of kappa in x
};

// Bound, ridge and interior cases, each fitted by methods 0 and 1 from
// three seeds: the same marks, the same SEs of the others within 1 %, and
// kappa's SE within 5 % of its profile SE.
TEST(StandardErrors, MarkedParametersAreHeldAndTheOthersMatchTheProfile) {
  const std::vector<SeCase> cases = {
      // The gamma shape on a plateau down to its bound 0.005 (method 0 ended
      // anywhere on it, with SEs of 10 to 30 for it) and four tip branches at
      // their bound; the old matrix gave the tips SEs of 4e-4.
      {"bound", ZEROTIPS, TREE10, {{2, "*"}, {5, "*"}, {9, "*"}, {13, "*"}, {18, "*"}}, 17},
      // Branches 11..12->4 (the old SE 0.00051) and the pair 9..14, 14..5 at
      // the bound, their neighbours holding the length.
      {"ridge", LOWALPHA_HKY, TREE8_RIDGE, {{3, "*"}, {6, "*"}, {7, "*"}}, 13},
      // Every estimate inside its bounds: nothing marked.
      {"interior", LOWALPHA_HKY, TREE8, {}, 13},
  };
  for (const SeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fit> fits;
    for (const char* method : {"0", "1"})
      for (const char* seed : {"1", "2", "3"}) {
        fits.push_back(RunFit(c.data, c.tree, {{"method", method}}, seed));
        SCOPED_TRACE(std::string("method ") + method + " seed " + seed);
        const Fit& f = fits.back();
        ASSERT_EQ(f.status, 0);
        ASSERT_EQ(f.se.size(), f.x.size()) << f.out;
        for (size_t i = 0; i < f.se.size(); i++) {
          const auto m = c.marks.find(i);
          if (m != c.marks.end()) {
            EXPECT_EQ(f.se[i], m->second) << i;
          } else {
            EXPECT_GT(std::stod(f.se[i]), 0) << i;
          }
        }
        EXPECT_EQ(Has(f.out, BOUND_NOTE), !c.marks.empty()) << f.out;
        EXPECT_FALSE(Has(f.out, FLAT_NOTE));
      }
    const Fit& f0 = fits[0];
    for (const Fit& f : fits) {
      for (size_t i = 0; i < f.se.size(); i++) {
        if (c.marks.count(i)) continue;
        const double s0 = std::stod(f0.se[i]);
        EXPECT_NEAR(std::stod(f.se[i]), s0, 0.01 * s0) << i;
      }
    }
    const double profile = ProfileSE(c.data, c.tree, f0.x[c.kappa]);
    EXPECT_NEAR(std::stod(f0.se[c.kappa]), profile, 0.05 * profile);
  }
}

// Three genes with their own kappa, frequencies and shape (Mgene 4,
// Malpha 1): the shapes of genes 1 and 3 end on the plateau down to their
// bound. The old matrix gave them -1, 0.26 to 120, and moved the SEs of the
// others by up to 15 % from seed to seed.
TEST(StandardErrors, PerGeneShapesOnTheBound) {
  const std::string head = "10 600 G\nG 3 200 200 200";
  std::vector<Fit> fits;
  for (const char* method : {"0", "1"})
    for (const char* seed : {"1", "2", "3"}) {
      SCOPED_TRACE(std::string("method ") + method + " seed " + seed);
      fits.push_back(RunFit(ZEROTIPS, TREE10, {{"method", method}, {"Mgene", "4"}, {"Malpha", "1"}},
                            seed, head));
      const Fit& f = fits.back();
      ASSERT_EQ(f.status, 0);
      ASSERT_EQ(f.se.size(), 25u) << f.out;
      EXPECT_EQ(f.se[22], "*");
      EXPECT_EQ(f.se[24], "*");
      EXPECT_GT(std::stod(f.se[23]), 0);
    }
  for (const Fit& f : fits)
    for (size_t i = 17; i < 24; i++) {
      if (i == 22) continue;
      const double s0 = std::stod(fits[0].se[i]);
      EXPECT_NEAR(std::stod(f.se[i]), s0, 0.01 * s0) << i;
    }
}

// The summary for scripts carries the mark where the SE would be.
TEST(StandardErrors, SummaryCarriesTheMark) {
  const Fit f = RunFit(ZEROTIPS, TREE10, {{"method", "1"}}, "1");
  ASSERT_EQ(f.status, 0);
  EXPECT_TRUE(std::regex_search(
      f.json, std::regex(R"("name": "alpha",\s*"estimate": [0-9.e-]+,\s*"se": "\*")")))
      << f.json;
  EXPECT_TRUE(std::regex_search(
      f.json, std::regex(R"("name": "kappa",\s*"estimate": [0-9.e-]+,\s*"se": 0\.5)")))
      << f.json;
}

// Two root branches of a rooted tree without a clock share one length: a
// flat direction. Whether the fit leaves both inside (both "**") or one on
// the bound ("*"), the SEs of the other parameters are those of the same
// tree unrooted, where the pair is one branch.
TEST(StandardErrors, FlatRootBranchesLeaveTheOthersAsUnrooted) {
  const Fit unrooted = RunFit(LOWALPHA_HKY, TREE8, {{"method", "1"}}, "1");
  ASSERT_EQ(unrooted.se.size(), 15u);
  // The unrooted tree's branches in the order of the rooted one, whose
  // branches 0 and 7 are the root's (the unrooted tree's branch 6 is their
  // sum; the branch list of each output shows the order).
  const std::vector<int> same = {-1, 0, 1, 2, 3, 4, 5, -1, 7, 8, 9, 10, 11, 12, 13, 14};
  bool flatSeen = false;
  for (const char* method : {"0", "1"})
    for (const char* seed : {"1", "2"}) {
      SCOPED_TRACE(std::string("method ") + method + " seed " + seed);
      const Fit f = RunFit(LOWALPHA_HKY, TREE8_ROOTED, {{"method", method}}, seed);
      ASSERT_EQ(f.status, 0);
      ASSERT_EQ(f.se.size(), 16u) << f.out;
      EXPECT_TRUE(f.se[0] == "*" || f.se[0] == "**" || f.se[7] == "*" || f.se[7] == "**") << f.out;
      for (size_t i = 0; i < 16; i++) {
        if (same[i] < 0) continue;
        const double u = std::stod(unrooted.se[static_cast<size_t>(same[i])]);
        EXPECT_NEAR(std::stod(f.se[i]), u, 0.01 * u) << i;
      }
      if (f.se[0] == "**") {
        flatSeen = true;
        EXPECT_EQ(f.se[7], "**");
        EXPECT_TRUE(Has(f.out, FLAT_NOTE)) << f.out;
      }
    }
  EXPECT_TRUE(flatSeen) << "no fit left both root branches inside their bounds";
}

}  // namespace
