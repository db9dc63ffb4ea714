// The example program examples/one_likelihood.cpp: its log-likelihood of an
// alignment, a tree with fixed branch lengths and a fixed HKY85 + G4 model
// equals IQ-TREE 2's (and PhyML's, which prints every digit) on the same
// data, tree and parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

struct Case {
  const char* alignment;            // under the source folder
  const char* tree;                 // under the source folder, or a Newick text (starts with "(")
  std::vector<std::string> params;  // kappa alpha piT piC piA piG; empty: the example's defaults
  double lnL;                       // the peer's value
  double tolerance;                 // the peer's printed digits
};

// The tree of eight tips for the simulated alignment (A ... H).
const char* const TREE8 =
    "((A:0.1,B:0.2):0.05,(C:0.15,D:0.1):0.08,((E:0.2,F:0.1):0.1,(G:0.05,H:0.3):0.12):0.07);\n";

// IQ-TREE's F{...} is A C G T, the example's frequencies T C A G. The tree
// files lose their head line ("ns ntree") for IQ-TREE, and primates.phy is
// given to it one sequence a line.
const Case CASES[] = {
    // Gaps and ambiguity codes; the example's defaults:
    //   iqtree2 -s primates.phy -te primates.nwk -blfix -nt 1
    //     -m 'HKY{4.5}+F{0.35,0.3,0.1,0.25}+G4{0.35}'               -> -5798.6698
    //   phyml -i primates.phy -u primates.nwk -m HKY85 -t 4.5
    //     -f 0.35,0.3,0.1,0.25 -c 4 -a 0.35 -o n -b 0               -> -5798.669767669566
    {"examples/primates.phy", "examples/primates.trees", {}, -5798.669767669566, 1e-6},
    // N in the sequences:
    //   iqtree2 -s lik_woodmouse.phy -te lik_woodmouse.tre -blfix -nt 1
    //     -m 'HKY{2.5}+F{0.35,0.2,0.15,0.3}+G4{0.8}'                -> -1790.2796
    //   phyml (as above, -t 2.5 -f 0.35,0.2,0.15,0.3 -a 0.8)        -> -1790.279573416006
    {"tests/data/lik_woodmouse.phy",
     "tests/data/lik_woodmouse.tre",
     {"2.5", "0.8", "0.3", "0.2", "0.35", "0.15"},
     -1790.279573416006,
     1e-6},
    // Data without gaps (read as state codes), a small gamma shape:
    //   iqtree2 -s fitrel_lowalpha_hky.phy -te t8.nwk -blfix -nt 1
    //     -m 'HKY{7}+F{0.25,0.2,0.25,0.3}+G4{0.15}'                 -> -2802.9424
    //   phyml (as above, -t 7 -f 0.25,0.2,0.25,0.3 -a 0.15)         -> -2802.942396504728
    {"tests/data/fitrel_lowalpha_hky.phy",
     TREE8,
     {"7", "0.15", "0.3", "0.2", "0.25", "0.25"},
     -2802.942396504728,
     1e-6},
    // 1000 tips, whose site likelihoods underflow without the scaling:
    //   iqtree2 -s lik_tips1000.phy -te lik_tips1000.tre -blfix -nt 1
    //     -m 'HKY{4}+F{0.25,0.25,0.25,0.25}+G4{0.5}'                -> -29422.6332
    {"tests/data/lik_tips1000.phy",
     "tests/data/lik_tips1000.tre",
     {"4", "0.5", "0.25", "0.25", "0.25", "0.25"},
     -29422.6332,
     1e-4 + 1e-10},
};

TEST(OneLikelihoodExample, EqualsIqtreeAndPhyml) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.alignment);
    TempDir dir;
    dir.CopyFromSource(c.alignment, "a.phy");
    if (c.tree[0] == '(')
      dir.Write("t.nwk", c.tree);
    else
      dir.CopyFromSource(c.tree, "t.nwk");
    std::vector<std::string> args = {"a.phy", "t.nwk"};
    args.insert(args.end(), c.params.begin(), c.params.end());
    const ProgramRun r = RunTavorn(dir, args, TAVORN_EXAMPLE_BIN);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("lnL = ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::strtod(r.out.c_str() + at + 6, nullptr), c.lnL, c.tolerance) << r.out;
  }
}

// A tree without branch lengths, a name the alignment lacks, a parameter
// that is no positive number, frequencies that do not sum to 1: the
// program's message and status 255.
TEST(OneLikelihoodExample, BadInputGetsTheMessage) {
  const char* const good = "((A:1,B:1):1,(C:1,D:1):1,((E:1,F:1):1,(G:1,H:1):1):1);\n";
  struct Bad {
    const char* tree;
    std::vector<std::string> params;
    const char* message;
  };
  const Bad cases[] = {
      {"((A,B),(C,D),((E,F),(G,H)));\n", {}, "no tree with branch lengths"},
      {"((A:1,B:1):1,(C:1,D:1):1,((E:1,F:1):1,(G:1,X:1):1):1);\n", {}, "X is in the tree file"},
      {good,
       {"-2", "0.5", "0.25", "0.25", "0.25", "0.25"},
       "the parameter -2 is not a positive number"},
      {good,
       {"2", "0.5x", "0.25", "0.25", "0.25", "0.25"},
       "the parameter 0.5x is not a positive number"},
      {good, {"2", "0.5", "0.25", "0.25", "0.25", "0.3"}, "the frequencies do not sum to 1"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    dir.CopyFromSource("tests/data/fitrel_lowalpha_hky.phy", "a.phy");
    dir.Write("t.nwk", c.tree);
    std::vector<std::string> args = {"a.phy", "t.nwk"};
    args.insert(args.end(), c.params.begin(), c.params.end());
    const ProgramRun r = RunTavorn(dir, args, TAVORN_EXAMPLE_BIN);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE((r.out + r.err).find(std::string("Error: ") + c.message), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("lnL"), std::string::npos);
  }
}

}  // namespace
