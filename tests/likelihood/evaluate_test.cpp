// The tree evaluation in process: the fit of HKY85 + gamma on the primate
// tree against PhyML and IQ-TREE 2, the site-likelihood file of two trees,
// the best tree, and the per-pattern values each fit hands back.
#include "likelihood/evaluate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/distances.h"
#include "likelihood/lik_fixture.h"
#include "tree/clock.h"
#include "tree/tree.h"

namespace {

std::string ReadAll(FILE* f) {
  rewind(f);
  std::string s;
  for (int c; (c = fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

// Runs the tree evaluation in a folder of its own (it writes "lnf" and the
// side files in the working folder) and returns the main output and what the
// fits handed back.
struct EvaluateRun {
  std::string out, lnf, rst1;
  std::vector<TreeFit> fits;
  int ntree = 0;
};

EvaluateRun Evaluate(const std::string& trees) {
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  std::string dir = (fs::temp_directory_path() / "tavorn-eval-XXXXXX").string();
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  fs::current_path(dir);
  std::ofstream(dir + "/t.trees") << trees;
  com.treef = dir + "/t.trees";
  FILE* fout = tmpfile();
  com.frst1 = tmpfile();
  EvaluateRun r;
  {
    TreeEvaluation evaluation(fout);
    for (TreeFit fit; evaluation.FitNext(fit);) r.fits.push_back(fit);
    r.ntree = evaluation.Finish();
  }
  r.out = ReadAll(fout);
  r.rst1 = ReadAll(com.frst1);
  fclose(fout);
  fclose(com.frst1);
  com.frst1 = nullptr;
  std::ifstream in(dir + "/lnf");
  std::stringstream s;
  s << in.rdbuf();
  r.lnf = s.str();
  fs::current_path(home);
  fs::remove_all(dir);
  // The fit leaves the estimates in their printed form (frequencies, ages)
  // for the listing; the other tests read x in the fitting form.
  clk.agesAsParameters = 0;
  return r;
}

// lik_primates.phy with gaps as missing data, HKY85 + 4 gamma categories,
// kappa and alpha estimated, the frequencies of the data: the counts of
// T C A G over all sequences, 2862 3267 3483 1134 of 10746.
void SetUpPrimatesHKYGamma() {
  likfix::LoadAlignment("lik_primates.phy", 0);
  const double n[4] = {2862, 3267, 3483, 1134};
  for (int j = 0; j < 4; j++) com.pi[j] = n[j] / 10746;
  com.model = HKY85;
  com.fix_kappa = 0;
  com.kappa = 2;
  com.fix_alpha = 0;
  com.alpha = 0.5;
  com.nalpha = 1;
  com.ncatG = 4;
  com.fix_blength = 0;
  com.runmode = 0;
  AllocateNodes(2 * com.ns - 1);
  AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  AllocatefhK(com.ncatG, com.npatt);
  const size_t npair = static_cast<size_t>(com.ns * (com.ns - 1) / 2);
  dist.SeqDistance.assign(npair, 0);
  dist.ancestor.assign(npair, 0);
  PairwiseDistances(nullptr, nullptr, com.model, com.alpha);
}

double LnLOfLine(const std::string& out, size_t from = 0) {
  size_t p = out.find("lnL(ntime:", from);
  if (p == std::string::npos) return 0;
  return std::strtod(out.c_str() + out.find("):", p) + 2, nullptr);
}

TEST(TreeEvaluation, HKY85GammaOnThePrimateTree) {
  SetUpPrimatesHKYGamma();
  EvaluateRun r = Evaluate("12 2\n" + likfix::ReadText("lik_primates.tre") +
                           "\n(1, 2, ((((((3, 5), 4), 6), 7), (((8, 9), 10), 11)), 12));\n");
  // PhyML -5728.06285 (the better peer), IQ-TREE 2 -5728.0664:
  //   phyml -i lik_primates.phy -u lik_primates.tre -m HKY85
  //     -f 0.324121,0.304020,0.105528,0.266332 -t e -c 4 -a e -o lr -b 0
  //   iqtree2 -s lik_primates.phy -te lik_primates.tre
  //     -m 'HKY+F{0.324121,0.304020,0.105528,0.266332}+G4' -nt 1
  // (frequencies to all digits: 3483 3267 1134 2862 of 10746, A C G T).
  const double l1 = LnLOfLine(r.out);
  EXPECT_NEAR(l1, -5728.06285, 0.01);
  const double l2 = LnLOfLine(r.out, r.out.find("TREE #  2"));
  EXPECT_LT(l2, l1);
  EXPECT_FALSE(r.out.find("check convergence") != std::string::npos);
  // lnf: the head, then per tree the patterns whose weighted sum is its lnL.
  std::istringstream in(r.lnf);
  int ntree, ls, npatt;
  in >> ntree >> ls >> npatt;
  EXPECT_EQ(ntree, 2);
  EXPECT_EQ(ls, 898);
  EXPECT_EQ(npatt, com.npatt);
  // Each fit hands back the values of its lines, to the last digit the file
  // holds (the tree tests read them there), and its estimates.
  ASSERT_EQ(r.ntree, 2);
  ASSERT_EQ(r.fits.size(), 2u);
  for (int t = 0; t < 2; t++) {
    const TreeFit& fit = r.fits[static_cast<size_t>(t)];
    int itree;
    in >> itree;
    EXPECT_EQ(itree, t + 1);
    EXPECT_EQ(fit.itree, t);
    EXPECT_EQ(fit.np, com.np);
    EXPECT_EQ(fit.x.size(), static_cast<size_t>(com.np));
    ASSERT_EQ(fit.siteLnL.size(), static_cast<size_t>(npatt));
    double sum = 0;
    for (int h = 0; h < npatt; h++) {
      int hh;
      double w, fh, lfh;
      std::string lh, chars;
      in >> hh >> w >> lh >> fh >> lfh >> chars;
      EXPECT_EQ(hh, h + 1);
      EXPECT_EQ(fit.siteLnL[static_cast<size_t>(h)], std::strtod(lh.c_str(), nullptr)) << h;
      sum += w * fit.siteLnL[static_cast<size_t>(h)];
    }
    EXPECT_NEAR(sum, t == 0 ? l1 : l2, 1e-5);
  }
  // The best tree in rst1.
  EXPECT_EQ(r.rst1.rfind("\t1\t(Tarsius_syrichta, Lemur_catta, (", 0), 0u) << r.rst1;
}

}  // namespace
