// Many sequences and few sites: 150 tips x 40 sites, simulated under HKY85+G4
// (kappa 4, alpha 0.5) on a random tree,
//   /usr/bin/python3 bench/simulate.py --tips 150 --sites 40 --mean 0.1 --seed 208 --out s
// with the simulated tree (tests/data/fewsites_150x40.trees). With a
// substitution or two per branch the likelihood has several maxima in the
// branch lengths: a few changes sit as well on either of two neighbouring
// branches, the other at length 0. From the simulated lengths the peers stop
// at one of them (base frequencies ours, pA,pC,pG,pT below):
//   iqtree2 -s aln.phy -te tree.nwk -m 'HKY+F{0.336667,0.2335,0.2675,0.162333}+G4'
//     -keep-ident -nt 1                                                   -2837.3286
//   bppml ... model=HKY85(kappa=2,theta=0.501,theta1=0.67468337,theta2=0.53393214)
//     rate_distribution=Gamma(n=4,alpha=0.5) optimization=FullD
//     optimization.topology=no (frequencies held)                         -2837.32555
// (PhyML 3.3 ends with "Err. in file 'optimiz.c'"), and the branch-by-branch
// fit did too (-2837.3240). A higher maximum lies 0.72 above: IQ-TREE 2 at the
// lengths and parameters of the fit below (kappa 3.73323, alpha 0.50672,
// the tree of results.txt.tree) gives
//   iqtree2 ... -te fit.nwk -m 'HKY{3.73323}+F{...}+G4{0.50672}' -blfix    -2836.6094
// and, started from them, ends at -2836.6103. Every method, from the tree's
// lengths and from random ones, must reach it (less 1e-3 for IQ-TREE's
// lower bound of the lengths and the printed digits).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

constexpr double HIGHER_MAXIMUM = -2836.6103;

double FittedLnL(const std::string& out) {
  std::smatch m;
  const std::regex lnl(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  return std::regex_search(out, m, lnl) ? std::stod(m[1]) : 0;
}

TEST(FewSites, EveryMethodAndStartReachesTheHigherMaximum) {
  struct Case {
    const char* method;
    const char* fixBlength;
    const char* seed;
  };
  const std::vector<Case> cases = {
      {"1", "1", "1"}, {"1", "0", "1"}, {"1", "0", "2"}, {"0", "1", "1"},
      {"0", "0", "3"}, {"3", "1", "1"}, {"3", "0", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("method ") + c.method + ", fix_blength " + c.fixBlength + ", seed " +
                 c.seed);
    TempDir dir;
    dir.CopyFromSource("tests/data/fewsites_150x40.phy", "a.phy");
    dir.CopyFromSource("tests/data/fewsites_150x40.trees", "t.trees");
    dir.Write("tavorn.ctl",
              std::string("seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\n"
                          "noisy = 0\nrunmode = 0\nmodel = 4\nfix_kappa = 0\nkappa = 2\n"
                          "fix_alpha = 0\nalpha = 0.5\nncatG = 4\ncleandata = 0\n") +
                  "method = " + c.method + "\nfix_blength = " + c.fixBlength + "\n");
    setenv("TAVORN_SEED", c.seed, 1);
    const ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    unsetenv("TAVORN_SEED");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = dir.Read("results.txt");
    EXPECT_GE(FittedLnL(out), HIGHER_MAXIMUM - 1e-3) << out;
    EXPECT_EQ(out.find("check convergence.."), std::string::npos);
  }
}

}  // namespace
