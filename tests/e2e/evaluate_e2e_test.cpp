// Fitting the trees of the tree file (runmode 0), run on the built program:
// log-likelihoods and estimates against IQ-TREE 2 and PhyML, standard
// errors against a finite-difference curvature, clocks and tip dates, the
// site-likelihood file, several trees, the detailed listing for every kind
// of model, and the errors of the tree file.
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

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char* PRIMATES = "tests/data/lik_primates.phy";
const char* WOODMOUSE = "tests/data/lik_woodmouse.phy";

std::string SourceText(const std::string& rel) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/" + rel);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A control file: the defaults of these tests with the given options over them.
std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"verbose", "0"},        {"runmode", "0"},
               {"model", "4"},       {"fix_kappa", "0"},      {"kappa", "2"},
               {"fix_alpha", "1"},   {"alpha", "0"},          {"ncatG", "4"},
               {"clock", "0"},       {"getSE", "0"},          {"RateAncestor", "0"},
               {"cleandata", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o) s += k + " = " + v + "\n";
  return s;
}

struct Analysis {
  TempDir dir;
  ProgramRun run;
  std::string out;
};

// Runs the program on an alignment of the source tree (or a text given in
// full when data starts with a digit) and a tree file text.
void Analyse(Analysis& a, const std::string& data, const std::string& trees, const Options& over) {
  if (!data.empty() && isdigit(static_cast<unsigned char>(data[0])))
    a.dir.Write("a.phy", data);
  else
    a.dir.CopyFromSource(data, "a.phy");
  a.dir.Write("t.trees", trees);
  a.dir.Write("tavorn.ctl", Control(over));
  a.run = RunTavorn(a.dir, {"tavorn.ctl"});
  a.out = a.dir.Read("results.txt");
}

// All log-likelihoods of the lnL lines, in tree order.
std::vector<double> LnLs(const std::string& out) {
  std::vector<double> v;
  static const std::regex re(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}

// The number after the first occurrence of label (NaN when absent).
double After(const std::string& text, const std::string& label, size_t from = 0) {
  size_t p = text.find(label, from);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

// The first number of the line after the line that holds label.
double NextLineValue(const std::string& text, const std::string& label) {
  size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  p = text.find('\n', p);
  return std::strtod(text.c_str() + p + 1, nullptr);
}

// The last tree with branch lengths in the main output file.
std::string TreeWithLengths(const std::string& out) {
  std::istringstream in(out);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '(' && line.back() == ';' && Has(line, ":")) last = line;
  return last;
}

std::string Head(int ns, int ntree) {
  return std::to_string(ns) + " " + std::to_string(ntree) + "\n";
}
std::string PrimatesTree() { return Head(12, 1) + SourceText("tests/data/lik_primates.tre"); }

// The pattern lines of "lnf" for each tree: weight and log-likelihood.
struct LnfTree {
  int number = 0;
  std::vector<double> weight, lnl;
};
std::vector<LnfTree> ReadLnf(const std::string& text, int* head) {
  std::istringstream in(text);
  in >> head[0] >> head[1] >> head[2];
  std::vector<LnfTree> trees;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.size() == 1) {
      trees.push_back({std::atoi(f[0].c_str()), {}, {}});
    } else if (f.size() >= 5 && !trees.empty()) {
      trees.back().weight.push_back(std::stod(f[1]));
      trees.back().lnl.push_back(std::stod(f[2]));
    }
  }
  return trees;
}

// The cases of this file; the parameterised ones derive from it too.
class Evaluate : public testing::Test {};

// ---- log-likelihoods and estimates against IQ-TREE 2 and PhyML ----
//
// Alignments tests/data/lik_primates.phy and lik_woodmouse.phy on their trees
// lik_primates.tre and lik_woodmouse.tre (each with the head "ns 1"); base
// frequencies ours, given to the peers (primates: the counts of T C A G over
// all sequences, 2862 3267 3483 1134 of 10746; woodmouse: our printed
// averages 0.306124 0.261308 0.306541 0.126026, T C A G). Commands:
//   iqtree2 -s aln.phy -te tree.nwk -m 'MODEL' -nt 1 -pre iq
//     with MODEL JC, K2P, HKY+F{pA,pC,pG,pT}, TN+F{...}, GTR+F{...}, each also +G4;
//     "Log-likelihood of the tree", "Total tree length", "Gamma shape alpha";
//   phyml -i aln.phy -u tree.nwk -m M -f pA,pC,pG,pT [-t e] -c 1 | -c 4 -a e -o lr -b 0
//     with M JC69, K80, HKY85, TN93, GTR; "Log-likelihood", "Tree size", "Gamma shape".
// The fits agree within 0.01 of the better peer; the woodmouse tree has
// several branches at zero length, where our lower bounds (4e-6 at tips) cost
// about 0.007 against PhyML's.
struct PeerCase {
  const char* aln;
  int model;
  double alpha;  // 0: one rate; else the start of an estimated alpha
  double iqL, phyL, iqTL, phyTL, iqAlpha, phyAlpha;
  double phyKappa = 0;  // PhyML's kappa of K80 and HKY85 ("Transition/transversion ratio"), 0: none
};

class PeerFit : public Evaluate, public testing::WithParamInterface<PeerCase> {};

TEST_P(PeerFit, LnLTreeLengthAndAlpha) {
  const PeerCase& c = GetParam();
  Analysis a;
  const bool primates = std::string(c.aln) == PRIMATES;
  std::string trees =
      primates ? PrimatesTree() : Head(15, 1) + SourceText("tests/data/lik_woodmouse.tre");
  Options o = {{"model", std::to_string(c.model)}};
  if (c.alpha > 0) o.insert({{"fix_alpha", "0"}, {"alpha", "0.5"}});
  Analyse(a, c.aln, trees, o);
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  std::vector<double> l = LnLs(a.out);
  ASSERT_EQ(l.size(), 1u);
  const double best = std::max(c.iqL, c.phyL);
  EXPECT_NEAR(l[0], best, 0.01);
  // Tree length within 1 % of the better peer, or within the peers' own spread.
  const double TL = After(a.out, "tree length =");
  const double bestTL = c.iqL > c.phyL ? c.iqTL : c.phyTL;
  EXPECT_NEAR(TL, bestTL, std::max(0.01 * bestTL, std::fabs(c.iqTL - c.phyTL)));
  if (c.phyKappa > 0) {
    EXPECT_NEAR(NextLineValue(a.out, "Parameters (kappa) in the rate matrix"), c.phyKappa,
                0.01 * c.phyKappa);
  }
  if (c.alpha > 0 && primates) {
    const double al = After(a.out, "alpha (gamma, K=4) =");
    const double bestA = c.iqL > c.phyL ? c.iqAlpha : c.phyAlpha;
    EXPECT_NEAR(al, bestA, std::max(0.01 * bestA, std::fabs(c.iqAlpha - c.phyAlpha)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerFit,
    testing::Values(
        PeerCase{PRIMATES, 0, 0, -6424.2025, -6424.20245, 1.4332, 1.43328, 0, 0},
        PeerCase{PRIMATES, 0, 1, -6272.4691, -6272.46907, 1.6025, 1.60251, 0.7466, 0.746},
        PeerCase{PRIMATES, 1, 0, -6142.4291, -6142.42909, 1.4843, 1.48424, 0, 0, 4.570773},
        PeerCase{PRIMATES, 1, 1, -5950.8746, -5950.87338, 2.0406, 2.03409, 0.5591, 0.561, 6.187414},
        PeerCase{PRIMATES, 4, 0, -5984.5428, -5984.54285, 1.5281, 1.52804, 0, 0, 5.056096},
        PeerCase{PRIMATES, 4, 1, -5728.0664, -5728.06285, 3.0472, 3.01876, 0.4013, 0.404, 9.992461},
        PeerCase{PRIMATES, 6, 0, -5981.3964, -5981.39646, 1.5340, 1.53395, 0, 0},
        PeerCase{PRIMATES, 6, 1, -5728.0649, -5728.05850, 3.0510, 3.02370, 0.4005, 0.404},
        PeerCase{PRIMATES, 7, 0, -5946.0975, -5946.08453, 1.5369, 1.53715, 0, 0},
        PeerCase{PRIMATES, 7, 1, -5719.4197, -5719.35627, 2.8009, 2.81142, 0.4322, 0.430},
        PeerCase{WOODMOUSE, 0, 0, -1856.0589, -1856.05559, 0.0715, 0.07149, 0, 0},
        PeerCase{WOODMOUSE, 4, 0, -1758.7608, -1758.75667, 0.0717, 0.07173, 0, 0, 21.537257},
        PeerCase{WOODMOUSE, 4, 1, -1745.9691, -1745.96611, 0.0761, 0.07605, 0.02003, 0.013},
        PeerCase{WOODMOUSE, 7, 1, -1742.8527, -1742.48001, 0.0766, 0.07644, 0.02003, 0.012}));

// Base frequencies estimated by likelihood (nhomo = 1), HKY85 + gamma:
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -m 'HKY+FO+G4' -nt 1
//     Log-likelihood of the tree: -5711.9418; pi A C G T 0.3637 0.3198 0.08158 0.235
//   phyml -i lik_primates.phy -u lik_primates.tre -m HKY85 -f m -t e -c 4 -a e -o lr -b 0
//     Log-likelihood: -5711.93916; f A C G T 0.36368 0.31988 0.08154 0.23490
TEST_F(Evaluate, EstimatedBaseFrequencies) {
  Analysis a;
  Analyse(a, PRIMATES, PrimatesTree(), {{"nhomo", "1"}, {"fix_alpha", "0"}, {"alpha", "0.5"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_NEAR(LnLs(a.out)[0], -5711.93916, 0.01);
  size_t p = a.out.find("Base frequencies: ");
  ASSERT_NE(p, std::string::npos);
  std::istringstream in(a.out.substr(p + 18));
  const double phyml[4] = {0.23490, 0.31988, 0.36368, 0.08154};  // T C A G
  for (double want : phyml) {
    double f = 0;
    in >> f;
    EXPECT_NEAR(f, want, 0.01 * want);
  }
}

// ---- the full result block of HKY85 + gamma with standard errors ----

TEST_F(Evaluate, ResultBlockAndSiteLikelihoods) {
  Analysis a;
  Analyse(a, PRIMATES, PrimatesTree(), {{"fix_alpha", "0"}, {"alpha", "0.5"}, {"getSE", "1"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  const std::string& m = a.out;
  // Every piece in order.
  const std::vector<std::string> pieces = {
      "TREE #  1:  (1, 2, ((((((3, 4), 5), 6), 7), (((8, 9), 10), 11)), 12));  MP score: -1.00",
      "\nlnL(ntime: 21  np: 23):",
      "  13..1    13..2 ",
      "SEs for parameters:\n",
      "\ntree length = ",
      "\n(Tarsius_syrichta, Lemur_catta, (",
      "\n(Tarsius_syrichta: 0.5",
      "\nDetailed output identifying parameters\n",
      "\nParameters (kappa) in the rate matrix (HKY85)",
      "\nalpha (gamma, K=4) = ",
      "\nrate: ",
      "\nfreq:   0.25000  0.25000  0.25000  0.25000\n"};
  size_t at = 0;
  for (const auto& p : pieces) {
    size_t q = m.find(p, at);
    ASSERT_NE(q, std::string::npos) << "missing or out of order: " << p;
    at = q + p.size();
  }
  EXPECT_FALSE(Has(m, "check convergence"));
  // kappa within 1 % of PhyML's 9.992461 (the better fit; IQ-TREE 10.1171);
  // commands in the peer table above.
  EXPECT_NEAR(NextLineValue(m, "Parameters (kappa) in the rate matrix"), 9.992461, 0.12);
  // "lnf": the head and one line per pattern; the weighted sum of the
  // pattern log-likelihoods is the printed lnL.
  int head[3];
  std::vector<LnfTree> t = ReadLnf(a.dir.Read("lnf"), head);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[1], 898);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(static_cast<int>(t[0].lnl.size()), head[2]);
  double sum = 0, w = 0;
  for (size_t h = 0; h < t[0].lnl.size(); h++) {
    sum += t[0].weight[h] * t[0].lnl[h];
    w += t[0].weight[h];
  }
  EXPECT_EQ(w, 898);
  EXPECT_NEAR(sum, LnLs(m)[0], 1e-5);
  // The estimates of the tree, one row, in "in.tavorng".
  EXPECT_TRUE(Has(a.dir.Read("in.tavorng"), "\n    0.5"));
}

// The standard errors of kappa and alpha (branch lengths fixed) against the
// curvature of the log-likelihood by central differences, each value a run of
// the program with kappa and alpha fixed: the inverse of the 2 x 2 matrix of
// second derivatives.
TEST_F(Evaluate, StandardErrorsMatchFiniteDifferenceCurvature) {
  Analysis fit;
  const Options base = {{"fix_blength", "2"}, {"fix_alpha", "0"}, {"alpha", "0.5"}, {"getSE", "1"}};
  Analyse(fit, PRIMATES, PrimatesTree(), base);
  ASSERT_EQ(fit.run.status, 0) << fit.run.out;
  size_t p = fit.out.find("lnL(ntime:");
  ASSERT_NE(p, std::string::npos);
  p = fit.out.find('\n', p);
  std::istringstream est(fit.out.substr(p + 1));
  double kappa, alpha;
  est >> kappa >> alpha;
  size_t q = fit.out.find("SEs for parameters:\n");
  ASSERT_NE(q, std::string::npos);
  std::istringstream se(fit.out.substr(q + 20));
  double seK, seA;
  se >> seK >> seA;

  auto lnL = [&](double k, double al) {
    Analysis a;
    Analyse(a, PRIMATES, PrimatesTree(),
            {{"fix_blength", "2"},
             {"fix_kappa", "1"},
             {"kappa", std::to_string(k)},
             {"fix_alpha", "1"},
             {"alpha", std::to_string(al)}});
    std::vector<double> l = LnLs(a.out);
    return l.empty() ? NAN : l[0];
  };
  const double hk = 0.2, ha = 0.01;
  const double f0 = lnL(kappa, alpha);
  const double Hkk = -(lnL(kappa + hk, alpha) + lnL(kappa - hk, alpha) - 2 * f0) / (hk * hk);
  const double Haa = -(lnL(kappa, alpha + ha) + lnL(kappa, alpha - ha) - 2 * f0) / (ha * ha);
  const double Hka = -(lnL(kappa + hk, alpha + ha) - lnL(kappa + hk, alpha - ha) -
                       lnL(kappa - hk, alpha + ha) + lnL(kappa - hk, alpha - ha)) /
                     (4 * hk * ha);
  const double det = Hkk * Haa - Hka * Hka;
  EXPECT_NEAR(seK, std::sqrt(Haa / det), 0.02 * seK);
  EXPECT_NEAR(seA, std::sqrt(Hkk / det), 0.02 * seA);
}

// Values given directly in "in.tavorn" (first value -1): no fit, the
// function value is the result. HKY85 with kappa 5 on the fixed lengths of
// lik_primates.tre, frequencies as in the peer table:
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -blfix -nt 1
//     -m 'HKY{5}+F{0.3241206030150754,0.30402010050251255,0.10552763819095477,0.2663316582914573}'
//   Log-likelihood of the tree: -6275.6968
TEST_F(Evaluate, ValuesFromInitialsFileWithoutFit) {
  Analysis a;
  a.dir.Write("in.tavorn", "-1 5\n");
  Analyse(a, PRIMATES, PrimatesTree(), {{"fix_blength", "2"}, {"noisy", "1"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Has(a.run.out, "\nlnL0 = -6275.69")) << a.run.out;
  EXPECT_NEAR(LnLs(a.out)[0], -6275.6968, 1e-3);
  EXPECT_TRUE(Has(a.out, "lnL(ntime:  0  np:  1):  -6275.69"));
}

// getSE = 2: the covariance and correlation matrices in the main output and
// the branch block with the matrix of second derivatives in "rst2".
TEST_F(Evaluate, CovarianceAndHessianBlocks) {
  Analysis a;
  Analyse(a, PRIMATES, PrimatesTree(), {{"model", "0"}, {"getSE", "2"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Has(a.out, "SEs for parameters:\n"));
  EXPECT_TRUE(Has(a.out, "\ncorrelation\n  1.00000"));
  const std::string rst2 = a.dir.Read("rst2");
  EXPECT_EQ(rst2.rfind("\n 12\n\n(Tarsius_syrichta: 0.", 0), 0u) << rst2.substr(0, 80);
  EXPECT_TRUE(Has(rst2, "\nHessianMatrix:\n\n"));
}

// ---- several trees ----

// The ML tree and two rearrangements of the apes, without lengths.
std::string ThreeTrees(int announced) {
  return Head(12, announced) +
         "(1, 2, ((((((3, 4), 5), 6), 7), (((8, 9), 10), 11)), 12));\n"
         "(1, 2, ((((((3, 5), 4), 6), 7), (((8, 9), 10), 11)), 12));\n"
         "(1, 2, ((((((3, 4), 5), 7), 6), (((8, 9), 10), 11)), 12));\n";
}

TEST_F(Evaluate, SeveralTreesWriteLnfAndTheBestTree) {
  Analysis a;
  Analyse(a, PRIMATES, ThreeTrees(3), {});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  std::vector<double> l = LnLs(a.out);
  ASSERT_EQ(l.size(), 3u);
  // The ML tree of IQ-TREE 2 is the best of the three.
  EXPECT_GT(l[0], l[1]);
  EXPECT_GT(l[0], l[2]);
  // The difference column compares with the first tree.
  static const std::regex re(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*-?[0-9.]+\s+([-+][0-9.]+))");
  std::vector<double> diffs;
  for (std::sregex_iterator it(a.out.begin(), a.out.end(), re), end; it != end; ++it)
    diffs.push_back(std::stod((*it)[1]));
  ASSERT_EQ(diffs.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(diffs[i], l[i] - l[0], 2e-6);
  int head[3];
  std::vector<LnfTree> t = ReadLnf(a.dir.Read("lnf"), head);
  EXPECT_EQ(head[0], 3);
  ASSERT_EQ(t.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(t[i].number, i + 1);
    double sum = 0;
    for (size_t h = 0; h < t[i].lnl.size(); h++) sum += t[i].weight[h] * t[i].lnl[h];
    EXPECT_NEAR(sum, l[i], 1e-5) << "tree " << i + 1;
  }
  const std::string rst1 = a.dir.Read("rst1");
  EXPECT_TRUE(Has(rst1, "\t1\t(Tarsius_syrichta, Lemur_catta, ((((((Homo_sapiens, Pan), Gorilla)"))
      << rst1;
}

TEST_F(Evaluate, TreeFileShorterThanItsHeadStillCompletes) {
  Analysis a;
  Analyse(a, PRIMATES, ThreeTrees(5), {{"model", "0"}});
  EXPECT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Has(a.run.out, "\nend of tree file."));
  EXPECT_EQ(LnLs(a.out).size(), 3u);
  EXPECT_TRUE(Has(a.run.out, "Time used"));
}

TEST_F(Evaluate, TreeFileWithoutCountReadsToTheEnd) {
  Analysis a;
  std::string trees = ThreeTrees(2);
  trees = trees.substr(trees.find('\n') + 1);
  Analyse(a, PRIMATES, trees, {{"model", "0"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_EQ(LnLs(a.out).size(), 3u);
  int head[3];
  std::vector<LnfTree> t = ReadLnf(a.dir.Read("lnf"), head);
  EXPECT_EQ(head[0], -1);
  EXPECT_EQ(t.size(), 3u);
  // No best tree in "rst1" without a count.
  EXPECT_FALSE(Has(a.dir.Read("rst1"), "Tarsius"));
}

// ---- errors and notes of the tree file ----

TEST_F(Evaluate, FixedLengthsNeedLengths) {
  Analysis a;
  Analyse(a, PRIMATES, ThreeTrees(1), {{"fix_blength", "2"}});
  EXPECT_EQ(a.run.status, 255);
  EXPECT_TRUE(Has(a.run.out, "\nError: no branch lengths in tree.\n")) << a.run.out;
}

TEST_F(Evaluate, LengthsAsInitialsAndRootedTreeWarning) {
  Analysis a;
  // A rooted version of the primate tree, with lengths.
  Analyse(a, PRIMATES,
          Head(12, 1) +
              "((1:0.5,2:0.4):0.1,((((((3:0.05,4:0.06):0.03,5:0.06):0.08,6:0.14):0.05,7:0.17):0.12,"
              "(((8:0.02,9:0.02):0.03,10:0.06):0.04,11:0.07):0.26):0.12,12:0.47):0.1);\n",
          {{"fix_blength", "1"}, {"model", "0"}, {"verbose", "1"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Has(a.run.out, "\nBranch lengths in tree used as initials.\n"));
  EXPECT_TRUE(Has(a.run.out, "\nThis is a rooted tree, without clock.  Check.\n"));
  EXPECT_TRUE(Has(a.out, "\nThis is a rooted tree.  Please check!"));
  // JC69 on the rooted tree: the two root branches are not separable, so the
  // likelihood is that of the unrooted tree (IQ-TREE 2 -6424.2025, table above).
  EXPECT_NEAR(LnLs(a.out)[0], -6424.2025, 0.01);
}

// The branch-by-branch fit (method 1) reaches the maximum of the joint fit
// (PhyML -5728.06285, peer table), keeps its branch second derivatives for
// "rst2" and gives standard errors like the joint fit; rates for sites and the
// ancestral sequences follow the fit.
TEST_F(Evaluate, BranchByBranchFitWithSEsRatesAndAncestors) {
  Analysis a;
  Analyse(a, PRIMATES, PrimatesTree(),
          {{"method", "1"},
           {"fix_alpha", "0"},
           {"alpha", "0.5"},
           {"getSE", "2"},
           {"RateAncestor", "1"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_NEAR(LnLs(a.out)[0], -5728.06285, 0.01);
  EXPECT_TRUE(Has(a.out, "SEs for parameters"));
  const std::string rst2 = a.dir.Read("rst2");
  size_t p = rst2.find("\nHessianDiagonal:\n\n");
  ASSERT_NE(p, std::string::npos) << rst2;
  EXPECT_GT(std::strtod(rst2.c_str() + p + 20, nullptr), 0);
  EXPECT_NEAR(After(a.dir.Read("rates"), "\nlnL ="), LnLs(a.out)[0], 1e-6);
  EXPECT_TRUE(Has(a.dir.Read("rst"), "\n(1) Marginal reconstruction of ancestral sequences\n"));
}

// The nested fit (method 3) reaches the same maximum (PhyML -5728.06285, peer
// table) in a run of its own, where no branch-by-branch round has set the
// branch tolerance before.
TEST_F(Evaluate, NestedFitReachesTheMaximum) {
  Analysis a;
  Analyse(a, PRIMATES, PrimatesTree(), {{"method", "3"}, {"fix_alpha", "0"}, {"alpha", "0.5"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_NEAR(LnLs(a.out)[0], -5728.06285, 0.01);
}

// A fit whose -lnL lies beyond 1e7 is suspect and says so: 4 sequences
// given as 3 site patterns with 1e7 sites in all (made up for this test).
TEST_F(Evaluate, SuspectFitIsFlagged) {
  Analysis a;
  Analyse(a, "4 3 P\nseqA  TCA\nseqB  TCG\nseqC  TTA\nseqD  CTG\n\n4000000 3000000 3000000\n",
          Head(4, 1) + "((1,2),3,4);\n", {{"model", "0"}, {"noisy", "1"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Has(a.run.out, "convergence?\n"));
  EXPECT_TRUE(Has(a.out, "\ncheck convergence..\n"));
  // The result block is still written in full.
  EXPECT_TRUE(Has(a.out, "\ntree length = "));
}

// ---- clocks ----

TEST_F(Evaluate, GlobalClockAgainstTheFreeFitAndFixedLengths) {
  Analysis freeFit, clockFit, fixed;
  const Options m = {{"model", "4"}};
  // A rooted tree for the clock: the primate tree rooted between the
  // prosimians and the rest.
  const std::string rooted =
      Head(12, 1) + "((1, 2), ((((((3, 4), 5), 6), 7), (((8, 9), 10), 11)), 12));\n";
  Analyse(freeFit, PRIMATES, PrimatesTree(), m);
  Analyse(clockFit, PRIMATES, rooted, {{"model", "4"}, {"clock", "1"}});
  ASSERT_EQ(clockFit.run.status, 0) << clockFit.run.out;
  const double lfree = LnLs(freeFit.out)[0], lclock = LnLs(clockFit.out)[0];
  EXPECT_LT(lclock, lfree);
  // The clock tree's lengths as fixed lengths without a clock.
  const double kappa = NextLineValue(clockFit.out, "Parameters (kappa) in the rate matrix");
  Analyse(fixed, PRIMATES, Head(12, 1) + TreeWithLengths(clockFit.out) + "\n",
          {{"fix_blength", "2"}, {"fix_kappa", "1"}, {"kappa", std::to_string(kappa)}});
  ASSERT_EQ(fixed.run.status, 0) << fixed.run.out;
  EXPECT_NEAR(LnLs(fixed.out)[0], lclock, 2e-3);
}

// Names with "@" would read as ages in a tree file: the tips of a written
// tree of h3n2_dated.phy become their sequence numbers.
std::string NumberTips(std::string tree) {
  std::istringstream in(SourceText("tests/data/fixtures/h3n2_dated.phy"));
  std::string line;
  int i = 0;
  while (std::getline(in, line)) {
    if (!Has(line, "@")) continue;
    const std::string name = line.substr(0, line.find_last_not_of(" \r") + 1);
    const size_t p = tree.find(name);
    if (p != std::string::npos) tree.replace(p, name.size(), std::to_string(i + 1));
    i++;
  }
  return tree;
}

// Tip dates from the names of h3n2_dated.phy (accession@decimal year) on a
// tree rooted on the branch to the oldest sequences (tests/data/eval_README.md).
TEST_F(Evaluate, TipDatingRootDateRateAndFixedLengths) {
  Analysis dated, fixed;
  const std::string tree = Head(19, 1) + SourceText("tests/data/eval_h3n2.tre");
  Analyse(dated, "tests/data/fixtures/h3n2_dated.phy", tree, {{"clock", "1"}});
  ASSERT_EQ(dated.run.status, 0) << dated.run.out;
  const std::string& m = dated.out;
  const double rate = After(m, "Substitution rate is per time unit\n");
  // Influenza A neuraminidase evolves at a few 1e-3 substitutions per site
  // and year.
  EXPECT_GT(rate, 1e-3);
  EXPECT_LT(rate, 1e-2);
  // The root (node 20, the first interior node) lies before the oldest
  // sample (2000.133).
  const double rootDate = After(m, "Node  20 (Kernnode  36) Time");
  EXPECT_LT(rootDate, 2000.133);
  EXPECT_GT(rootDate, 1980);
  // The dated tree has times in years; times the rate they are lengths.
  std::string t = TreeWithLengths(m), scaled;
  static const std::regex len(R"(: ([0-9.]+))");
  std::sregex_iterator it(t.begin(), t.end(), len), end;
  size_t last = 0;
  for (; it != end; ++it) {
    scaled += t.substr(last, static_cast<size_t>(it->position()) - last);
    char buf[40];
    snprintf(buf, sizeof buf, ":%.10f", std::stod((*it)[1]) * rate);
    scaled += buf;
    last = static_cast<size_t>(it->position() + it->length());
  }
  scaled += t.substr(last);
  const double kappa = NextLineValue(m, "Parameters (kappa) in the rate matrix");
  // Re-evaluated without the clock: lengths fixed, kappa fixed.
  Analyse(fixed, "tests/data/fixtures/h3n2_dated.phy", Head(19, 1) + NumberTips(scaled) + "\n",
          {{"fix_blength", "2"}, {"fix_kappa", "1"}, {"kappa", std::to_string(kappa)}});
  ASSERT_EQ(fixed.run.status, 0) << fixed.run.out;
  EXPECT_NEAR(LnLs(fixed.out)[0], LnLs(m)[0], 5e-3);
}

}  // namespace

namespace {

// ---- the detailed listing of the estimates, one case per kind of model ----

// The first ns sequences and ls sites of the primate alignment, with an
// optional gene line (two genes of ls/2 sites).
// With codons the three codon positions are the genes.
enum GeneLayout { ONE_GENE, TWO_GENES, CODONS };
std::string PrimateSubset(int ns, int ls, int genes) {
  std::istringstream in(SourceText(PRIMATES));
  std::string line;
  std::getline(in, line);
  std::string s = std::to_string(ns) + " " + std::to_string(ls);
  if (genes == TWO_GENES)
    s += " G\nG 2 " + std::to_string(ls / 2) + " " + std::to_string(ls - ls / 2);
  if (genes == CODONS) s += " GC";
  s += "\n";
  for (int i = 0; i < ns && std::getline(in, line); i++) {
    std::istringstream ls2(line);
    std::string name, seq;
    ls2 >> name >> seq;
    s += name + "  " + seq.substr(0, static_cast<size_t>(ls)) + "\n";
  }
  return s;
}

struct ListingCase {
  const char* name;
  Options options;
  int genes;
  std::vector<std::string> pieces;  // in order, after "Detailed output identifying parameters"
  std::vector<std::string> absent = {};
  const char* tree = "(1, 2, (((3, 4), 5), 6));";
};

class DetailedListing : public Evaluate, public testing::WithParamInterface<ListingCase> {};

TEST_P(DetailedListing, NamesTheEstimates) {
  const ListingCase& c = GetParam();
  Analysis a;
  Analyse(a, PrimateSubset(6, 300, c.genes), Head(6, 1) + c.tree + "\n", c.options);
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  size_t at = a.out.find("\nDetailed output identifying parameters\n");
  ASSERT_NE(at, std::string::npos) << a.out;
  for (const auto& p : c.pieces) {
    size_t q = a.out.find(p, at);
    ASSERT_NE(q, std::string::npos) << "missing or out of order: " << p << "\n" << a.out.substr(at);
    at = q + p.size();
  }
  for (const auto& p : c.absent) EXPECT_FALSE(Has(a.out, p)) << p;
}

const Options GAMMA = {{"fix_alpha", "0"}, {"alpha", "0.5"}};
Options With(Options o, const Options& more) {
  for (const auto& [k, v] : more) o[k] = v;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Models, DetailedListing,
    testing::Values(
        ListingCase{"HKY85 gamma",
                    GAMMA,
                    ONE_GENE,
                    {"\nParameters (kappa) in the rate matrix (HKY85)", ":\n ",
                     "\nalpha (gamma, K=4) = ", "\nrate: ", "\nfreq: "}},
        ListingCase{"kappa fixed",
                    With(GAMMA, {{"fix_kappa", "1"}}),
                    ONE_GENE,
                    {"\nalpha (gamma, K=4) = "},
                    {"Parameters (kappa)"}},
        ListingCase{
            "TN93", {{"model", "6"}}, ONE_GENE, {"\nParameters (kappa) in the rate matrix (TN93)"}},
        ListingCase{"REV",
                    {{"model", "7"}},
                    ONE_GENE,
                    {"\nParameters  in the rate matrix (REV)", "\nRate parameters:  ",
                     "\nBase frequencies: ", "\nRate matrix Q, Average Ts/Tv ="}},
        ListingCase{"UNREST",
                    {{"model", "8"}},
                    ONE_GENE,
                    {"\nParameters  in the rate matrix (UNREST)", "Q"}},
        ListingCase{
            "nhomo 1", {{"nhomo", "1"}}, ONE_GENE, {"kappa under HKY85:", "\nBase frequencies: "}},
        ListingCase{"nhomo 2 K80",
                    {{"nhomo", "2"}, {"model", "1"}},
                    ONE_GENE,
                    {"\nbranch         t    kappa      TS     TV\n", " 7..1  "}},
        ListingCase{
            "nhomo 3",
            {{"nhomo", "3"}, {"fix_kappa", "1"}},
            ONE_GENE,
            {"kappa under HKY85 (in order of branches):", "(frequency parameters for branches)",
             "[frequencies at nodes]", "\nNode #1  (", "  [", " ]\n", "\nNote: node 7 is root.\n"}},
        ListingCase{"nhomo 4 gamma",
                    With(GAMMA, {{"nhomo", "4"}, {"fix_kappa", "1"}}),
                    ONE_GENE,
                    {"(in order of branches):", "\nNode #10  (", "\nNote: node 7 is root.\n",
                     "\nalpha (gamma"},
                    {"  [ 0."}},
        ListingCase{"nhomo 5 sets from node labels",
                    {{"nhomo", "5"}},
                    ONE_GENE,
                    {"(in order of branches):", "\nNode #9  (", "\nNote: node 7 is root.\n"},
                    {},
                    "(1 #1, 2 #1, (((3 #2, 4 #2) #2, 5 #2) #2, 6 #1) #0) #0;"},
        ListingCase{"REVu",
                    {{"model", "9 [2 (TC CT) (AG)]"}},
                    ONE_GENE,
                    {"\nParameters  in the rate matrix (REVu)", "\nRate parameters:  "}},
        ListingCase{"two genes, one model", {}, TWO_GENES, {"\nrates for 2 genes:     1  "}},
        ListingCase{"Mgene 2",
                    {{"Mgene", "2"}},
                    TWO_GENES,
                    {"\nrates for 2 genes:     1  ", "\nGene #1: ", "\nGene #2: "}},
        ListingCase{"Mgene 4", {{"Mgene", "4"}}, TWO_GENES, {"\nGene #1: ", "\nGene #2: "}},
        ListingCase{"Mgene 3 REV",
                    {{"Mgene", "3"}, {"model", "7"}},
                    TWO_GENES,
                    {"\nGene #1: ", "Rate matrix Q", "\nGene #2: ", "Rate matrix Q"}},
        ListingCase{"Malpha",
                    With(GAMMA, {{"Malpha", "1"}}),
                    TWO_GENES,
                    {"\nalpha (gamma, K=4) = ", "\nrate: ", "\nalpha (gamma, K=4) = ", "\nrate: "}},
        ListingCase{"auto-discrete gamma",
                    With(GAMMA, {{"fix_rho", "0"}, {"rho", "0.4"}}),
                    ONE_GENE,
                    {"\nalpha (gamma, K=4) = ", "rho for the auto-discrete-gamma model: ",
                     "transition probabilities between rate categories:\n"}},
        ListingCase{"nparK 1",
                    {{"nparK", "1"}, {"ncatG", "2"}, {"alpha", "0.5"}},
                    ONE_GENE,
                    {"\nrate: ", "\nfreq:  0.50000  0.50000\n"},
                    {"transition probabilities"}},
        ListingCase{
            "nparK 4",
            {{"nparK", "4"}, {"ncatG", "2"}, {"alpha", "0.5"}},
            ONE_GENE,
            {"\nrate: ", "\nfreq: ", "transition probabilities between rate categories:\n"}},
        ListingCase{"nparK 2",
                    {{"nparK", "2"}, {"ncatG", "3"}, {"alpha", "0.5"}},
                    ONE_GENE,
                    {"\nrate: ", "\nfreq: "},
                    {"transition probabilities"}},
        ListingCase{
            "nparK 3",
            {{"nparK", "3"}, {"ncatG", "2"}, {"alpha", "0.5"}},
            ONE_GENE,
            {"\nrate: ", "\nfreq: ", "transition probabilities between rate categories:\n"}},
        ListingCase{"codon positions",
                    {},
                    CODONS,
                    {"\nrates for 3 genes:     1  ",
                     "\nTree with branch lengths for codon models:\n\n(Tarsius"}},
        ListingCase{"global clock",
                    {{"clock", "1"}},
                    ONE_GENE,
                    {"\nParameters (kappa)"},
                    {},
                    "((1, 2), (((3, 4), 5), 6));"}),
    [](const testing::TestParamInfo<ListingCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Under nhomo = 2 with K80 (frequencies 1/4) the table gives
// TS = t kappa / (kappa + 2) and TV = 2 t / (kappa + 2) on every branch.
TEST_F(Evaluate, BranchKappaTableOfK80) {
  Analysis a;
  Analyse(a, PrimateSubset(6, 300, ONE_GENE), Head(6, 1) + "(1, 2, (((3, 4), 5), 6));\n",
          {{"nhomo", "2"}, {"model", "1"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  size_t p = a.out.find("TS     TV\n");
  ASSERT_NE(p, std::string::npos);
  std::istringstream in(a.out.substr(p + 10));
  std::string line;
  int rows = 0;
  while (std::getline(in, line) && Has(line, "..")) {
    double t, k, ts, tv;
    ASSERT_EQ(sscanf(line.c_str() + line.find_first_of(' ', line.find("..")), "%lf %lf %lf %lf", &t,
                     &k, &ts, &tv),
              4)
        << line;
    EXPECT_NEAR(ts, t * k / (k + 2), 2e-5) << line;
    EXPECT_NEAR(tv, 2 * t / (k + 2), 2e-5) << line;
    rows++;
  }
  EXPECT_EQ(rows, 9);
}

}  // namespace
