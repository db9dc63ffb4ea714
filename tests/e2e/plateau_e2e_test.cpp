// The second maximum of a large gamma shape: many tips, few sites and
// nearly equal rates. From the usual start (alpha 0.5, the tree's lengths)
// both methods reach a maximum with an interior shape (about 0.23, lnL
// -5510.75) and stop there; the maximum with the shape on its upper plateau
// and every branch about half as long stands 33 units higher. IQ-TREE 2 on
// the same alignment and tree:
//   iqtree2 -s fitrel_plateau200.phy -te sim200_1.nwk -m HKY+F+G4 -nt 1 -keep-ident
// gives -5480.5520 (alpha 46.6), a lower bound on the maximum (sim200_1.nwk
// is the tree of the .trees file without its head; -te refits the lengths).
// On the larger lik_tips1000 set the same run of IQ-TREE 2 gives -27955.0174
// (alpha 998.2, its upper bound), and the earlier build of this program
// reached -27943.580556 with method 0 (alpha 458.59) where the two methods
// of the build before this probe stopped at -27979.96 (alpha 0.235).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "e2e/run_program.h"

namespace {

std::string PlateauControl(const char* method) {
  return std::string(
             "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n"
             "runmode = 0\nmodel = 4\nfix_alpha = 0\nalpha = 0.5\nfix_blength = 1\nmethod = ") +
         method + "\n";
}

TEST(LargeShapeStart, BothMethodsReachTheMaximumOfNearlyEqualRates) {
  for (const char* method : {"0", "1"}) {
    for (const char* seed : {"1", "4"}) {
      SCOPED_TRACE(std::string("method ") + method + ", seed " + seed);
      TempDir dir;
      dir.CopyFromSource("tests/data/fitrel_plateau200.phy", "a.phy");
      dir.CopyFromSource("tests/data/fitrel_plateau200.trees", "t.trees");
      dir.Write("tavorn.ctl", PlateauControl(method));
      setenv("TAVORN_SEED", seed, 1);
      const ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
      unsetenv("TAVORN_SEED");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string out = dir.Read("results.txt");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          out, m, std::regex(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))")))
          << out;
      EXPECT_GE(std::stod(m[1]), -5480.5520);
      ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(alpha \(gamma, K=4\) =\s*([0-9.]+))")))
          << out;
      EXPECT_GT(std::stod(m[1]), 10);  // on the plateau, with IQ-TREE's 46.6, far from 0.23
      // The second start says where it began.
      EXPECT_TRUE(std::regex_search(
          out, std::regex(
                   R"(A second start \(alpha = 999\.00000, branch lengths times [0-9]\.[0-9]{5}\) )"
                   R"(raised lnL by [0-9]+\.[0-9]{6}\.)")))
          << out;
    }
  }
}

}  // namespace
