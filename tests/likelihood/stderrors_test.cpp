// The matrix of second derivatives behind the standard errors: rows of the
// branch lengths from differences of the analytic branch gradient give the
// same standard errors (within 1e-3 relative) as second differences of the
// likelihood over every pair of parameters.
#include "likelihood/stderrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "lik_fixture.h"
#include "likelihood/outside.h"
#include "likelihood/sitemodel.h"
#include "numerics/linalg.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};  // T C A G

struct HessCase {
  const char* name;
  const char* aln;
  const char* tre;
  int cleandata;
  int model;
  double alpha;
};

// Every branch, kappa (or the REV rates) and alpha free, at the tree's
// lengths; vectors per rate category, as the fits keep them.
std::vector<double> SetUpCase(const HessCase& c) {
  likfix::LoadAlignment(c.aln, c.cleandata);
  com.ncatG = c.alpha > 0 ? 4 : 1;
  likfix::LoadTree(likfix::ReadText(c.tre));
  com.model = c.model;
  com.method = 1;
  com.clock = 0;
  com.nhomo = 0;
  com.Mgene = 0;
  com.nparK = 0;
  com.fix_blength = 1;
  com.fix_kappa = 0;
  com.kappa = 2;
  com.alpha = c.alpha;
  com.fix_alpha = c.alpha > 0 ? 0 : 1;
  com.nalpha = c.alpha > 0;
  com.fix_rho = 1;
  com.rho = 0;
  for (int j = 0; j < 4; j++) com.pi[j] = PiP[j];
  com.ntime = tree.nbranch;
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  testing::internal::CaptureStdout();
  SetupParameters(x.data(), &fromFile);
  testing::internal::GetCapturedStdout();
  AssignConP(cond.conP1.data());
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = nodes[i].branch;
  if (c.alpha > 0) x[AlphaStart()] = c.alpha;
  return x;
}

std::vector<double> SEs(std::vector<double> H, int n) {
  std::vector<int> ipiv(static_cast<size_t>(n));
  double pivot = 0;
  int at = 0;
  EXPECT_EQ(MatInverseChecked(H.data(), n, n, ipiv.data(), &pivot, &at), 0);
  std::vector<double> se(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    se[static_cast<size_t>(i)] = std::sqrt(H[static_cast<size_t>(i) * n + i]);
  return se;
}

TEST(SeHessian, GradientRowsGiveTheSameStandardErrors) {
  const HessCase cases[] = {
      {"PrimatesHKY", "lik_primates.phy", "lik_primates.tre", 0, HKY85, 0},
      {"PrimatesREVGamma", "lik_primates.phy", "lik_primates.tre", 0, REV, 0.5},
      // Branches near 0 where the pass declines its matrices: the differences.
      {"WoodmouseCleanK80", "lik_woodmouse.phy", "lik_woodmouse.tre", 1, K80, 0},
  };
  for (const HessCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = SetUpCase(c);
    ASSERT_TRUE(BranchGradientApplies());
    const int np = com.np;
    const size_t unp = static_cast<size_t>(np);
    // At the maximum, where the matrix is positive definite.
    std::vector<double> xb(2 * unp),
        space(static_cast<size_t>(MinimiserSpaceDoubles(np)) + 2 * unp);
    ParameterBounds(np, reinterpret_cast<double(*)[2]>(xb.data()));
    double f = 0;
    ming2(nullptr, &f, lnLFunction, x.data(), xb.data(), space.data(), 1e-8, np);
    std::vector<double> g(unp), full(unp * unp), hs(2 * unp), H(unp * unp);
    NumericalHessian(np, x.data(), f, g.data(), full.data(), lnLFunction, hs.data());
    FreeHessian(x.data(), np, f, std::vector<char>(unp, SE_FREE), H.data());
    const std::vector<double> a = SEs(full, np), b = SEs(H, np);
    double worst = 0;
    for (size_t i = 0; i < unp; i++) {
      ASSERT_TRUE(a[i] > 0) << i;
      EXPECT_NEAR(b[i], a[i], 1e-3 * a[i]) << i;
      worst = std::max(worst, std::fabs(b[i] - a[i]) / a[i]);
    }
    printf("%-24s worst relative difference of the SEs %.2e\n", c.name, worst);
    // The substitution block is that of the differences of the likelihood.
    for (int i = com.ntime; i < np; i++)
      for (int j = com.ntime; j < np; j++) EXPECT_EQ(H[i * unp + j], full[i * unp + j]);
  }
  cond.conPPerCat = 0;
}

}  // namespace
