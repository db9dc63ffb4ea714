// The joint fit (method 0) on trees with many branches of length 0, beside the
// branch-by-branch fit (method 1), from random starts of several seeds, and
// the convergence note that says when a fit is not at a maximum. Maxima come
// from PhyML 3.3 on the same data, tree and base frequencies (the observed
// ones, pA,pC,pG,pT):
//   OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 /usr/lib/phyml/bin/phyml
//     -i aln.phy -u tree.nwk -m HKY85 -f pA,pC,pG,pT -t e -c 4 -a e -o lr -b 0
// (-m GTR without -t for REV).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include "e2e/run_program.h"

namespace {

using Options = std::map<std::string, std::string>;

struct JointFit {
  ProgramRun run;
  std::string out;
  double lnL = 0;
};

// A fit of the alignment data on the tree file trees (paths in the source
// tree).
JointFit Fit(const std::string& data, const std::string& trees, const Options& over,
             const char* seed) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"runmode", "0"},        {"model", "4"},
               {"fix_kappa", "0"},   {"kappa", "2"},          {"fix_alpha", "0"},
               {"alpha", "0.5"},     {"ncatG", "4"},          {"clock", "0"},
               {"getSE", "0"},       {"cleandata", "0"},      {"method", "0"},
               {"fix_blength", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string ctl;
  for (const auto& [k, v] : o) ctl += k + " = " + v + "\n";
  TempDir dir;
  dir.CopyFromSource(data, "a.phy");
  dir.CopyFromSource(trees, "t.trees");
  dir.Write("tavorn.ctl", ctl);
  setenv("TAVORN_SEED", seed, 1);
  JointFit f;
  f.run = RunTavorn(dir, {"tavorn.ctl"});
  unsetenv("TAVORN_SEED");
  f.out = dir.Read("results.txt");
  std::smatch m;
  if (std::regex_search(f.out, m, std::regex(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))")))
    f.lnL = std::stod(m[1]);
  return f;
}

struct ZeroCase {
  const char* name;
  const char* stem;
  const char* model;
  double phymlLnL;
};

// 40 tips of which half the branches are of length 0 (groups of identical
// sequences). The joint fit ended with a pair of neighbouring branches the
// wrong way round, one on the lower bound and the other holding the length:
// HKY85+G4 seed 4 at -3287.682797 (0.0023 below PhyML), seed 1 0.0006 below;
// REV+G4 seed 1 at -4474.980251 (0.0006 below). The branch-by-branch fit got
// there from every seed. The bound of the branch lengths (1e-8 here, 1e-6 in
// PhyML) leaves the maxima about 5e-5 above PhyML's.
TEST(JointFit, ZeroLengthNeighboursReachThePeerMaximumFromEverySeed) {
  const ZeroCase cases[] = {
      {"HKY85+G4", "tests/data/fitrel_zeros40_hky", "4", -3287.680487},  // PhyML -m HKY85
      {"REV+G4", "tests/data/fitrel_zeros40_rev", "7", -4474.979690},    // PhyML -m GTR
  };
  for (const ZeroCase& c : cases) {
    for (const char* method : {"0", "1"}) {
      for (const char* seed : {"1", "2", "3", "4"}) {
        const std::string stem = c.stem;
        const JointFit f =
            Fit(stem + ".phy", stem + ".trees", {{"model", c.model}, {"method", method}}, seed);
        SCOPED_TRACE(std::string(c.name) + ", method " + method + ", seed " + seed);
        ASSERT_EQ(f.run.status, 0) << f.run.out;
        EXPECT_GT(f.lnL, c.phymlLnL - 2e-4);
        EXPECT_LT(f.lnL, c.phymlLnL + 2e-4);
        EXPECT_EQ(f.out.find("check convergence"), std::string::npos);
      }
    }
  }
}

// A fit held short of the maximum (numerical derivatives with steps of 5 %,
// so that kappa and alpha stop early) says so, and says what is off: a
// parameter whose move alone raises lnL, by no more than the distance to
// the maximum (PhyML -5728.06285, -m HKY85 -c 4 on examples/primates.phy).
// The same data at the maximum say nothing.
TEST(JointFit, ConvergenceNoteExactlyWhenAParameterStillMoves) {
  for (const char* method : {"0", "1"}) {
    SCOPED_TRACE(std::string("method ") + method);
    const JointFit s = Fit("examples/primates.phy", "examples/primates.trees",
                           {{"method", method}, {"Small_Diff", "0.05"}}, "1");
    ASSERT_EQ(s.run.status, 0) << s.run.out;
    EXPECT_LT(s.lnL, -5728.06285 - 1e-3);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        s.out, m,
        std::regex(
            R"(check convergence\.\.\nNot at a maximum: parameter (\d+) at \S+ in place of \S+ raises lnL by ([0-9.]+) \(slope)")))
        << s.out;
    EXPECT_GT(std::stod(m[2]), 1e-3);
    EXPECT_LT(s.lnL + std::stod(m[2]), -5728.06285 + 1e-3);

    const JointFit f =
        Fit("examples/primates.phy", "examples/primates.trees", {{"method", method}}, "1");
    ASSERT_EQ(f.run.status, 0) << f.run.out;
    EXPECT_NEAR(f.lnL, -5728.06285, 1e-3);
    EXPECT_EQ(f.out.find("check convergence"), std::string::npos);
    EXPECT_EQ(f.out.find("Not at a maximum"), std::string::npos);
  }
}

}  // namespace
