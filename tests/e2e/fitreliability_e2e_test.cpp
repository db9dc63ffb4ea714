// Fits that reach the maximum whatever the random start and the method: the
// gamma-shape plateau near its lower bound, tip branches whose maximum is at
// length 0, saturated least-squares starting lengths, the joint fit short of
// convergence, standard errors of every method, a matrix of second
// derivatives without inverse, and a second data set after a first that
// settled nalpha. Maxima come from PhyML 3.3 (the reference for maxima) on
// the same data, tree, model and base frequencies (tavorn's, given with -f):
//   OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 /usr/lib/phyml/bin/phyml
//     -i aln.phy -u tree.nwk -m HKY85 -f pA,pC,pG,pT -t e -c 4 -a e -o lr -b 0
// (-m GTR for REV, -m JC69 -c 1 for JC69, -a 0.02 for a fixed shape).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

using Options = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char* LOWALPHA_HKY = "tests/data/fitrel_lowalpha_hky.phy";
const char* LOWALPHA_REV = "tests/data/fitrel_lowalpha_rev.phy";
const char* ZEROTIPS = "tests/data/fitrel_zerotips.phy";
const char* CODONS = "tests/data/fitrel_primates6_codons.phy";
const char* WOODMOUSE = "tests/data/lik_woodmouse.phy";
const char* WOODMOUSE_CODONS = "tests/data/fitrel_woodmouse_codons.phy";
const char* H3N2_CODONS = "tests/data/fitrel_h3n2_codons.phy";
const char* FLU_GAPS = "tests/data/fitrel_flu5_gaps.phy";

const char* TREE8 = " 8 1\n((A,B),(C,D),((E,F),(G,H)));\n";
const char* TREE10 = " 10 1\n((A,B),(C,D),((E,F),((G,H),(I,J))));\n";
const char* TREE_CODONS =
    " 6 1\n((Tarsius_syrichta,Lemur_catta),(Homo_sapiens,Pongo),(Macaca_fuscata,M_sylvanus));\n";
const char* TREE_FLU5 = " 5 1\n(S02,((S04,S09),S13),S17);\n";
const char* TREE_H3N2 =
    " 19 1\n(S00,S01,(((((((S02,S03),((((((S04,S05),(S09,S16)),S13),S10),S12),S11)),S06),S17),"
    "(S07,S15)),S14),(S08,S18)));\n";
const char* TREE_WOODMOUSE =
    " 15 1\n(No305,((((No304,No0913S),No306),(((No0906S,(No0910S,No1202S)),No1206S),No0908S)),"
    "(((No0909S,No1208S),No1007S),(No0912S,No1103S))),No1114S);\n";

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"runmode", "0"},        {"model", "4"},
               {"fix_kappa", "0"},   {"kappa", "2"},          {"fix_alpha", "0"},
               {"alpha", "0.5"},     {"ncatG", "4"},          {"clock", "0"},
               {"getSE", "0"},       {"cleandata", "0"},      {"method", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o)
    if (!v.empty()) s += k + " = " + v + "\n";
  return s;
}

struct Fit {
  ProgramRun run;
  std::string out;
  std::vector<double> lnL;    // one per tree
  std::vector<double> alpha;  // every "alpha (gamma, K=4) =" of the output
  std::vector<double> se;     // the first "SEs for parameters:" row
};

Fit RunFit(const std::string& data, const std::string& trees, const Options& over,
           const char* seed = TEST_SEED) {
  TempDir dir;
  dir.CopyFromSource(data, "a.phy");
  dir.Write("t.trees", trees);
  dir.Write("tavorn.ctl", Control(over));
  setenv("TAVORN_SEED", seed, 1);
  Fit f;
  f.run = RunTavorn(dir, {"tavorn.ctl"});
  unsetenv("TAVORN_SEED");
  f.out = dir.Read("results.txt");
  std::smatch m;
  const std::regex lnl(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  for (auto it = std::sregex_iterator(f.out.begin(), f.out.end(), lnl);
       it != std::sregex_iterator(); ++it)
    f.lnL.push_back(std::stod((*it)[1]));
  const std::regex al(R"(alpha \(gamma, K=\d+\) =\s*([0-9.]+))");
  for (auto it = std::sregex_iterator(f.out.begin(), f.out.end(), al); it != std::sregex_iterator();
       ++it)
    f.alpha.push_back(std::stod((*it)[1]));
  const size_t p = f.out.find("SEs for parameters:\n");
  if (p != std::string::npos) {
    const char* s = f.out.c_str() + p + 20;
    for (char* end = nullptr;; s = end) {
      const double v = std::strtod(s, &end);
      if (end == s) break;
      f.se.push_back(v);
      if (*end == '\n') break;
    }
  }
  return f;
}

double Kappa(const std::string& out) {
  const size_t p = out.find("Parameters (kappa) in the rate matrix");
  if (p == std::string::npos) return 0;
  return std::strtod(out.c_str() + out.find('\n', p) + 1, nullptr);
}

// One case of the table: data, tree, options, PhyML's maximum and shape
// (0 where the likelihood is flat in the shape, so that only the value is
// compared).
struct MaxCase {
  const char* name;
  const char* data;
  const char* tree;
  Options options;
  double phymlLnL;
  double phymlAlpha;
};

// Every case is fitted by both methods with the tests' seed; each must reach
// PhyML's maximum (less 1e-3 for the different length bounds), and the two
// methods the same value.
TEST(FitReliability, BothMethodsReachThePeerMaximum) {
  const std::vector<MaxCase> cases = {
      // HKY85+G4 on low-alpha data: method 1 stopped at alpha = 0.005, 6.2 units low.
      // phyml ... -m HKY85 -f 0.265937,0.186406,0.260937,0.286719 -t e -c 4 -a e: alpha 0.134,
      // kappa 2.936282
      {"HKY85+G4 low alpha", LOWALPHA_HKY, TREE8, {}, -2728.68681, 0.134},
      // REV+G4: phyml ... -m GTR -f <ours> -c 4 -a e: alpha 0.252
      {"REV+G4 low alpha", LOWALPHA_REV, TREE8, {{"model", "7"}}, -2871.33279, 0.252},
      // Four tip branches at 0: method 0 held them at 4e-6. PhyML ends at alpha 0.024,
      // where the likelihood is flat in the shape from 0.005 on.
      {"zero-length tips", ZEROTIPS, TREE10, {}, -1659.42685, 0},
      // A small fixed shape: least-squares starts sat at 15-99 and both methods
      // ended at -2914.05. phyml ... -a 0.02
      {"saturated starts",
       LOWALPHA_HKY,
       TREE8,
       {{"fix_alpha", "1"}, {"alpha", "0.02"}},
       -2734.88937,
       0},
      // JC69: method 0 ended at -1856.0627 with "check convergence..".
      // phyml ... -m JC69 -c 1
      {"woodmouse JC69",
       WOODMOUSE,
       TREE_WOODMOUSE,
       {{"model", "0"}, {"alpha", "0"}, {"fix_alpha", "1"}},
       -1856.05559,
       0},
      // Gapped influenza sequences, phyml ... -f 0.311135,0.193051,0.238487,0.257327: HKY85
      // alpha 0.724, kappa 6.298938, where our maximum has alpha 0.697: the shape is flat
      // there (fixed at 0.724 our fit gives -2518.677117, 0.0005 below), so only the
      // value is compared. REV+G4 (-m GTR): alpha 0.709.
      {"gapped HKY85+G4", FLU_GAPS, TREE_FLU5, {}, -2518.67712, 0},
      {"gapped REV+G4", FLU_GAPS, TREE_FLU5, {{"model", "7"}}, -2516.93056, 0.709},
  };
  for (const MaxCase& c : cases) {
    double first = 0;
    for (const char* method : {"0", "1"}) {
      Options o = c.options;
      o["method"] = method;
      const Fit f = RunFit(c.data, c.tree, o);
      SCOPED_TRACE(std::string(c.name) + ", method " + method);
      ASSERT_EQ(f.run.status, 0) << f.run.out;
      ASSERT_EQ(f.lnL.size(), 1u) << f.out;
      EXPECT_GE(f.lnL[0], c.phymlLnL - 1e-3);
      EXPECT_FALSE(Has(f.out, "check convergence..")) << f.out;
      if (c.phymlAlpha > 0) {
        ASSERT_EQ(f.alpha.size(), 1u);
        EXPECT_NEAR(f.alpha[0], c.phymlAlpha,
                    0.01 * c.phymlAlpha + 0.0005);  // PhyML prints 3 decimals
      }
      if (*method == '0')
        first = f.lnL[0];
      else
        EXPECT_NEAR(f.lnL[0], first, 1e-3);
    }
  }
  // kappa of the first case against PhyML's 2.936282.
  const Fit f = RunFit(LOWALPHA_HKY, TREE8, {{"method", "1"}});
  EXPECT_NEAR(Kappa(f.out), 2.936282, 0.01 * 2.936282);
}

// The plateau cases over several seeds: the value reached must not depend on
// the start. Under Mgene = 4 with Malpha = 1 the third codon position's shape
// stopped at 0.005 in one seed, 18.6 units below the others; under Mgene = 1
// on woodmouse the third position started around the second's shape of 999
// and stayed on that plateau, 5.8 units below, in 6 of 20 seeds.
struct SeedCase {
  const char* name;
  const char* data;
  const char* tree;
  Options options;
  bool interiorShapes;  // every shape of the maximum is inside the plateaus
};

class PlateauSeeds : public ::testing::TestWithParam<SeedCase> {};

std::string SeedCaseName(const ::testing::TestParamInfo<SeedCase>& info) {
  const char* const names[] = {"LowAlpha", "Mgene4Malpha", "Mgene1"};
  return names[info.index];
}

TEST_P(PlateauSeeds, ReachOneValueFromEverySeed) {
  const SeedCase& c = GetParam();
  std::vector<std::vector<double>> values;
  for (const char* seed : {"1", "3", "4"}) {
    const Fit f = RunFit(c.data, c.tree, c.options, seed);
    SCOPED_TRACE(std::string(c.name) + ", seed " + seed);
    ASSERT_EQ(f.run.status, 0) << f.run.out;
    ASSERT_FALSE(f.lnL.empty());
    if (c.interiorShapes) {
      for (double a : f.alpha) EXPECT_GT(a, 0.1);
    }
    values.push_back(f.lnL);
  }
  for (const auto& v : values) {
    ASSERT_EQ(v.size(), values[0].size());
    for (size_t g = 0; g < v.size(); g++) EXPECT_NEAR(v[g], values[0][g], 1e-3) << "gene " << g;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FitReliability, PlateauSeeds,
    ::testing::Values(SeedCase{"HKY85+G4 low alpha", LOWALPHA_HKY, TREE8, {{"method", "1"}}, true},
                      SeedCase{"codon positions, Mgene 4, Malpha",
                               CODONS,
                               TREE_CODONS,
                               {{"method", "1"}, {"Mgene", "4"}, {"Malpha", "1"}},
                               true},
                      SeedCase{"codon positions, Mgene 1",
                               WOODMOUSE_CODONS,
                               TREE_WOODMOUSE,
                               {{"method", "0"}, {"Mgene", "1"}},
                               false}),
    SeedCaseName);

// Separate codon positions of 19 influenza sequences (Mgene = 1): in the
// first position method 1 ended 0.335 units low in most seeds, with a
// branch of length 0 and its neighbour holding one substitution on the
// wrong side of the node between them. Every seed and both methods must
// reach each position's maximum. PhyML per position (gene1.phy ... the
// sites of one position, -f the position's base frequencies as tavorn
// prints them, 4 decimals for positions 1 and 2, exact for position 3):
//   phyml -i gene3.phy -u tree.nwk -m HKY85 -f 0.274268,0.231512,0.188307,0.305914 -t e -c 4 -a e
//   -o lr -b 0
// gives -921.62050, -817.59704 and -1288.28575.
TEST(FitReliability, BranchLengthsLeaveTheSideOfAZeroBranch) {
  const double phyml[] = {-921.62050, -817.59704, -1288.28575};
  for (const char* method : {"0", "1"}) {
    for (const char* seed : {"1", "3", "4"}) {
      const Fit f = RunFit(H3N2_CODONS, TREE_H3N2, {{"method", method}, {"Mgene", "1"}}, seed);
      SCOPED_TRACE(std::string("method ") + method + ", seed " + seed);
      ASSERT_EQ(f.run.status, 0) << f.run.out;
      ASSERT_EQ(f.lnL.size(), 3u) << f.out;
      for (size_t g = 0; g < 3; g++) EXPECT_GE(f.lnL[g], phyml[g] - 1e-3) << "gene " << g + 1;
    }
  }
}

// Mgene = 4 with Malpha = 1 (own rate, frequencies, kappa and shape per
// codon position, lengths proportional) against IQ-TREE 2's edge-linked
// proportional partition model, frequencies fixed to tavorn's (the
// positions' means of the sequences), which counts the same 17 free
// parameters (9 lengths, 2 rates, 3 kappas, 3 shapes):
//   iqtree2 -s aln.phy -p partitions.nex -te tree.nwk -nt 1
//   partitions.nex: charset pos1 = 1-897\3; pos2 = 2-897\3; pos3 = 3-897\3;
//     charpartition mine = HKY+F{0.325503,0.343960,0.064425,0.266112}+G4:pos1,
//       HKY+F{0.372255,0.296288,0.111789,0.219668}+G4:pos2,
//       HKY+F{0.288899,0.262678,0.133297,0.315126}+G4:pos3;
// Log-likelihood of the tree: -3845.3542 (kappas 11.10, 9.09, 5.12; shapes
// 0.701, 0.334, 0.368; rates 1.4989, 1.1522, 0.3489). Our fit ends 0.012
// higher, with parameters within 3% of these.
TEST(FitReliability, PartitionFitReachesThePeer) {
  for (const char* method : {"0", "1"}) {
    const Fit f =
        RunFit(CODONS, TREE_CODONS, {{"method", method}, {"Mgene", "4"}, {"Malpha", "1"}});
    SCOPED_TRACE(std::string("method ") + method);
    ASSERT_EQ(f.run.status, 0) << f.run.out;
    EXPECT_TRUE(Has(f.out, "lnL(ntime:  9  np: 17):")) << f.out;
    ASSERT_EQ(f.lnL.size(), 1u);
    EXPECT_GE(f.lnL[0], -3845.3542 - 1e-3);
    ASSERT_EQ(f.alpha.size(), 3u);
    const double iqtree[] = {0.701, 0.334, 0.368};
    for (size_t g = 0; g < 3; g++)
      EXPECT_NEAR(f.alpha[g], iqtree[g], 0.03 * iqtree[g]) << "gene " << g + 1;
  }
}

// Under a small gamma shape, a tree with every length a ratio of category
// rates too long is a second maximum that no single branch can leave: from
// such a start (the simulated tree's lengths times 10) both methods stayed
// 300 units below the maximum. IQ-TREE 2 on the same data and tree:
//   iqtree2 -s fitrel_scaletrap.phy -te s40.nwk -m HKY+G4 -nt 1
// gives -7498.0009 (alpha 0.1995); s40.nwk is the tree of the .trees file
// with the true lengths (any lengths: -te refits them).
TEST(FitReliability, LengthsARatioOfCategoryRatesTooLongAreLeft) {
  TempDir src;
  src.CopyFromSource("tests/data/fitrel_scaletrap.trees", "t.trees");
  const std::string trees = src.Read("t.trees");
  for (const char* method : {"0", "1"}) {
    const Fit f = RunFit("tests/data/fitrel_scaletrap.phy", trees,
                         {{"method", method}, {"fix_blength", "1"}, {"alpha", "0.2"}});
    ASSERT_EQ(f.run.status, 0) << f.run.out;
    ASSERT_EQ(f.lnL.size(), 1u);
    EXPECT_GT(f.lnL[0], -7498.0009 - 1e-3) << "method " << method;
    ASSERT_EQ(f.alpha.size(), 1u);
    EXPECT_NEAR(f.alpha[0], 0.1995, 0.005) << "method " << method;
  }
}

// A second start that raised the fit says so in one line.
TEST(FitReliability, ASecondStartThatHelpedIsReported) {
  const Fit f = RunFit(LOWALPHA_HKY, TREE8, {{"method", "1"}}, "1");
  ASSERT_EQ(f.run.status, 0);
  EXPECT_TRUE(std::regex_search(
      f.out, std::regex(R"(A second start \(alpha = 0\.50000\) raised lnL by 6\.2\d+\.)")))
      << f.out;
}

// Standard errors with method 1 come from the same matrix of second
// derivatives as with method 0, at the same optimum.
TEST(FitReliability, StandardErrorsOfBothMethodsAgree) {
  const Fit f0 = RunFit(LOWALPHA_HKY, TREE8, {{"getSE", "1"}, {"method", "0"}});
  const Fit f1 = RunFit(LOWALPHA_HKY, TREE8, {{"getSE", "1"}, {"method", "1"}});
  ASSERT_EQ(f0.run.status, 0);
  ASSERT_EQ(f1.run.status, 0);
  ASSERT_EQ(f0.se.size(), 15u) << f0.out;
  ASSERT_EQ(f1.se.size(), f0.se.size()) << f1.out;
  for (size_t i = 0; i < f0.se.size(); i++) EXPECT_NEAR(f1.se[i], f0.se[i], 0.01 * f0.se[i]) << i;
}

// A matrix of second derivatives without inverse (no information in an
// alignment of N only) ends the standard errors, not the run: the estimates,
// the second tree and the tree tests follow.
TEST(FitReliability, SingularMatrixLeavesTheRestOfTheRun) {
  TempDir dir;
  dir.Write("a.phy",
            "4 20\na  NNNNNNNNNNNNNNNNNNNN\nb  NNNNNNNNNNNNNNNNNNNN\n"
            "c  NNNNNNNNNNNNNNNNNNNN\nd  NNNNNNNNNNNNNNNNNNNN\n");
  dir.Write("t.trees", " 4 2\n((a,b),c,d);\n((a,c),b,d);\n");
  dir.Write("tavorn.ctl", Control({{"getSE", "1"}}));
  const ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  const std::string out = dir.Read("results.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Has(r.out, "close to zero"));
  EXPECT_TRUE(Has(
      out,
      "Standard errors could not be computed: the matrix of second derivatives is singular.\n"));
  EXPECT_TRUE(Has(out, "TREE #  2:")) << out;
  EXPECT_FALSE(Has(out, "SEs for parameters:"));
}

// A second data set after a first that settled nalpha (an estimated shape
// and no Malpha line) is analysed like the first, not refused with "Malpha".
TEST(FitReliability, SecondDataSetStartsFromTheControlFile) {
  TempDir dir;
  const std::string one = [] {
    TempDir d;
    d.CopyFromSource(LOWALPHA_HKY, "x.phy");
    return d.Read("x.phy");
  }();
  dir.Write("a.phy", one + "\n" + one);
  dir.Write("t.trees", TREE8);
  dir.Write("tavorn.ctl", Control({{"ndata", "2"}}));
  const ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  const std::string out = dir.Read("results.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::regex lnl(R"(lnL\(ntime: 13  np: 15\):\s*(-?[0-9.]+))");
  std::vector<double> v;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), lnl); it != std::sregex_iterator();
       ++it)
    v.push_back(std::stod((*it)[1]));
  ASSERT_EQ(v.size(), 2u) << out;
  EXPECT_NEAR(v[1], v[0], 1e-3);
}

}  // namespace

// 80 tips of short branches (mean 0.01) and a small shape (0.2), 600 sites
// (bench/simulate.py --tips 80 --sites 600 --alpha 0.2 --mean 0.01 --seed 1),
// started from lengths drawn as the program draws them for a large tree,
// 0.01 + 0.1 U (Python random.seed(11)), several times too long. One branch
// at a time, the fit crawled for 76 rounds to a second maximum with every
// branch longer, 182 units below. It must reach the maximum in a few rounds
// and end converged. PhyML 3.3 on the same data and tree (the program's base
// frequencies):
//   phyml -i minb_long80.phy -u minb_long80.nwk -m HKY85
//     -f 0.2795416666666667,0.302875,0.22189583333333332,0.1956875 -t e -c 4 -a e -o lr -b 0
// gives -5109.20718 (IQ-TREE 2, -te, the same +F: -5109.2297).
TEST(FitReliability, LongStartOfShortBranchesReachesTheMaximumAndStops) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/tests/data/minb_long80_start.trees");
  const std::string start((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(start.empty());
  const Fit f = RunFit("tests/data/minb_long80.phy", start,
                       {{"method", "1"}, {"fix_blength", "1"}, {"noisy", "3"}});
  ASSERT_EQ(f.run.status, 0) << f.run.out;
  ASSERT_EQ(f.lnL.size(), 1u) << f.out;
  EXPECT_GE(f.lnL[0], -5109.20718 - 1e-3);
  EXPECT_LE(f.lnL[0], -5109.20718 + 0.01);
  EXPECT_FALSE(Has(f.out, "check convergence..")) << f.out;
  EXPECT_FALSE(Has(f.run.out, "convergence?"));
  int rounds = 0;
  for (size_t p = f.run.out.find("b: Blengths"); p != std::string::npos;
       p = f.run.out.find("b: Blengths", p + 1))
    rounds++;
  EXPECT_GT(rounds, 0);
  EXPECT_LE(rounds, 20) << "the rounds crawl";
}
