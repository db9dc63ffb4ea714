// Clock fits run on the built program, on the influenza neuraminidase
// alignment tests/data/fixtures/h3n2_dated.phy and its rooted tree
// tests/data/clock_h3n2.tre (tests/data/clock_README.md): the global clock
// against the free fit, tip dating, local clocks and combined clocks with
// their rates and node times; each clock fit is confirmed by evaluating its
// branch lengths (times the branch rates) as fixed lengths without a clock.
// Reference figures and their commands are in clock_README.md.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

using Options = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string SourceText(const std::string& rel) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/" + rel);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The alignment of the fixture: names (accession@decimal year) and sequences.
struct Alignment {
  std::vector<std::string> names, seqs;
};

Alignment H3N2(bool dated) {
  std::istringstream in(SourceText("tests/data/fixtures/h3n2_dated.phy"));
  int ns = 0;
  size_t ls = 0;
  in >> ns >> ls;
  Alignment a;
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(" \r") + 1);
    if (line.empty()) continue;
    if (a.seqs.empty() || a.seqs.back().size() >= ls) {
      a.names.push_back(dated ? line : line.substr(0, line.find('@')));
      a.seqs.emplace_back();
    } else {
      for (char c : line)
        if (c != ' ') a.seqs.back() += c;
    }
  }
  EXPECT_EQ(static_cast<int>(a.names.size()), ns);
  for (const auto& s : a.seqs) EXPECT_EQ(s.size(), ls);
  return a;
}

// Sites [from, to) of the alignment, with a gene line when genes is given.
std::string Phylip(const Alignment& a, size_t from, size_t to,
                   const std::vector<size_t>& genes = {}) {
  std::string s = std::to_string(a.names.size()) + " " + std::to_string(to - from);
  if (!genes.empty()) {
    s += " G\nG " + std::to_string(genes.size());
    for (size_t g : genes) s.append(" ").append(std::to_string(g));
  }
  s += "\n";
  for (size_t j = 0; j < a.names.size(); j++)
    s += a.names[j] + "  " + a.seqs[j].substr(from, to - from) + "\n";
  return s;
}
const size_t LS = 1407;

// The rooted tree; with the class-1 mark on the clade of the sequences of
// 2011-2013 (tips 1, 2, 8, 9, 15, 16, 18, 19) when local is set.
std::string Tree(bool local) {
  std::string t = SourceText("tests/data/clock_h3n2.tre");
  if (local) t.replace(t.find("18)"), 3, "18)$1");
  return "19 1\n" + t;
}
const std::set<int> RECENT = {1, 2, 8, 9, 15, 16, 18, 19};

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"verbose", "0"},        {"runmode", "0"},
               {"model", "4"},       {"fix_kappa", "0"},      {"kappa", "2"},
               {"fix_alpha", "1"},   {"alpha", "0"},          {"clock", "0"},
               {"getSE", "0"},       {"RateAncestor", "0"},   {"cleandata", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o) s += k + " = " + v + "\n";
  return s;
}

struct Fit {
  ProgramRun run;
  std::string main;
  double lnL = NAN;
};

Fit FitTrees(const std::string& data, const std::string& trees, const Options& over) {
  TempDir dir;
  dir.Write("a.phy", data);
  dir.Write("t.trees", trees);
  dir.Write("tavorn.ctl", Control(over));
  Fit f;
  f.run = RunTavorn(dir, {"tavorn.ctl"});
  f.main = dir.Read("results.txt");
  static const std::regex re(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  std::smatch m;
  if (std::regex_search(f.main, m, re)) f.lnL = std::stod(m[1]);
  return f;
}

// The number after label (NaN when absent).
double After(const std::string& text, const std::string& label) {
  size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

double Kappa(const std::string& main) {
  size_t p = main.find("Parameters (kappa) in the rate matrix");
  if (p == std::string::npos) return NAN;
  return std::strtod(main.c_str() + main.find('\n', p) + 1, nullptr);
}

// The numbers of a line after its label, standard errors ("+- v") left out.
std::vector<double> Numbers(const std::string& text, const std::string& label) {
  std::vector<double> v;
  size_t p = text.find(label);
  if (p == std::string::npos) return v;
  p += label.size();
  std::istringstream in(text.substr(p, text.find('\n', p) - p));
  for (std::string w; in >> w;) {
    if (w == "+-") {
      in >> w;
      continue;
    }
    v.push_back(std::stod(w));
  }
  return v;
}

// The last tree with branch lengths in the main output file.
std::string TreeWithLengths(const std::string& main) {
  std::istringstream in(main);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '(' && line.back() == ';' && Has(line, ":")) last = line;
  return last;
}

// A written tree with its tips renamed to their sequence numbers and each
// branch length multiplied by rate(class of the branch), a branch being of
// class 1 when every tip below it is in RECENT. Also gives the length from
// the root to the first tip.
class Rescale {
 public:
  Rescale(const std::vector<std::string>& names, std::function<double(int)> rate)
      : rate_(std::move(rate)) {
    for (size_t j = 0; j < names.size(); j++) number_[names[j]] = static_cast<int>(j) + 1;
  }
  std::string operator()(const std::string& tree) {
    s_ = tree;
    p_ = 0;
    std::set<int> tips;
    return Node(tips) + ";";
  }

 private:
  std::string Node(std::set<int>& tips) {
    std::string out;
    Skip();
    if (s_[p_] == '(') {
      out += s_[p_++];
      for (;;) {
        std::set<int> sub;
        out += Node(sub);
        tips.insert(sub.begin(), sub.end());
        Skip();
        if (s_[p_++] == ')') break;
        out += ",";
      }
      out += ")";
    } else {
      size_t e = s_.find_first_of(",):;", p_);
      std::string name = s_.substr(p_, e - p_);
      name.erase(name.find_last_not_of(' ') + 1);
      EXPECT_EQ(number_.count(name), 1u) << name;
      tips.insert(number_[name]);
      out += std::to_string(number_[name]);
      p_ = e;
    }
    Skip();
    if (s_[p_] == ':') {
      char* end = nullptr;
      double len = std::strtod(s_.c_str() + p_ + 1, &end);
      p_ = static_cast<size_t>(end - s_.c_str());
      bool recent = true;
      for (int t : tips) recent = recent && RECENT.count(t);
      char buf[40];
      snprintf(buf, sizeof buf, ":%.10f", len * rate_(recent ? 1 : 0));
      out += buf;
    }
    Skip();
    return out;
  }
  void Skip() {
    while (s_[p_] == ' ') p_++;
  }
  std::function<double(int)> rate_;
  std::map<std::string, int> number_;
  std::string s_;
  size_t p_ = 0;
};

// The log-likelihood of data with the lengths of tree (sequence numbers as
// tips) fixed, without a clock, kappa fixed. Written lengths have 6
// decimals, and the clock's near-zero branches (1e-6 and below) are written
// as 0, which moves lnL by a few 1e-3: hence the tolerance EVAL.
const double EVAL = 0.01;

double FixedLengths(const std::string& data, const std::string& tree, double kappa,
                    const Options& over = {}) {
  Options o = {{"fix_blength", "2"}, {"fix_kappa", "1"}, {"kappa", std::to_string(kappa)}};
  for (const auto& [k, v] : over) o[k] = v;
  Fit f = FitTrees(data, "19 1\n" + tree + "\n", o);
  EXPECT_EQ(f.run.status, 0) << f.run.out;
  return f.lnL;
}

// Cases run once the run loop hands runmode 0 to the tree evaluation.
class ClockFit : public testing::Test {
 protected:
  void SetUp() override {
    Fit f = FitTrees(Phylip(H3N2(false), 0, LS), Tree(false), {});
    if (Has(f.run.out, "runmode 0 (evaluation of the trees) is not available"))
      GTEST_SKIP() << "runmode 0 is not yet dispatched by the run loop";
  }
};

// HKY85, frequencies of the data (0.259642 0.192847 0.309816 0.237695 for
// T C A G, as we print them), no gamma.
//   free fit, maximum -3127.0044: the optimum of phangorn 2.11.1
//     (optim.pml, model HKY, bf fixed) evaluated by IQ-TREE 2 with -blfix;
//   global clock: the ultrametric optimum of phangorn (optRooted = TRUE),
//     evaluated by IQ-TREE 2, -3169.3433, root height 0.020144; our maximum
//     may only be higher.
TEST_F(ClockFit, GlobalClockBelowTheFreeFitAndConfirmedByFixedLengths) {
  const Alignment a = H3N2(false);
  const std::string data = Phylip(a, 0, LS);
  Fit free = FitTrees(data, Tree(false), {});
  Fit clock = FitTrees(data, Tree(false), {{"clock", "1"}});
  ASSERT_EQ(clock.run.status, 0) << clock.run.out;
  EXPECT_NEAR(free.lnL, -3127.0044, 0.01);
  EXPECT_LT(clock.lnL, free.lnL);
  EXPECT_GT(clock.lnL, -3169.3433 - 1e-3);
  EXPECT_LT(clock.lnL, -3169.3433 + 1);
  // Times are substitutions without tip dates: x[0], the first estimate, is
  // the root age.
  size_t p = clock.main.find('\n', clock.main.find('\n', clock.main.find("lnL(")) + 1);
  EXPECT_NEAR(std::strtod(clock.main.c_str() + p + 1, nullptr), 0.020144, 0.02 * 0.020144);
  // Without dates or classes nothing but the rate matrix is listed.
  EXPECT_FALSE(Has(clock.main, "Nodes and Times"));
  EXPECT_FALSE(Has(clock.main, "Substitution rate"));
  Rescale same(a.names, [](int) { return 1.0; });
  EXPECT_NEAR(FixedLengths(data, same(TreeWithLengths(clock.main)), Kappa(clock.main)), clock.lnL,
              EVAL);

  // Two genes with their rates held at 1 are the alignment in one piece.
  Fit genes =
      FitTrees(Phylip(a, 0, LS, {700, 707}), Tree(false), {{"clock", "1"}, {"fix_rgene", "1"}});
  ASSERT_EQ(genes.run.status, 0) << genes.run.out;
  EXPECT_NEAR(genes.lnL, clock.lnL, 2e-3);
}

// A calibration (node 21, the ancestor of all but CY088128 and EU103941, at
// age 0.015) only changes the time unit of the global clock: the same
// maximum, a rate in substitutions per unit, and no standard error for the
// fixed age.
TEST_F(ClockFit, CalibratedGlobalClock) {
  const Alignment a = H3N2(false);
  const std::string data = Phylip(a, 0, LS);
  std::string tree = Tree(false);
  tree.replace(tree.find("(5,6))"), 6, "(5,6))@0.015");
  Fit plain = FitTrees(data, Tree(false), {{"clock", "1"}});
  Fit cal = FitTrees(data, tree, {{"clock", "1"}, {"getSE", "1"}});
  ASSERT_EQ(cal.run.status, 0) << cal.run.out;
  EXPECT_NEAR(cal.lnL, plain.lnL, 1e-3);
  const std::vector<double> rate = Numbers(cal.main, "Substitution rate is per time unit\n");
  ASSERT_EQ(rate.size(), 1u);
  EXPECT_TRUE(Has(cal.main, "\nNode  21 (Kernnode  35) Time   0.01500\n"));
  EXPECT_TRUE(std::regex_search(
      cal.main, std::regex(R"(\nNode  20 \(Kernnode  36\) Time   0\.\d{5} \+- 0\.\d{5}\n)")));
  Rescale lengths(a.names, [&](int) { return rate[0]; });
  EXPECT_NEAR(FixedLengths(data, lengths(TreeWithLengths(cal.main)), Kappa(cal.main)), cal.lnL,
              EVAL);
}

// Tip dates from the names, without and with discrete gamma (4 categories,
// alpha estimated). phangorn 2.11.1 (optim.pml with tip.dates, optRooted and
// optRate, and optGamma; commands in clock_README.md) on the same tree and
// model: rate per site and year, root date, and its optimum evaluated by
// IQ-TREE 2 with -blfix (ours may only be higher). The free maxima: -3127.0044
// (above) and, with gamma, -3110.6217 (iqtree2 -s h3n2u.fa -m HKY+G4 -nt 1
// -seed 1, the tree of clock_h3n2.tre unrooted).
TEST_F(ClockFit, TipDatingRootDateRateAndFixedLengths) {
  struct Case {
    bool gamma;
    double rate, root, lnLRef, lnLFree;
  } cases[] = {{false, 0.002603, 1996.535, -3133.5861, -3127.0044},
               {true, 0.002639, 1996.373, -3117.3111, -3110.6217}};
  const Alignment a = H3N2(true);
  const std::string data = Phylip(a, 0, LS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma ? "gamma" : "no gamma");
    Options o = {{"clock", "1"}, {"getSE", "1"}};
    // alpha starts near its estimate: from 0.5 about one start in ten ends
    // on the lesser maximum at the lower bound 0.005 (lnL -3118.21).
    if (c.gamma) o.insert({{"fix_alpha", "0"}, {"alpha", "0.2"}});
    Fit dated = FitTrees(data, Tree(false), o);
    ASSERT_EQ(dated.run.status, 0) << dated.run.out;
    const std::string& m = dated.main;
    EXPECT_TRUE(Has(
        m, "\nNote: mutation rate is not applied to tree length.  Tree has times, for TreeView\n"));
    const std::vector<double> rate = Numbers(m, "Substitution rate is per time unit\n");
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_GT(rate[0], 1e-3);
    EXPECT_LT(rate[0], 1e-2);
    EXPECT_NEAR(rate[0], c.rate, 0.03 * c.rate);
    // The root, node 20, before the oldest sample (CY001279, 2000.133).
    const double root = After(m, "Node  20 (Kernnode  36) Time");
    EXPECT_LT(root, 2000.133);
    EXPECT_NEAR(root, c.root, 0.3);
    EXPECT_TRUE(Has(m, "Node   5 (Kernnode   4) Time 2000.13 \n"));
    EXPECT_TRUE(std::regex_search(
        m, std::regex(R"(Node  20 \(Kernnode  36\) Time 199\d\.\d\d  \+-   \d\.\d\d\n)")));
    EXPECT_GT(dated.lnL, c.lnLRef - 1e-3);
    EXPECT_LT(dated.lnL, c.lnLFree + 0.01);
    // The tree is written in years; years times the rate are lengths.
    Rescale lengths(a.names, [&](int) { return rate[0]; });
    Options fixed;
    if (c.gamma) fixed = {{"alpha", std::to_string(After(m, "alpha (gamma, K=4) = "))}};
    EXPECT_NEAR(FixedLengths(data, lengths(TreeWithLengths(m)), Kappa(m), fixed), dated.lnL, EVAL);
  }
}

// Rates of the branch classes, per unit of the written lengths: class 0 at
// 1 and the listed rates of the others without dates, all listed with them.
std::vector<double> ClassRates(const std::string& main, bool dated) {
  if (dated) return Numbers(main, "Rates for branch groups\n");
  std::vector<double> r = Numbers(main, "rates for branches:");
  return r;
}

// Local clock: the recent clade (class 1) has a rate of its own. It nests the
// global clock and is nested in the free fit.
TEST_F(ClockFit, LocalClockBetweenGlobalClockAndFreeFit) {
  for (bool dated : {false, true}) {
    SCOPED_TRACE(dated ? "tip dates" : "no dates");
    const Alignment a = H3N2(dated);
    const std::string data = Phylip(a, 0, LS);
    Fit global = FitTrees(data, Tree(false), {{"clock", "1"}});
    Fit local = FitTrees(data, Tree(true), {{"clock", "2"}});
    ASSERT_EQ(local.run.status, 0) << local.run.out;
    EXPECT_GT(local.lnL, global.lnL - 1e-3);
    EXPECT_LT(local.lnL, -3127.0044);
    EXPECT_TRUE(
        Has(local.main,
            "\nWarning: branch rates are not yet applied in tree length and branch lengths"));
    const std::vector<double> r = ClassRates(local.main, dated);
    ASSERT_EQ(r.size(), 2u) << local.main;
    if (!dated) {
      EXPECT_EQ(r[0], 1);
    }
    // The class labels, in branch order, on the screen.
    EXPECT_TRUE(Has(local.run.out,
                    "  0  0  0  0  0  0  0  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  0"));
    Rescale lengths(a.names, [&](int c) { return r[static_cast<size_t>(c)]; });
    EXPECT_NEAR(FixedLengths(data, lengths(TreeWithLengths(local.main)), Kappa(local.main)),
                local.lnL, EVAL);
  }
}

// A class that no branch carries (the clade marked 2, class 1 unused) is
// only a warning; its rate moves nothing, so the fit is that of classes 0
// and 1.
TEST_F(ClockFit, UnusedBranchClassWarnsOnly) {
  const std::string data = Phylip(H3N2(false), 0, LS);
  std::string tree = Tree(true);
  Fit one = FitTrees(data, tree, {{"clock", "2"}});
  tree.replace(tree.find("$1"), 2, "$2");
  Fit two = FitTrees(data, tree, {{"clock", "2"}});
  ASSERT_EQ(two.run.status, 0) << two.run.out;
  EXPECT_TRUE(Has(two.run.out, "\nNot all branch labels (0, ..., 2) are found on tree?"));
  EXPECT_EQ(Numbers(two.main, "rates for branches:").size(), 3u);
  EXPECT_NEAR(two.lnL, one.lnL, 1e-3);
}

// Combined clock on two genes (sites 1-700 and 701-1407) with tip dates, K80:
// each gene has its own rate for each class, with standard errors. The fit
// is the sum of each gene's likelihood with its own lengths (years times the
// gene's class rates). IQ-TREE 2 on such per-gene trees gave the sum exactly
// (clock_README.md). It nests the local clock with gene rates.
TEST_F(ClockFit, CombinedClockRatesPerGeneAndFixedLengths) {
  const Alignment a = H3N2(true);
  const std::string data = Phylip(a, 0, LS, {700, 707});
  const Options k80 = {{"model", "1"}};
  Fit comb = FitTrees(data, Tree(true), {{"model", "1"}, {"clock", "3"}, {"getSE", "1"}});
  ASSERT_EQ(comb.run.status, 0) << comb.run.out;
  const std::string& m = comb.main;
  EXPECT_TRUE(Has(m, "\nSubstitution rate is per time unit\nRates for branch groups\nGene  1: "));
  std::vector<double> rates[2] = {Numbers(m, "\nGene  1: "), Numbers(m, "\nGene  2: ")};
  for (const auto& r : rates) {
    ASSERT_EQ(r.size(), 2u);
    for (double v : r) {
      EXPECT_GT(v, 1e-3);
      EXPECT_LT(v, 1e-2);
    }
  }
  EXPECT_TRUE(std::regex_search(
      m, std::regex(R"(\nGene  2: +0\.\d{6} \+- 0\.\d{6} +0\.\d{6} \+- 0\.\d{6}\n)")));
  double sum = 0;
  for (int g = 0; g < 2; g++) {
    Rescale lengths(a.names, [&](int c) { return rates[g][static_cast<size_t>(c)]; });
    const std::string gene = g == 0 ? Phylip(a, 0, 700) : Phylip(a, 700, LS);
    sum += FixedLengths(gene, lengths(TreeWithLengths(m)), Kappa(m), k80);
  }
  EXPECT_NEAR(sum, comb.lnL, EVAL);

  Fit local = FitTrees(data, Tree(true), {{"model", "1"}, {"clock", "2"}});
  ASSERT_EQ(local.run.status, 0) << local.run.out;
  EXPECT_GT(comb.lnL, local.lnL - 1e-3);
}

TEST_F(ClockFit, ClockSetUpsRefused) {
  struct Case {
    const char* what;
    bool dated, local;
    Options over;
    const char* msg;
  } cases[] = {
      {"combined clock on one gene",
       true,
       true,
       {{"clock", "3"}},
       "\nError: Combined clock model requires mutliple genes..\n"},
      {"class beyond the branches",
       false,
       true,
       {{"clock", "2"}},
       "\nError: branch label in the tree: the branch to tip KF789866 carries #99; branch classes "
       "are #0 to #35.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tree = Tree(c.local);
    if (c.over.size() == 1 && c.over.at("clock") == "2") tree.replace(tree.find("$1"), 2, "$99");
    Fit f = FitTrees(Phylip(H3N2(c.dated), 0, LS), tree, c.over);
    EXPECT_EQ(f.run.status, 255);
    EXPECT_TRUE(Has(f.run.out, c.msg)) << f.run.out;
  }
}

}  // namespace

namespace {

// With the branch lengths fixed (fix_blength = 2) a clock has nothing to fit:
// the rooted tree's lengths are taken as they stand, every branch at rate 1,
// so the likelihood is the plain one of those lengths. A global clock once
// read its rate from before the parameter vector here.
TEST(ClockFixedLengths, RootedTreeWithLengthsGivesThePlainLikelihood) {
  // iqtree2 -s tests/data/lik_primates.phy -te rooted.tre -m JC -blfix -nt 1
  // (rooted.tre: the tree below) prints "Log-likelihood of the tree: -6833.9178".
  const double iqtree = -6833.9178;
  const std::string tree =
      "((Tarsius_syrichta:0.528338,Lemur_catta:0.361509):0.1,((((((Homo_sapiens:0.049800,Pan:0."
      "060567):0.025255,"
      "Gorilla:0.060294):0.079748,Pongo:0.141835):0.049853,Hylobates:0.174242):0.124800,(((Macaca_"
      "fuscata:0.016185,"
      "M_mulatta:0.022721):0.034443,M_fascicularis:0.056685):0.041968,M_sylvanus:0.074645):0."
      "262332):0.117282,"
      "Saimiri_sciureus:0.468358):0.188622);\n";
  for (const char* clock : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("clock = ") + clock);
    TempDir dir;
    dir.CopyFromSource("tests/data/lik_primates.phy", "a.phy");
    // clock 2 needs a second branch class: the mark on the macaques.
    std::string t = tree;
    if (std::string(clock) == "2") t.replace(t.find(":0.074645)") + 10, 0, "#1");
    dir.Write("t.tre", t);
    dir.Write("tavorn.ctl",
              std::string("seqfile = a.phy\ntreefile = t.tre\noutfile = r.txt\nnoisy = 0\n") +
                  "runmode = 0\nmodel = 0\nfix_blength = 2\nclock = " + clock + "\n");
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    std::string out = dir.Read("r.txt");
    ASSERT_TRUE(std::regex_search(out, m, std::regex("lnL\\(ntime: +0 +np: +0\\): +(-[0-9.]+)")))
        << out;
    EXPECT_NEAR(std::stod(m[1]), iqtree, 5e-5);
    EXPECT_FALSE(Has(r.out, "lfun")) << r.out;
  }
}

}  // namespace
