// Tree comparison tests on the site log-likelihoods, read back from the
// site-likelihood file or handed over in memory by the run.
//
// Reference values come from tests/treetests/rell_reference.py (written apart
// from the program, the same generator and seed so that the RELL draws are
// the same draws; KH from SciPy's normal distribution) and from IQ-TREE 2's
// tree-topology tests on the primates.
#include "treetests/rell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "util/error.h"
#include "util/timer.h"

namespace {

using testing::HasSubstr;
using testing::Not;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/tests/data/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pattern weights written in the first tree's block of a site-likelihood file.
std::vector<double> WeightsOf(const std::string& lnf) {
  std::istringstream in(lnf);
  std::string line;
  std::getline(in, line);  // head
  std::vector<double> w;
  int blocks = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> words;
    for (std::string x; f >> x;) words.push_back(x);
    if (words.size() == 1 && ++blocks > 1) break;
    if (words.size() >= 3) w.push_back(std::stod(words[1]));
  }
  return w;
}

// Patterns of the data set: weights and the pattern boundaries of the genes.
void SetPatterns(const std::vector<double>& fpatt, const std::vector<int>& genePatt) {
  com.npatt = static_cast<int>(fpatt.size());
  com.fpatt = fpatt;
  com.ngene = static_cast<int>(genePatt.size()) - 1;
  int ls = 0;
  for (int g = 0; g < com.ngene; g++) {
    com.genePatt[g] = genePatt[g];
    for (int h = genePatt[g]; h < genePatt[g + 1]; h++) ls += static_cast<int>(fpatt[h]);
    com.lgene[g] = ls;
  }
  com.genePatt[com.ngene] = genePatt[com.ngene];
  com.ls = ls;
  com.space.clear();
  com.sspace = 0;
  noisy = 0;
}

std::string ReadBack(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = getc(f)) != EOF;) s.push_back(static_cast<char>(c));
  fclose(f);
  return s;
}

struct Result {
  int rc = 0;
  bool ended = false;  // the run was ended (fatal error)
  std::string out, screen, rst1;
};

// The tests as call(fout) runs them, with what they write and print.
Result RunTests(const std::function<int(FILE*)>& call, uint32_t seed) {
  FILE* fout = tmpfile();
  com.frst1 = tmpfile();
  SeedRandom(seed);
  Result r;
  testing::internal::CaptureStdout();
  try {
    r.rc = call(fout);
  } catch (const RunEnd&) {
    r.ended = true;
  }
  r.screen = testing::internal::GetCapturedStdout();
  r.out = ReadBack(fout);
  r.rst1 = ReadBack(com.frst1);
  com.frst1 = nullptr;
  return r;
}

// pRELL on the given file text (or on no file at all).
Result RunRell(const std::string* lnf, int ntree, uint32_t seed = 1234) {
  FILE* flnf = nullptr;
  if (lnf != nullptr) {
    flnf = tmpfile();
    fputs(lnf->c_str(), flnf);
    rewind(flnf);
  }
  Result r = RunTests([&](FILE* fout) { return pRELL(flnf, fout, ntree); }, seed);
  if (flnf != nullptr) fclose(flnf);
  return r;
}
Result RunRell(const std::string& lnf, int ntree, uint32_t seed = 1234) {
  return RunRell(&lnf, ntree, seed);
}

const char* const TITLE =
    "\nTree comparisons (Kishino & Hasegawa 1989; Shimodaira & Hasegawa 1999)\n";
// The table without its last column, pAU (the AU tests check it), and the
// notes without the line of pAU.
const char* const HEADER =
    "\n  tree           li       Dli     +- SE     pKH       pSH    pRELL      ELW\n\n";
const char* const NOTES =
    "\npKH: P value for KH normal test (Kishino & Hasegawa 1989)\n"
    "pRELL: RELL bootstrap proportions (Kishino & Hasegawa 1989)\n"
    "pSH: P value with multiple-comparison correction (MC in table 1 of Shimodaira & Hasegawa "
    "1999)\n"
    "ELW: expected likelihood weights (each tree's share of the likelihood, averaged over the "
    "RELL replicates)\n";
const char* const AU_NOTE =
    "pAU: P value of the approximately unbiased test (multiscale bootstrap: 10 scales of 0.5 to "
    "1.4 times the sites, 20000 replicates each)\n";

// The main output with the pAU column and its note taken out; the note must
// be there when the table is.
std::string WithoutAU(const std::string& out) {
  const std::string header = "pRELL      ELW      pAU\n\n";
  size_t at = out.find(header);
  if (at == std::string::npos) return out;
  std::string s = out.substr(0, at) + "pRELL      ELW\n\n";
  std::istringstream in(out.substr(at + header.size()));
  std::string line;
  while (std::getline(in, line) && !line.empty()) s += line.substr(0, line.size() - 9) + "\n";
  std::string rest;
  for (std::string l; std::getline(in, l);) rest += l + "\n";
  size_t note = rest.find(AU_NOTE);
  EXPECT_NE(note, std::string::npos) << rest;
  if (note != std::string::npos) rest.erase(note, std::string(AU_NOTE).size());
  return s + "\n" + rest;
}
const char* const NA_NOTE = "(-1 for P values means N/A)\n";

struct Row {
  int tree = 0;
  char mark = ' ';
  double li = 0, dli = 0, se = 0, pkh = 0, psh = 0, prell = 0, elw = 0, pau = 0;
};

std::vector<Row> RowsOf(const std::string& out) {
  std::vector<Row> rows;
  const std::string header = "pRELL      ELW      pAU\n\n";
  size_t at = out.find(header);
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at + header.size()));
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    Row r;
    if (sscanf(line.c_str(), "%d%c%lf %lf %lf%lf%lf%lf%lf%lf", &r.tree, &r.mark, &r.li, &r.dli,
               &r.se, &r.pkh, &r.psh, &r.prell, &r.elw, &r.pau) == 10) {
      rows.push_back(r);
    }
  }
  return rows;
}

// Three trees, six patterns (weights 5 3 2 4 1 6); tree 2 is best. One or two
// genes: every gene keeps its own number of sites in each replicate, so the
// RELL draws differ. By hand: lnL = -72.4, -71.3, -72.35; SE of tree 1 =
// sqrt(0.292381) = 0.541; pKH = 1 - Phi(1.1 / 0.5407) = 0.021.
TEST(Rell, SmallFileMatchesReference) {
  struct Case {
    std::vector<int> genePatt;
    const char* rows;
    const char* rst1;
  };
  const Case cases[] = {
      // /usr/bin/python3 tests/treetests/rell_reference.py tests/data/treetests_small.lnf 1234
      // 0,3,6
      {{0, 3, 6},
       "     1      -72.400    -1.100     0.541   0.021     0.077    0.000    0.183\n"
       "     2*     -71.300     0.000     0.000  -1.000    -1.000    0.802    0.569\n"
       "     3      -72.350    -1.050     1.210   0.193     0.185    0.198    0.248\n",
       "  2   -71.300000 0.000 0.802 0.198"},
      // /usr/bin/python3 tests/treetests/rell_reference.py tests/data/treetests_small.lnf 1234 0,6
      {{0, 6},
       // pSH of tree 1 is 765 replicates of 10000, summed as 1/10000 each
       "     1      -72.400    -1.100     0.541   0.021     0.077    0.000    0.183\n"
       "     2*     -71.300     0.000     0.000  -1.000    -1.000    0.806    0.569\n"
       "     3      -72.350    -1.050     1.210   0.193     0.184    0.194    0.248\n",
       "  2   -71.300000 0.000 0.806 0.194"},
  };
  const std::string lnf = Fixture("treetests_small.lnf");
  for (const Case& c : cases) {
    SetPatterns({5, 3, 2, 4, 1, 6}, c.genePatt);
    Result r = RunRell(lnf, 3);
    ASSERT_FALSE(r.ended) << r.screen;
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(WithoutAU(r.out),
              std::string(TITLE) + "Number of replicates: 10000\n" + HEADER + c.rows + NOTES);
    EXPECT_EQ(r.rst1, c.rst1);
    // The screen here is not a terminal: the counters write their last
    // count only (every count on a terminal: the pseudo-terminal e2e test).
    EXPECT_THAT(
        r.screen,
        HasSubstr(
            "\r\tReading lnf for tree # 3, done.\n\r\tCalculating SEs by sitewise comparison, "));
    EXPECT_THAT(r.screen, Not(HasSubstr("tree # 1")));
    EXPECT_THAT(r.screen, HasSubstr("\r\tRELL Bootstrapping.. replicate:  10000 / 10000 "));
    EXPECT_THAT(r.screen, Not(HasSubstr("replicate:    100 ")));
    EXPECT_EQ(r.screen.substr(r.screen.size() - 38), "\nnow doing S-H test\nnow doing AU test\n");
  }
}

// The same values for both trees: the first is best, every replicate is a tie
// and the differences have no standard error (values by hand). A head of -1
// trees is accepted.
TEST(Rell, IdenticalTreesTie) {
  SetPatterns({5, 3, 2, 4, 1, 6}, {0, 6});
  const std::string small = Fixture("treetests_small.lnf");
  const size_t tree1 = small.find("\n\n 1\n") + 5, tree2 = small.find("\n\n 2\n");
  const std::string values = small.substr(tree1, tree2 - tree1);
  const std::string lnf = "    -1     21      6\n\n\n 1\n" + values + "\n\n 2\n" + values + "\n";
  Result r = RunRell(lnf, 2);
  ASSERT_FALSE(r.ended) << r.screen;
  EXPECT_EQ(WithoutAU(r.out),
            std::string(TITLE) + "Number of replicates: 10000\n" + HEADER +
                "     1*     -72.400     0.000     0.000  -1.000    -1.000    0.500    0.500\n"
                "     2      -72.400     0.000     0.000  -1.000    -1.000    0.500    0.500\n" +
                NOTES + NA_NOTE);
  EXPECT_EQ(r.rst1, "  1   -72.400000 0.500 0.500");
}

// Five primate topologies, per-site log-likelihoods from IQ-TREE 2 (commands in
// tests/data/treetests_README.md).
TEST(Rell, PrimatesAgainstReferenceAndIqtree) {
  const std::string lnf = Fixture("treetests_primates.lnf");
  std::vector<double> w = WeightsOf(lnf);
  ASSERT_EQ(w.size(), 413u);
  SetPatterns(w, {0, 413});
  ASSERT_EQ(com.ls, 898);
  Result r = RunRell(lnf, 5, 1);
  ASSERT_FALSE(r.ended) << r.screen;
  // /usr/bin/python3 tests/treetests/rell_reference.py tests/data/treetests_primates.lnf 1 0,413
  EXPECT_EQ(WithoutAU(r.out),
            std::string(TITLE) + "Number of replicates: 10000\n" + HEADER +
                "     1*   -5728.118     0.000     0.000  -1.000    -1.000    0.817    0.773\n"
                "     2    -5735.884    -7.767     5.685   0.086     0.261    0.042    0.054\n"
                "     3    -5735.880    -7.762     5.737   0.088     0.262    0.047    0.058\n"
                "     4    -5733.837    -5.719     4.075   0.080     0.391    0.066    0.083\n"
                "     5    -5740.011   -11.893     6.619   0.036     0.133    0.029    0.033\n" +
                NOTES);
  EXPECT_EQ(r.rst1, "  1 -5728.117710 0.817 0.042 0.047 0.066 0.029");

  // IQ-TREE 2.0.7's table for the same trees (iqtree2 -s lik_primates.phy
  // -z treetests_primates_trees.nwk -te treetests_primates_trees.nwk -n 0
  // -zb 10000 -m 'HKY{10}+F{0.324,0.304,0.1055,0.2665}+G4{0.4}' -nt 1 -seed 1).
  // Its logL sums full-precision site values, the file holds 6 digits: 0.005.
  // bp-RELL and p-SH (centred replicates, as here) are estimates from other
  // draws: 4 standard errors of the difference of two such estimates.
  // Its p-KH is the one-sided test from RELL replicates, ours the one-sided
  // normal test; those differ by up to 0.008 here.
  // With -au, the mean of seeds 1 to 4: c-ELW and p-AU (over the seeds p-AU
  // of tree 5 ranges from 0.029 to 0.040, of tree 3 from 0.102 to 0.132).
  struct Iq {
    double logL, rell, kh, sh, elw, au;
  };
  const Iq iq[5] = {{-5728.118101, 0.807, -1, -1, 0.7725, 0.97275},
                    {-5735.886101, 0.0445, 0.0916, 0.254, 0.05325, 0.10215},
                    {-5735.880516, 0.0511, 0.0921, 0.255, 0.05702, 0.11075},
                    {-5733.837894, 0.0706, 0.085, 0.381, 0.0847, 0.09445},
                    {-5740.010897, 0.0264, 0.0401, 0.133, 0.03252, 0.03383}};
  std::vector<Row> rows = RowsOf(r.out);
  ASSERT_EQ(rows.size(), 5u);
  auto mc = [](double p) { return 4 * std::sqrt(2 * p * (1 - p) / 10000) + 0.0005; };
  for (int t = 0; t < 5; t++) {
    SCOPED_TRACE(t + 1);
    EXPECT_NEAR(rows[t].li, iq[t].logL, 0.005);
    EXPECT_NEAR(rows[t].dli, iq[t].logL - iq[0].logL, 0.005);
    EXPECT_NEAR(rows[t].prell, iq[t].rell, mc(iq[t].rell));
    EXPECT_NEAR(rows[t].elw, iq[t].elw, 0.01);
    EXPECT_NEAR(rows[t].pau, iq[t].au, 0.03);
    EXPECT_EQ(rows[t].pau < 0.05, iq[t].au < 0.05);
    if (t == 0) continue;
    EXPECT_NEAR(rows[t].psh, iq[t].sh, mc(iq[t].sh));
    EXPECT_NEAR(rows[t].pkh, iq[t].kh, 0.015);
  }
  EXPECT_EQ(rows[0].mark, '*');
}

// 100000 sites: 500 replicates, progress every 5.
TEST(Rell, LargeAlignmentUses500Replicates) {
  SetPatterns({25000, 25000, 25000, 25000}, {0, 4});
  std::string lnf = "     2 100000      4\n";
  const double v[2][4] = {{-1.0, -2.0, -3.0, -4.0}, {-1.0, -2.1, -2.95, -4.0}};
  char line[100];
  for (int t = 0; t < 2; t++) {
    lnf += "\n\n " + std::to_string(t + 1) + "\n";
    for (int h = 0; h < 4; h++) {
      snprintf(line, sizeof line, "\n%6d %6.0f %16.10f", h + 1, 25000.0, v[t][h]);
      lnf += line;
    }
  }
  Result r = RunRell(lnf, 2);
  ASSERT_FALSE(r.ended) << r.screen;
  EXPECT_THAT(r.out, HasSubstr("Number of replicates: 500\n"));
  EXPECT_THAT(r.screen, HasSubstr("replicate:    500 / 500 "));
  EXPECT_THAT(r.screen, Not(HasSubstr("replicate:      5 / 500 ")));
  std::vector<Row> rows = RowsOf(r.out);
  ASSERT_EQ(rows.size(), 2u);
  // lnL by hand: -250000 and -251250
  EXPECT_DOUBLE_EQ(rows[0].li, -250000.0);
  EXPECT_DOUBLE_EQ(rows[1].li, -251250.0);
  EXPECT_DOUBLE_EQ(rows[0].prell, 1.0);
}

// Patterns given with counts (pattern input) may weigh 0, and such a pattern
// has no line in the file; weights need not be whole numbers. Only the sites
// the weights give are drawn.
TEST(Rell, PatternWeightsOfPatternInput) {
  SetPatterns({5, 0, 2}, {0, 3});
  // lnL by hand: 5(-1) + 2(-3) = -11 and 5(-1.3) + 2(-2.5) = -11.5; d = (-0.3, 0.5),
  // m = -0.5/7: SE = sqrt(5 (0.2285714)^2 + 2 (0.5714286)^2) = sqrt(0.9142857) = 0.956
  Result r = RunRell(
      "     2      7      3\n\n\n 1\n\n     1      5  -1.0\n     3      2  -3.0\n"
      "\n\n 2\n\n     1      5  -1.3\n     3      2  -2.5\n",
      2);
  ASSERT_EQ(r.rc, 0) << r.screen;
  std::vector<Row> rows = RowsOf(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].li, -11.0);
  EXPECT_DOUBLE_EQ(rows[1].li, -11.5);
  EXPECT_DOUBLE_EQ(rows[1].se, 0.956);

  // Weights 1.5 and 2.5: 4 sites, of which the list holds 1 + 2.
  SetPatterns({1.5, 2.5}, {0, 2});
  com.ls = com.lgene[0] = 4;
  r = RunRell(
      "     2      4      2\n\n 1\n     1 2 -1.0\n     2 2 -2.0\n\n 2\n     1 2 -1.5\n     2 2 "
      "-1.8\n",
      2);
  ASSERT_EQ(r.rc, 0) << r.screen;
  rows = RowsOf(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].li, -6.5);  // 1.5(-1) + 2.5(-2)
  EXPECT_DOUBLE_EQ(rows[1].li, -6.75);
  EXPECT_NEAR(rows[0].prell + rows[1].prell, 1, 0.0015);
}

// The working arrays live in the shared scratch space, which grows when short.
TEST(Rell, ScratchSpaceGrows) {
  const std::string lnf = Fixture("treetests_small.lnf");
  SetPatterns({5, 3, 2, 4, 1, 6}, {0, 6});
  noisy = 1;
  Result r = RunRell(lnf, 3);
  // 3 trees x (6 patterns + 10000 replicates + 5) x 8 bytes
  EXPECT_THAT(r.screen, HasSubstr("resetting space to 240264 bytes in rell.\n"));
  EXPECT_EQ(com.sspace, 240264u);
  EXPECT_GE(com.space.size(), 240264u);
  r = RunRell(lnf, 3);
  EXPECT_THAT(r.screen, Not(HasSubstr("resetting space")));
  EXPECT_EQ(RowsOf(r.out).size(), 3u);
  noisy = 0;
}

// A head that does not describe these trees and data ends the run.
TEST(Rell, HeadMismatchEndsRun) {
  const std::string strange = "\nError: rell: input data file strange.  Check.";
  const std::string incorrect = "\nError: rell: input data file incorrect.";
  const std::string lnf = Fixture("treetests_small.lnf");
  const std::string body = lnf.substr(lnf.find('\n'));
  struct Case {
    std::string text;
    int ntree;
    const std::string& message;
  };
  const Case cases[] = {
      {"     4     21      6" + body, 3, strange},  // more trees announced than evaluated
      {lnf, 2, strange},
      {"     3     22      6" + body, 3, incorrect},
      {"     3     21      7" + body, 3, incorrect},
      {"     3     21", 3, incorrect},
      {"", 3, strange},
      {"(a,b,(c,d));\n", 3, strange},  // a tree file, not site log-likelihoods
  };
  SetPatterns({5, 3, 2, 4, 1, 6}, {0, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    Result r = RunRell(c.text, c.ntree);
    EXPECT_TRUE(r.ended);
    EXPECT_THAT(r.screen, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("pKH")));
  }
  Result r = RunRell(nullptr, 3);
  EXPECT_TRUE(r.ended);
  EXPECT_THAT(r.screen, HasSubstr(strange));
}

// A tree or pattern number out of order, or a file cut short: the message,
// -1 and no table; the run goes on.
TEST(Rell, NumberOutOfOrderReturnsWithoutTable) {
  const std::string lnf = Fixture("treetests_small.lnf");
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = lnf;
    return s.replace(s.find(from), from.size(), to);
  };
  const size_t tree2 = lnf.find("\n\n 2\n"), tree3 = lnf.find("\n\n 3\n");
  const size_t patt4 = lnf.find("\n     4 ", tree3);
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {replace("\n\n 2\n", "\n\n 3\n"), "\nerr: lnf, reading tree 2."},
      {replace("\n     3      2 ", "\n     4      2 "), "\nlnf, patt 3."},
      {replace("\n     2      3    -3.4000000000", "\n     2      3    -3.4x"), "\nlnf, patt 2."},
      {lnf.substr(0, tree2), "\nerr: lnf, reading tree 2."},
      {lnf.substr(0, lnf.find("\n\n 1\n") + 5), "\nlnf, patt 1."},
      {lnf.substr(0, patt4 + 8), "\nlnf, patt 4."},
      {lnf.substr(0, patt4 + 16), "\nlnf, patt 4."},
  };
  SetPatterns({5, 3, 2, 4, 1, 6}, {0, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result r = RunRell(c.text, 3);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.rc, -1);
    EXPECT_THAT(r.screen, HasSubstr(c.message));
    EXPECT_EQ(r.out, std::string(TITLE) + "Number of replicates: 10000\n");
    EXPECT_EQ(r.rst1, "");
  }
}

// The values a run hands over in memory give the file's table, notes, rst1
// and screen to the byte; values missing for the patterns (a rate model
// without per-pattern values) end the tests after the heading as a file
// without pattern lines does.
TEST(Rell, ValuesInMemoryAsFromTheFile) {
  const std::string lnf = Fixture("treetests_small.lnf");
  SetPatterns({5, 3, 2, 4, 1, 6}, {0, 6});
  std::vector<double> values;
  std::istringstream in(lnf.substr(lnf.find('\n')));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    int h;
    double w, v;
    if (f >> h >> w >> v) values.push_back(v);
  }
  ASSERT_EQ(values.size(), 18u);
  const Result file = RunRell(lnf, 3);
  const Result memory = RunTests([&](FILE* fout) { return pRELL(values, fout, 3); }, 1234);
  ASSERT_EQ(file.rc, 0);
  EXPECT_EQ(memory.rc, 0);
  EXPECT_EQ(memory.out, file.out);
  EXPECT_EQ(memory.rst1, file.rst1);
  // The screen's elapsed times may differ.
  const std::regex time("[0-9]+:[0-9]{2}(:[0-9]{2})?");
  EXPECT_EQ(std::regex_replace(memory.screen, time, "T"),
            std::regex_replace(file.screen, time, "T"));

  const Result none =
      RunTests([&](FILE* fout) { return pRELL(std::vector<double>(), fout, 3); }, 1234);
  EXPECT_EQ(none.rc, -1);
  EXPECT_FALSE(none.ended);
  EXPECT_EQ(none.out, std::string(TITLE) + "Number of replicates: 10000\n");
  EXPECT_THAT(none.screen, HasSubstr("\nlnf, patt 1."));
  EXPECT_EQ(none.rst1, "");
}

}  // namespace
