// The default start of a tree of more than 200 branches (fix_blength = 0:
// lengths from the changes of a parsimony reconstruction) reaches the
// maximum that the tree's own lengths reach, by both methods and from every
// seed. The maximum is PhyML 3.3's on the same data, tree, model and base
// frequencies (tavorn's, A C G T):
//   OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 /usr/lib/phyml/bin/phyml
//     -i lik_tips150.phy -u tree.nwk -m HKY85 -f 0.186278,0.219722,0.262167,0.331833
//     -t e -c 1 -o lr -b 0
// ("Log-likelihood: -7294.22214"; tree.nwk is lik_tips150.tre). Lengths are
// bounded below at 1e-8 here, at 1e-6 in PhyML: the maxima agree to 1e-3.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/run_program.h"

namespace {

constexpr double PHYML_LNL = -7294.22214;

struct StartCase {
  int method;
  int fixBlength;
  const char* seed;
};

double FitLnL(const StartCase& c, std::string* results) {
  TempDir dir;
  dir.CopyFromSource("tests/data/lik_tips150.phy", "a.phy");
  dir.CopyFromSource("tests/data/lik_tips150.tre", "t.trees");
  dir.Write("tavorn.ctl",
            "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n"
            "runmode = 0\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\n"
            "alpha = 0\nclock = 0\ngetSE = 0\ncleandata = 0\nmethod = " +
                std::to_string(c.method) + "\nfix_blength = " + std::to_string(c.fixBlength) +
                "\n");
  setenv("TAVORN_SEED", c.seed, 1);
  const ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  unsetenv("TAVORN_SEED");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  *results = dir.Read("results.txt");
  std::smatch m;
  const std::regex lnl(R"(lnL\(ntime:\s*(\d+)\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  if (!std::regex_search(*results, m, lnl)) return 0;
  EXPECT_EQ(m[1], "297");  // above the size of the least-squares start
  return std::stod(m[2]);
}

TEST(LargeTreeStart, DefaultStartReachesTheMaximumOfTheTreesLengths) {
  const StartCase cases[] = {
      {1, 1, "1"}, {1, 0, "1"}, {1, 0, "2"}, {1, 0, "3"}, {0, 1, "1"}, {0, 0, "1"}, {0, 0, "2"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", fix_blength " +
                 std::to_string(c.fixBlength) + ", seed " + c.seed);
    std::string results;
    const double lnL = FitLnL(c, &results);
    EXPECT_NEAR(lnL, PHYML_LNL, 1e-3);
    EXPECT_EQ(results.find("check convergence"), std::string::npos);
  }
}

}  // namespace
