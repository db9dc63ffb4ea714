// The criteria and Akaike weights of the table of the choice of model,
// against IQ-TREE 2's table for the same log-likelihoods and parameter counts.
#include "driver/modeltest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/com.h"

namespace {

// IQ-TREE 2.0.7 on tests/data/lik_primates.phy (898 sites) and its tree:
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -m TESTONLY -mset JC,K2P,F81,HKY,TN,GTR
//     -mrate E,G -nt 1 -keep-ident
// (the .iqtree table "List of models sorted by BIC scores"; df = (AIC + 2 LogL) / 2).
struct IqRow {
  int model, ncatG;
  double lnL;
  int df;
  double aic, waic, aicc, waicc, bic, wbic;
};
const IqRow IQTREE[] = {
    {HKY85, 4, -5728.081, 26, 11508.162, 0.00901, 11509.774, 0.0117, 11632.967, 0.96},
    {TN93, 4, -5728.067, 27, 11510.134, 0.00336, 11511.872, 0.00411, 11639.738, 0.0325},
    {REV, 4, -5719.384, 30, 11498.769, 0.988, 11500.914, 0.984, 11642.774, 0.00713},
    {K80, 4, -5950.876, 23, 11947.752, 3.16e-98, 11949.015, 4.89e-98, 12058.156, 4.5e-93},
    {REV, 0, -5946.087, 29, 11950.175, 9.4e-99, 11952.180, 1e-98, 12089.380, 7.47e-100},
    {HKY85, 0, -5984.543, 25, 12019.086, 1.02e-113, 12020.576, 1.41e-113, 12139.090, 1.2e-110},
    {TN93, 0, -5981.396, 26, 12014.793, 8.74e-113, 12016.405, 1.14e-112, 12139.597, 9.31e-111},
    {F81, 4, -6125.746, 25, 12301.491, 4.85e-175, 12302.982, 6.7e-175, 12421.495, 5.7e-172},
    {K80, 0, -6142.429, 22, 12328.858, 5.53e-181, 12330.015, 9.04e-181, 12434.462, 8.71e-175},
    {JC69, 4, -6272.469, 22, 12588.938, 1.85e-237, 12590.095, 3.02e-237, 12694.542, 2.91e-231},
    {F81, 0, -6303.661, 24, 12655.322, 7.12e-252, 12656.696, 1.04e-251, 12770.526, 9.22e-248},
    {JC69, 0, -6424.203, 21, 12890.405, 6.38e-303, 12891.460, 1.1e-302, 12991.209, 1.11e-295},
};

// Equal to IQ-TREE's printed weight (3 significant digits; the lnL rounded
// to 3 decimals moves a weight by about 0.1 %).
void ExpectWeight(double ours, double theirs, const char* what, int i) {
  EXPECT_NEAR(ours, theirs, 0.006 * theirs) << what << " row " << i;
}

}  // namespace

TEST(ModelTestTable, CriteriaWeightsAndOrderAsIqTree) {
  std::vector<ModelTestRow> rows;
  // Given in reverse, so that the order comes from the sort.
  for (int i = static_cast<int>(std::size(IQTREE)) - 1; i >= 0; i--) {
    ModelTestRow r;
    r.model = IQTREE[i].model;
    r.ncatG = IQTREE[i].ncatG;
    r.lnL = IQTREE[i].lnL;
    r.df = IQTREE[i].df;
    rows.push_back(r);
  }
  RankModels(rows, 898);
  ASSERT_EQ(rows.size(), std::size(IQTREE));
  for (size_t i = 0; i < rows.size(); i++) {
    const IqRow& q = IQTREE[i];
    const ModelTestRow& r = rows[i];
    EXPECT_EQ(r.model, q.model) << i;
    EXPECT_EQ(r.ncatG, q.ncatG) << i;
    EXPECT_NEAR(r.aic, q.aic, 1.5e-3) << i;
    EXPECT_NEAR(r.aicc, q.aicc, 1.5e-3) << i;
    EXPECT_NEAR(r.bic, q.bic, 1.5e-3) << i;
    ExpectWeight(r.wAIC, q.waic, "AIC", static_cast<int>(i));
    ExpectWeight(r.wAICc, q.waicc, "AICc", static_cast<int>(i));
    ExpectWeight(r.wBIC, q.wbic, "BIC", static_cast<int>(i));
  }
  EXPECT_EQ(ModelTestName(rows[0]), "HKY85+G4");
  EXPECT_EQ(ModelTestName(rows[4]), "REV");
}

// With as many parameters as sites less one, AICc is not defined: that row
// has no AICc weight, and the weights of the others still sum to 1.
TEST(ModelTestTable, UndefinedAICcHasNoWeight) {
  std::vector<ModelTestRow> rows(2);
  rows[0].lnL = -50;
  rows[0].df = 9;
  rows[1].lnL = -52;
  rows[1].df = 3;
  RankModels(rows, 10);
  for (const ModelTestRow& r : rows) {
    if (r.df == 9) {
      EXPECT_TRUE(std::isnan(r.aicc));
      EXPECT_EQ(r.wAICc, 0);
    } else {
      EXPECT_DOUBLE_EQ(r.wAICc, 1);
    }
  }
  // AIC: 118 against 110, weights 1 / (1 + e^4) and e^4 / (1 + e^4).
  EXPECT_NEAR(rows[0].wAIC + rows[1].wAIC, 1, 1e-15);
  EXPECT_NEAR(rows[0].df == 9 ? rows[0].wAIC : rows[1].wAIC, 1 / (1 + std::exp(4.0)), 1e-15);
}
