// Marginal posteriors at every interior node and posterior rates for sites
// against IQ-TREE 2 on the same data, tree and fixed model.
// References (tests/data/anc_README.md has the scripts that built the files):
//   iqtree2 -s lik_<aln>.phy -te lik_<aln>.tre -blfix -nt 1 -asr -m '<model>'
//     with JC, HKY{3.5}+F{0.33,0.32,0.11,0.24} and
//     GTR{0.9,1,0.5,0.3,4.0,0.7}+F{0.33,0.32,0.11,0.24}, each also with +G4{0.5}
//     (.state file: posteriors with 5 decimals, nodes named by the tips below them)
//   iqtree2 ... -m 'HKY{3.5}+F{0.33,0.32,0.11,0.24}+G4{0.5}' --rate (.rate file)
// Base frequencies T C A G .24 .32 .33 .11; REV with T-C 4, T-A .5, T-G .7,
// C-A .9, C-G .3 is GTR{0.9,1,0.5,0.3,4.0,0.7} there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../likelihood/lik_fixture.h"
#include "ancestral/ancestral.h"
#include "likelihood/sitemodel.h"
#include "tempfile_text.h"

using likfix::Model;

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};

Model ModelOf(const std::string& name) {
  Model m;
  if (name.rfind("HKY", 0) == 0) {
    m.model = HKY85;
    m.rates = {3.5};
  } else if (name.rfind("GTR", 0) == 0) {
    m.model = REV;
    m.rates = {4.0, 0.5, 0.7, 0.9, 0.3};
  }
  if (m.model != JC69) std::copy(PiP, PiP + 4, m.pi);
  if (name.find("+G4{0.5}") != std::string::npos) {
    m.alpha = 0.5;
    m.ncatG = 4;
  }
  return m;
}

// The tips below every interior node, sorted and joined by commas.
std::map<std::string, int> Clades() {
  std::map<std::string, int> out;
  for (int i = com.ns; i < tree.nnode; i++) {
    std::vector<std::string> tips;
    std::vector<int> stack{i};
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      if (v < com.ns) tips.push_back(com.seqname[v]);
      for (int k = 0; k < nodes[v].nson; k++) stack.push_back(nodes[v].sons[k]);
    }
    std::sort(tips.begin(), tips.end());
    std::string key;
    for (const auto& t : tips) key += (key.empty() ? "" : ",") + t;
    out[key] = i;
  }
  return out;
}

struct StateRow {
  int site;
  std::string clade;
  double p[4];
};

std::map<std::string, std::vector<StateRow>> ReadStates(const std::string& aln) {
  std::map<std::string, std::vector<StateRow>> out;
  std::istringstream in(likfix::ReadText("anc_iqtree_states.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string a, model;
    StateRow r;
    ls >> a >> model >> r.site >> r.clade >> r.p[0] >> r.p[1] >> r.p[2] >> r.p[3];
    if (a == aln) out[model].push_back(r);
  }
  return out;
}

// Loads the alignment and tree, sets the model up with the given method and
// whether the vectors are kept per rate category, and returns x with the
// tree's log-likelihood.
std::vector<double> Prepare(const std::string& aln, const Model& m, int method, int perCat,
                            double* lnL) {
  cond.conPPerCat = 0;
  cond.perCategoryLimit = perCat ? 256.0 * 1024 * 1024 : 0;
  likfix::LoadAlignment("lik_" + aln + ".phy", 0);
  likfix::LoadTree(likfix::ReadText("lik_" + aln + ".tre"));
  com.ncatG = m.alpha > 0 ? m.ncatG : 1;
  com.method = method;
  com.model = m.model;
  std::vector<double> x = likfix::SetUp(m);
  if (perCat && method == 1) {
    // Branch lengths as free parameters (at the tree's values), so that the
    // set-up keeps the vectors per category as a fit by method 1 does.
    std::vector<double> b(tree.nnode);
    for (int i = 0; i < tree.nnode; i++) b[i] = nodes[i].branch;
    com.fix_blength = 0;
    x = likfix::SetUpKeeping(m);
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root) x[nodes[i].ibranch] = b[i];
    EXPECT_EQ(cond.conPPerCat, 1);
  }
  com.method = method;
  *lnL = -lnLFunction(x.data(), com.np);
  return x;
}

// Posteriors (pattern-major, T C A G) of every interior node, each node's
// "Node lnL" checked against the tree's.
std::vector<std::vector<double>> AllPosteriors(std::vector<double>& x, double lnL) {
  double* px = x.data();
  const int root0 = tree.root;
  anc.fhsiteAnc.assign(com.npatt, 0.0);
  anc.ScaleC.assign(std::max(com.ncatG, com.npatt), 0.0);
  anc.post.assign(4 * static_cast<size_t>(com.npatt), 0.0);
  const size_t cells = static_cast<size_t>(tree.nnode - com.ns) * com.npatt;
  anc.pnode.assign(cells, 0.0);
  anc.charNode.assign(cells, 0);
  double L = 0;
  SetPar(px);
  if (!MarginalByCategoryBlocks())
    RootSiteLikelihoods(px, &L, anc.fhsiteAnc.data(), anc.ScaleC.data());
  if (MarginalByCategoryBlocks()) ConditionalsAllCats(tree.root, px);
  std::vector<std::vector<double>> out(tree.nnode);
  for (int i = com.ns; i < tree.nnode; i++) {
    PostProbNode(i, px, anc.fhsiteAnc.data(), anc.ScaleC.data(), &L, anc.post.data(),
                 anc.charNode.data(), anc.pnode.data());
    EXPECT_NEAR(-L, lnL, 1e-6) << "node " << i + 1;
    out[i] = anc.post;
  }
  std::fill(conPValid.begin(), conPValid.end(), 0);
  MoveRoot(root0);
  return out;
}

// lfunRates into a temporary file; returns the file's text.
std::string RatesText(std::vector<double>& x) {
  return WrittenText([&](FILE* f) { lfunRates(f, x.data(), com.np); });
}

double RatesLnL(const std::string& text) {
  const size_t at = text.find("\nlnL =");
  return at == std::string::npos ? NAN : std::stod(text.substr(at + 6));
}

struct Variant {
  const char* name;
  int method, perCat;
};

void CheckAlignment(const std::string& aln) {
  const auto refs = ReadStates(aln);
  ASSERT_EQ(refs.size(), 6u);
  for (const auto& [model, rows] : refs) {
    const Model m = ModelOf(model);
    // Rate categories: case A (method 1) and case B (method 0), the
    // latter with the vectors of all categories in one store or one block.
    std::vector<Variant> variants = {{"one rate", 0, 1}};
    if (m.alpha > 0) variants = {{"A", 1, 1}, {"B per category", 0, 1}, {"B one block", 0, 0}};
    for (const Variant& v : variants) {
      SCOPED_TRACE(aln + " " + model + " " + v.name);
      double lnL = 0;
      std::vector<double> x = Prepare(aln, m, v.method, v.perCat, &lnL);
      const auto clades = Clades();
      const auto post = AllPosteriors(x, lnL);
      double worst = 0;
      for (const StateRow& r : rows) {
        auto it = clades.find(r.clade);
        ASSERT_NE(it, clades.end()) << r.clade;
        const int h = com.pose[r.site - 1];
        for (int k = 0; k < 4; k++)
          worst = std::max(worst, std::fabs(post[it->second][4 * h + k] - r.p[k]));
      }
      EXPECT_LT(worst, 6e-6);
    }
  }
}

TEST(MarginalReconstruction, PosteriorsAgreeWithIqtreePrimates) { CheckAlignment("primates"); }
TEST(MarginalReconstruction, PosteriorsAgreeWithIqtreeWoodmouse) { CheckAlignment("woodmouse"); }

// A tree of 150 tips has scaling nodes: the posteriors at every node are
// those computed without scaling (its site likelihoods are still far above
// the smallest double), one rate for all sites and gamma by both methods.
TEST(MarginalReconstruction, ScalingLeavesThePosteriors) {
  Model m;
  m.model = HKY85;
  m.rates = {3.0};
  std::copy(PiP, PiP + 4, m.pi);
  for (const Variant& v : {Variant{"one rate", 0, 1}, Variant{"A", 1, 1}, Variant{"B", 0, 1}}) {
    SCOPED_TRACE(v.name);
    m.alpha = v.name[0] == 'o' ? 0 : 0.5;
    std::vector<std::vector<double>> post[2];
    for (int scaled : {1, 0}) {
      double lnL = 0;
      std::vector<double> x = Prepare("tips150", m, v.method, v.perCat, &lnL);
      ASSERT_GT(cond.nscale, 0);
      if (!scaled) {
        cond.nscale = 0;
        std::fill(cond.scaleNode.begin(), cond.scaleNode.end(), 0);
        ForgetConditionals();
        lnL = -lnLFunction(x.data(), com.np);
      }
      post[scaled] = AllPosteriors(x, lnL);
      // Rates for sites recompute the lnL from the scaled category likelihoods.
      if (m.alpha > 0) {
        EXPECT_NEAR(RatesLnL(RatesText(x)), lnL, 1e-6);
      }
    }
    for (int i = com.ns; i < tree.nnode; i++)
      for (size_t k = 0; k < post[0][i].size(); k++)
        ASSERT_NEAR(post[1][i][k], post[0][i][k], 1e-10);
  }
}

TEST(RatesForSites, AgreeWithIqtreeAndRecomputeTheLnL) {
  for (std::string aln : {"primates", "woodmouse"}) {
    SCOPED_TRACE(aln);
    double lnL = 0;
    std::vector<double> x = Prepare(aln, ModelOf("HKY+G4{0.5}"), 0, 1, &lnL);
    // The per-category site likelihoods, before lfunRates overwrites them.
    fx_r(x.data(), com.np);
    const std::vector<double> fk = ratecat.fhK;
    // The lnL line equals the fitted lnL.
    EXPECT_NEAR(RatesLnL(RatesText(x)), lnL, 1e-6);
    // fhK holds the mean rate and the best category of every pattern.
    std::istringstream in(likfix::ReadText("anc_iqtree_rates.txt"));
    std::string line;
    int nsite = 0;
    double worst = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string a;
      int site, cat;
      double rate;
      ls >> a >> site >> rate >> cat;
      if (a != aln) continue;
      const int h = com.pose[site - 1];
      worst = std::max(worst, std::fabs(ratecat.fhK[h] - rate));
      // The same category, or one whose posterior differs only by rounding
      // (a site without information has all categories at their prior).
      const int ours = static_cast<int>(ratecat.fhK[com.npatt + h]);
      if (ours != cat) {
        EXPECT_NEAR(fk[(ours - 1) * com.npatt + h] / fk[(cat - 1) * com.npatt + h], 1.0, 1e-12)
            << "site " << site;
      }
      nsite++;
    }
    EXPECT_EQ(nsite, com.ls);
    EXPECT_LT(worst, 6e-6);
  }
}

}  // namespace
