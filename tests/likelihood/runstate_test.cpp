// The branch rounds of minB and minB2 tell the likelihood functions that the
// branch lengths are held in the nodes through the run state, and leave the
// settings alone: inside every evaluation of a fit, ntime and fix_blength
// are those of the fit, and after it the run state is as before.
#include "core/runstate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lik_fixture.h"
#include "likelihood/minbranch.h"
#include "numerics/minimiser.h"

namespace {

struct Seen {
  int calls = 0, inRounds = 0;
  bool settingsMoved = false;
  int ntime = 0, fixblength = 0;
  ObjectiveFunction inner = nullptr;
};
Seen seen;

double Watch(double* x, int np) {
  seen.calls++;
  if (run.lengthsInNodes) seen.inRounds++;
  if (com.ntime != seen.ntime || com.fix_blength != seen.fixblength) seen.settingsMoved = true;
  return seen.inner(x, np);
}

// HKY85+G4 on the primates, every parameter free, from half the tree's
// lengths, by minB (method 1) or minB2 (method 3).
void FitWatched(int method) {
  likfix::LoadAlignment("lik_primates.phy", 0);
  cond.conPPerCat = 0;
  com.ncatG = 4;
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  com.sspace = 8000000;
  com.model = HKY85;
  com.method = method;
  com.clock = 0;
  com.nhomo = 0;
  com.fix_blength = 1;
  com.fix_kappa = 0;
  com.kappa = 2;
  com.alpha = 0.5;
  com.fix_alpha = 0;
  com.nalpha = 1;
  com.fix_rho = 1;
  com.rho = 0;
  for (int j = 0; j < 4; j++) com.pi[j] = 0.25;
  noisy = 0;
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  AssignConP(cond.conP1.data());
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = 0.5 * nodes[i].branch + 1e-4;
  const int np = com.np;
  std::vector<double> xb(2 * static_cast<size_t>(np));
  ParameterBounds(np, reinterpret_cast<double(*)[2]>(xb.data()));
  std::vector<double> space(static_cast<size_t>(MinimiserSpaceDoubles(np)) + tree.nnode);

  seen = Seen();
  seen.ntime = com.ntime;
  seen.fixblength = com.fix_blength;
  seen.inner = lnLFunction;
  lnLFunction = Watch;
  double lnL = 0;
  if (method == 3)
    minB2(nullptr, &lnL, x.data(), xb.data(), 1e-6, space.data());
  else
    minB(nullptr, &lnL, x.data(), xb.data(), 1e-6, space.data());
  lnLFunction = seen.inner;
}

TEST(RunState, BranchRoundsLeaveTheSettingsAlone) {
  for (int method : {1, 3}) {
    SCOPED_TRACE("method " + std::to_string(method));
    FitWatched(method);
    EXPECT_GT(seen.calls, 0);
    EXPECT_GT(seen.inRounds, 0);           // the rounds evaluated the substitution parameters
    EXPECT_LT(seen.inRounds, seen.calls);  // and the full vector outside them
    EXPECT_FALSE(seen.settingsMoved);
    EXPECT_FALSE(run.lengthsInNodes);
    EXPECT_EQ(com.ntime, seen.ntime);
    EXPECT_EQ(com.fix_blength, seen.fixblength);
  }
}

}  // namespace
