// Node ages, tip dates, calibrations and branch rates under the clock models.
// Every expected value is worked out by hand from the tree drawn next to it.
#include "tree/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/com.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/timer.h"

namespace {

// Builds the current tree from (father, son) pairs in branch order.
void MakeTree(int ns, const std::vector<std::pair<int, int>>& br, int root) {
  com.ns = ns;
  com.seqname.clear();
  for (int i = 0; i < ns; i++)
    com.seqname.push_back(std::string("s").append(std::to_string(i + 1)));
  tree.nbranch = static_cast<int>(br.size());
  tree.nnode = tree.nbranch + 1;
  tree.root = root;
  AllocateNodes(tree.nnode);
  for (int i = 0; i < tree.nbranch; i++) {
    auto [f, s] = br[static_cast<size_t>(i)];
    tree.branches[i][0] = f;
    tree.branches[i][1] = s;
    nodes[s].father = f;
    nodes[s].ibranch = i;
    nodes[f].sons[nodes[f].nson++] = s;
  }
}

// Five tips, ((1,2)7,((3,4)9,5)8)6 in 1-based numbers; 0-based: root 5 with
// sons 6 and 7; 6 over tips 0, 1; 7 over 8 and tip 4; 8 over tips 2, 3.
// Preorder of the interior nodes below the root: 6, 7, 8.
void FiveTipTree() {
  MakeTree(5, {{5, 6}, {6, 0}, {6, 1}, {5, 7}, {7, 8}, {8, 2}, {8, 3}, {7, 4}}, 5);
}

// Four tips, ((1,2)6,(3,4)7)5: root 4 with sons 5 (tips 0, 1) and 6 (tips 2, 3).
void FourTipTree() { MakeTree(4, {{4, 5}, {5, 0}, {5, 1}, {4, 6}, {6, 2}, {6, 3}}, 4); }

void Calibrate(int node, double age) {
  nodes[node].fossil = 1;
  nodes[node].age = age;
}

std::vector<double> Branches() {
  std::vector<double> b;
  for (int i = 0; i < tree.nnode; i++) b.push_back(i == tree.root ? 0 : nodes[i].branch);
  return b;
}

// SetupClock with its screen output (label lists, date ranges) swallowed.
void QuietSetup(double* x) {
  testing::internal::CaptureStdout();
  SetupClock(x);
  testing::internal::GetCapturedStdout();
}

// The message a fatal stop prints.
std::string StopMessage(void (*run)()) {
  testing::internal::CaptureStdout();
  bool stopped = false;
  try {
    run();
  } catch (const RunEnd&) {
    stopped = true;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(stopped);
  return out;
}

class Clock : public testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    clk = ClockRecord();
    noisy = 0;
    SeedRandom(12345);
    x.assign(64, 0.0);
  }
  std::vector<double> x;
};

// ---- layout of the time parameters ----

struct LayoutCase {
  const char* what;
  int clock, fix_blength, ngene;
  std::vector<int> labels;  // class of tips 0..3 and nodes 5, 6 (empty: none)
  int fossilnode;           // -1 none
  int ntime, absoluteTime, nbtype;
};

TEST_F(Clock, NumberOfTimeParameters) {
  const LayoutCase cases[] = {
      {"global clock: root age and two proportions", 1, 0, 1, {}, -1, 3, 0, 1},
      {"one calibration: root age, one proportion, the rate", 1, 0, 1, {}, 5, 3, 1, 1},
      {"local clock with classes 0 and 1 adds one relative rate",
       2,
       0,
       1,
       {0, 0, 1, 1, 0, 1},
       -1,
       4,
       0,
       2},
      {"combined clock, 3 genes: one more class rate per further gene",
       3,
       0,
       3,
       {0, 0, 1, 1, 0, 1},
       -1,
       6,
       0,
       2},
      {"local clock, calibrated: both class rates free", 2, 0, 1, {0, 0, 1, 1, 0, 1}, 6, 4, 1, 2},
      {"no clock: one length per branch", 0, 0, 1, {}, -1, 6, 0, 0},
      {"lengths fixed: no time parameters", 1, 2, 1, {}, -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSettings();
    clk = ClockRecord();
    noisy = 0;
    FourTipTree();
    com.clock = c.clock;
    com.fix_blength = c.fix_blength;
    com.ngene = c.ngene;
    const int labelled[] = {0, 1, 2, 3, 5, 6};
    for (size_t i = 0; i < c.labels.size(); i++) nodes[labelled[i]].label = c.labels[i];
    if (c.fossilnode >= 0) Calibrate(c.fossilnode, 0.5);
    QuietSetup(x.data());
    EXPECT_EQ(com.ntime, c.ntime);
    EXPECT_EQ(clk.absoluteTime, c.absoluteTime);
    if (c.clock >= 1 && c.fix_blength != 2) {
      EXPECT_EQ(com.nbtype, c.nbtype);
    }
  }
}

TEST_F(Clock, InitialValuesLieInTheirRanges) {
  FiveTipTree();
  com.clock = 2;
  for (int i : {2, 3, 8}) nodes[i].label = 1;
  QuietSetup(x.data());
  ASSERT_EQ(com.ntime, 5);  // root age, 3 proportions, rate of class 1
  EXPECT_GE(x[0], 0.1);
  EXPECT_LT(x[0], 0.6);
  for (int k = 1; k < 4; k++) {
    EXPECT_GE(x[k], 0.4);
    EXPECT_LT(x[k], 0.9);
  }
  EXPECT_GE(x[4], 0.05);
  EXPECT_LT(x[4], 0.15);

  // Without a clock every length starts in [0.01, 0.11).
  com.clock = 0;
  SetupClock(x.data());
  ASSERT_EQ(com.ntime, 8);
  for (int k = 0; k < 8; k++) {
    EXPECT_GE(x[k], 0.01);
    EXPECT_LT(x[k], 0.11);
  }
}

TEST_F(Clock, LocalClockListsItsLabelsAndWarnsOfAMissingClass) {
  FourTipTree();
  com.clock = 2;
  const int labelled[] = {0, 1, 2, 3, 5, 6};
  const int cls[] = {0, 0, 2, 2, 0, 2};
  for (int i = 0; i < 6; i++) nodes[labelled[i]].label = cls[i];
  testing::internal::CaptureStdout();
  SetupClock(x.data());
  std::string out = testing::internal::GetCapturedStdout();
  // Branch order: 4-5, 5-0, 5-1, 4-6, 6-2, 6-3.
  EXPECT_EQ(out, "\nNot all branch labels (0, ..., 2) are found on tree?  0  0  0  2  2  2\n");
  EXPECT_EQ(com.nbtype, 3);
  EXPECT_EQ(com.ntime, 3 + 2);
}

// ---- ages from proportions and branch lengths from ages ----

TEST_F(Clock, AgesFromProportionsWithoutCalibrations) {
  FiveTipTree();
  com.clock = 1;
  QuietSetup(x.data());
  // Root age 4; node 6 at 0.5 x 4 = 2; node 7 at 0.75 x 4 = 3; node 8 at 0.5 x 3.
  const double xs[] = {4, 0.5, 0.75, 0.5};
  EXPECT_EQ(SetBranchLengths(xs), 0);
  EXPECT_DOUBLE_EQ(nodes[5].age, 4);
  EXPECT_DOUBLE_EQ(nodes[6].age, 2);
  EXPECT_DOUBLE_EQ(nodes[7].age, 3);
  EXPECT_DOUBLE_EQ(nodes[8].age, 1.5);
  const std::vector<double> want = {2, 2, 1.5, 1.5, 3, 0, 2, 1, 1.5};
  std::vector<double> got = Branches();
  for (size_t i = 0; i < want.size(); i++) EXPECT_DOUBLE_EQ(got[i], want[i]) << "node " << i;
  // Without a calibration the class-0 rate is 1 and not a parameter.
  int ix = 7;
  EXPECT_DOUBLE_EQ(BranchRate(0, 0, xs, &ix), 1);
  EXPECT_EQ(ix, -1);
}

TEST_F(Clock, AgesFromProportionsAboveTheirLowerBounds) {
  FiveTipTree();
  com.clock = 1;
  Calibrate(7, 2.5);
  QuietSetup(x.data());
  ASSERT_EQ(com.ntime, 4);  // root age, proportions of 6 and 8, the rate
  // minAge: 8 -> 0, 7 -> 2.5 (fixed), 6 -> 0, root -> 2.5.
  EXPECT_DOUBLE_EQ(clk.minAge[5], 2.5);
  EXPECT_DOUBLE_EQ(clk.minAge[7], 2.5);
  EXPECT_DOUBLE_EQ(clk.minAge[8], 0);
  // Root 4; node 6 at 0 + 0.5 x (4 - 0) = 2; node 8 at 0 + 0.5 x (2.5 - 0).
  const double xs[] = {4, 0.5, 0.5, 0.3};
  EXPECT_EQ(SetBranchLengths(xs), 0);
  EXPECT_DOUBLE_EQ(nodes[7].age, 2.5);
  const std::vector<double> want = {2, 2, 1.25, 1.25, 2.5, 0, 2, 1.5, 1.25};
  std::vector<double> got = Branches();
  for (size_t i = 0; i < want.size(); i++) EXPECT_DOUBLE_EQ(got[i], want[i]) << "node " << i;

  double xb[4][2];
  SetTimeBounds(xb);
  const double bounds[4][2] = {{2.5, 50}, {1e-6, 0.999999}, {1e-6, 0.999999}, {1e-4, 99}};
  for (int k = 0; k < 4; k++) {
    EXPECT_DOUBLE_EQ(xb[k][0], bounds[k][0]) << k;
    EXPECT_DOUBLE_EQ(xb[k][1], bounds[k][1]) << k;
  }
  // With a calibration the class-0 rate is the parameter after the ages.
  int ix = -1;
  EXPECT_DOUBLE_EQ(BranchRate(0, 0, xs, &ix), 0.3);
  EXPECT_EQ(ix, 3);

  // Root age below the calibrated node's: its branch turns negative.
  const double young[] = {2.0, 0.5, 0.5, 0.3};
  EXPECT_EQ(SetBranchLengths(young), -1);
  EXPECT_DOUBLE_EQ(nodes[7].branch, -0.5);
  // Every proportion at its upper bound: tiny interior branches, none negative.
  const double top[] = {4, 0.999999, 0.999999, 0.3};
  EXPECT_EQ(SetBranchLengths(top), 0);
  EXPECT_NEAR(nodes[6].branch, 4e-6, 1e-12);
  EXPECT_GE(nodes[8].branch, 0);
}

TEST_F(Clock, AgesAsParametersRootFirstThenByIndex) {
  FiveTipTree();
  com.clock = 1;
  QuietSetup(x.data());
  clk.agesAsParameters = 1;
  const double ages[] = {4, 2, 3, 1.5};  // nodes 5 (root), 6, 7, 8
  EXPECT_EQ(SetBranchLengths(ages), 0);
  EXPECT_DOUBLE_EQ(nodes[6].branch, 2);
  EXPECT_DOUBLE_EQ(nodes[7].branch, 1);
  EXPECT_DOUBLE_EQ(nodes[8].branch, 1.5);
  EXPECT_DOUBLE_EQ(nodes[4].branch, 3);
}

TEST_F(Clock, NoClockLengthsAndBounds) {
  FourTipTree();
  com.clock = 0;
  SetupClock(x.data());
  const double xs[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  EXPECT_EQ(SetBranchLengths(xs), 0);
  // Branch i ends in the son of table row i.
  for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(nodes[tree.branches[i][1]].branch, xs[i]);
  double xb[6][2];
  SetTimeBounds(xb);
  for (int i = 0; i < 6; i++) {
    EXPECT_DOUBLE_EQ(xb[i][0], tree.branches[i][1] < 4 ? 4e-6 : 1e-8) << i;
    EXPECT_DOUBLE_EQ(xb[i][1], 50);
  }
}

TEST_F(Clock, TreeRootedAtATip) {
  // Tip 1 is the root, above node 4, which holds tips 2 and 3 (1-based).
  // With node 4 calibrated at 0.5: x[0] is the root's age, x[1] the rate.
  MakeTree(3, {{0, 3}, {3, 1}, {3, 2}}, 0);
  com.clock = 1;
  Calibrate(3, 0.5);
  QuietSetup(x.data());
  ASSERT_EQ(com.ntime, 2);
  EXPECT_GE(x[0], 1.2 * 0.5);
  EXPECT_LT(x[0], 2.2 * 0.5);
  const double xs[] = {0.8, 0.02};
  EXPECT_EQ(SetBranchLengths(xs), 0);
  EXPECT_DOUBLE_EQ(nodes[3].branch, 0.3);
  EXPECT_DOUBLE_EQ(nodes[1].branch, 0.5);
  int ix = -1;
  EXPECT_DOUBLE_EQ(BranchRate(0, 0, xs, &ix), 0.02);
  EXPECT_EQ(ix, 1);
  double xb[2][2];
  SetTimeBounds(xb);
  EXPECT_DOUBLE_EQ(xb[0][0], 0.5);
  EXPECT_DOUBLE_EQ(xb[1][0], 1e-4);

  // Uncalibrated: the root's age, then the proportion of node 4.
  MakeTree(3, {{0, 3}, {3, 1}, {3, 2}}, 0);
  QuietSetup(x.data());
  ASSERT_EQ(com.ntime, 2);
  const double ys[] = {0.8, 0.25};
  EXPECT_EQ(SetBranchLengths(ys), 0);
  EXPECT_DOUBLE_EQ(nodes[3].age, 0.2);
  EXPECT_DOUBLE_EQ(nodes[3].branch, 0.6);
}

// ---- tip dates ----

TEST_F(Clock, TipDatesBecomeAgesInTheirUnit) {
  FourTipTree();
  com.clock = 1;
  com.seqname = {"a@1990", "b@2000", "c@2000.0", "d@1995"};
  QuietSetup(x.data());
  EXPECT_DOUBLE_EQ(clk.TipDate, 2000);
  EXPECT_DOUBLE_EQ(clk.TipDateUnit, 50);
  EXPECT_EQ(clk.absoluteTime, 1);
  const double want[] = {0.2, 0, 0, 0.1};
  for (int j = 0; j < 4; j++) EXPECT_DOUBLE_EQ(nodes[j].age, want[j]) << j;
  // minAge: node 5 over tips 0, 1 -> 0.2; node 6 -> 0.1; root -> 0.2.
  EXPECT_DOUBLE_EQ(clk.minAge[4], 0.2);
  EXPECT_DOUBLE_EQ(clk.minAge[6], 0.1);
  // Root age starts at (u + 1.2) x 0.2.
  EXPECT_GE(x[0], 0.24);
  EXPECT_LT(x[0], 0.44);
  EXPECT_EQ(com.ntime, 4);  // root age, 2 proportions, the rate
}

TEST_F(Clock, DecimalYearsOfTheInfluenzaNames) {
  // Four names of the dated influenza alignment h3n2_dated.phy (accession@decimal year):
  // latest 2013.404, earliest 2000.133, unit 5 x 13.271 years.
  FourTipTree();
  com.seqname = {"KF789866@2013.404", "CY001279@2000.133", "CY088128@2003.840",
                 "GQ895004@2009.481"};
  EXPECT_EQ(ReadTipDates(), 1);
  const double unit = 5 * (2013.404 - 2000.133);
  EXPECT_DOUBLE_EQ(clk.TipDate, 2013.404);
  EXPECT_NEAR(clk.TipDateUnit, unit, 1e-9);
  const double want[] = {0, 0.2, (2013.404 - 2003.840) / unit, (2013.404 - 2009.481) / unit};
  for (int j = 0; j < 4; j++) EXPECT_NEAR(nodes[j].age, want[j], 1e-12) << j;
}

TEST_F(Clock, NamesWithoutDatesLeaveTipsAtAgeZero) {
  FourTipTree();
  nodes[2].age = 7;
  EXPECT_EQ(ReadTipDates(), 0);
  EXPECT_DOUBLE_EQ(clk.TipDate, 0);
  EXPECT_DOUBLE_EQ(clk.TipDateUnit, 1);
  EXPECT_DOUBLE_EQ(nodes[2].age, 0);
}

TEST_F(Clock, BadTipDatesStop) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a@1990", "b@2000", "c", "d@1995"},
       "\nError: TipDate model: each sequence must have a date: sequence c has none (give it as "
       "name@date).\n"},
      {{"a@2000", "b@2000", "c@2000", "d@2000"},
       "\nError: All sequences of the same age? Every sequence has the date 2000: tip dating needs "
       "different "
       "dates, or take the dates out of the names.\n"},
      {{"a@-1", "b@2000", "c@2000", "d@1995"},
       "\nError: tip date<0: sequence a@-1 has date -1; sampling dates must be 0 or more.\n"},
      {{"a@1990", "b@2000", "c@May", "d@1995"},
       "\nError: tip date is not a number in sequence name c@May.\n"},
      {{"a@1990", "b@", "c@2000", "d@1995"},
       "\nError: tip date is not a number in sequence name b@.\n"},
      {{"a@1990", "b@nan", "c@2000", "d@1995"},
       "\nError: tip date is not a number in sequence name b@nan.\n"},
  };
  for (const auto& [names, msg] : cases) {
    SCOPED_TRACE(msg);
    FourTipTree();
    com.seqname = names;
    EXPECT_EQ(StopMessage([] { ReadTipDates(); }), msg);
  }
}

// ---- calibrations and labels that stop the run ----

TEST_F(Clock, InconsistentClockSetUpsStop) {
  struct StopCase {
    void (*prepare)();
    const char* msg;
  };
  const StopCase cases[] = {
      {[] { Calibrate(5, 12); },
       "\nError: Change time unit so that fossil dates fall in (0.00001, 10)..\n"},
      {[] {
         Calibrate(7, 1.0);
         Calibrate(8, 2.0);
       },
       "\nError: age in tree is in conflict..\n"},
      {[] { com.clock = 2; }, "\nError: use clock = 1 or add branch rate labels in tree.\n"},
      {[] {
         com.clock = 2;
         nodes[3].label = 40;
       },
       "\nError: branch label in the tree. The branch to tip s4 is labelled #40: branch classes "
       "under clock = 2 "
       "are #0 to #6.\n"},
      {[] {
         com.clock = 2;
         nodes[3].label = -3;
       },
       "\nError: branch label in the tree. The branch to tip s4 is labelled #-3: branch classes "
       "under clock = 2 "
       "are #0 to #6.\n"},
      {[] { com.clock = 5; },
       "\nError: needs fossil calibrations: give at least one node of the master tree an age, as "
       "in (a,b)@0.06.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    ResetSettings();
    clk = ClockRecord();
    noisy = 0;
    FiveTipTree();
    com.clock = 1;
    c.prepare();
    std::string out = StopMessage([] {
      std::vector<double> xs(64);
      SetupClock(xs.data());
    });
    // The local clock prints its label list before the stop.
    EXPECT_EQ(out.substr(out.rfind("\nError:")), c.msg);
  }
}

// ---- branch rates ----

TEST_F(Clock, BranchRateTable) {
  // Five tips, no calibrations: k0 = 9 - 5 = 4. x[i] = 10 + i, so a rate of
  // 10 + p is the parameter at position p.
  FiveTipTree();
  std::vector<double> xs(32);
  for (int i = 0; i < 32; i++) xs[static_cast<size_t>(i)] = 10 + i;
  struct RateCase {
    int clock, absoluteTime, nbtype, ngene, igene, ibrate;
    double rate;
    int ix;
  };
  // ntime = 4 + absoluteTime + (nbtype - 1) [+ (ngene - 1)(nbtype - 1) under clock 3].
  const std::vector<RateCase> cases = {
      {2, 0, 3, 2, 0, 0, 1, -1},         {2, 0, 3, 2, 0, 2, 15, 5},
      {2, 0, 3, 2, 1, 0, 16, -1},         // gene rate x[ntime = 6] times 1
      {2, 0, 3, 2, 1, 1, 16.0 * 14, -1},  // gene rate times class rate x[4]
      {2, 1, 3, 2, 0, 0, 14, 4},         {2, 1, 3, 2, 0, 1, 15, 5},
      {2, 1, 3, 2, 1, 2, 17.0 * 16, -1},  // ntime 7: x[7] x x[4 + 1 + 1]
      {3, 0, 3, 2, 1, 0, 18, 8},          // ntime 8: the gene's class-0 rate x[8]
      {3, 0, 3, 2, 1, 2, 17, 7},          // x[4 + 0 + 1 x 2 + 1]
      {3, 0, 3, 2, 0, 1, 14, 4},         {1, 1, 1, 2, 1, 0, 15, 5},  // ntime 5: gene rate x[5]
      {4, 1, 3, 2, 1, 2, 14, 4},  // every branch the base rate x[k0]
      {4, 0, 3, 1, 0, 2, 1, -1},
  };
  // Gene rates held fixed (fix_rgene): x holds no gene rate, so a later gene
  // runs at rate 1 times the first gene's rates, never at the entry after
  // the times (which is kappa then). Under clock 3 the classes above 0 keep
  // their own rates.
  const std::vector<RateCase> fixedGeneRates = {
      {1, 0, 1, 2, 1, 0, 1, -1}, {1, 1, 1, 2, 1, 0, 14, 4}, {2, 0, 3, 2, 1, 2, 15, 5},
      {2, 1, 3, 2, 1, 0, 14, 4}, {3, 0, 3, 2, 1, 0, 1, -1}, {3, 1, 3, 2, 1, 0, 14, 4},
      {3, 0, 3, 2, 1, 2, 17, 7},
  };
  for (const auto& [table, generates] : {std::pair{&cases, 1}, std::pair{&fixedGeneRates, 0}})
    for (const auto& c : *table) {
      SCOPED_TRACE(testing::Message()
                   << "clock " << c.clock << " abs " << c.absoluteTime << " gene " << c.igene
                   << " class " << c.ibrate << " gene rates " << generates);
      com.nGeneRates = generates ? c.ngene - 1 : 0;
      com.rgene[1] = 1;
      com.clock = c.clock;
      clk.absoluteTime = c.absoluteTime;
      clk.nfossil = 0;
      com.nbtype = c.nbtype;
      com.ngene = c.ngene;
      com.ntime =
          4 + c.absoluteTime + (c.nbtype - 1) + (c.clock == 3 ? (c.ngene - 1) * (c.nbtype - 1) : 0);
      int ix = 99;
      EXPECT_DOUBLE_EQ(BranchRate(c.igene, c.ibrate, xs.data(), &ix), c.rate);
      EXPECT_EQ(ix, c.ix);
      EXPECT_DOUBLE_EQ(BranchRate(c.igene, c.ibrate, xs.data()), c.rate);
    }
}

TEST_F(Clock, BranchRatesWithFixedBranchLengths) {
  // Fixed lengths leave no time parameters: classes run at rate 1, gene rates
  // start the vector.
  FiveTipTree();
  com.clock = 2;
  com.fix_blength = 2;
  com.ngene = 2;
  com.nGeneRates = 1;
  com.nbtype = 3;
  SetupClock(x.data());
  ASSERT_EQ(com.ntime, 0);
  const double xs[] = {1.7, 9, 9, 9, 9, 9, 9, 9};
  int ix = 0;
  EXPECT_DOUBLE_EQ(BranchRate(0, 2, xs, &ix), 1);
  EXPECT_EQ(ix, -1);
  EXPECT_DOUBLE_EQ(BranchRate(1, 2, xs, &ix), 1.7);
  com.clock = 1;
  EXPECT_DOUBLE_EQ(BranchRate(1, 0, xs, &ix), 1.7);
  EXPECT_EQ(ix, 0);
}

// ---- ranges and bounds ----

TEST_F(Clock, TimesInRange) {
  com.ntime = 3;
  const std::pair<std::vector<double>, int> cases[] = {
      {{0.1, 1, 50}, 0},   {{4e-7, 1, 99}, 0}, {{0.1, 3e-7, 1}, -1},
      {{0.1, 1, 100}, -1}, {{-1, 1, 1}, -1},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(TimesInRange(v.data()), want);
}

TEST_F(Clock, ClampToBoundsMovesValuesInside) {
  com.ntime = 2;
  struct ClampCase {
    double lo, up, x, want;
  };
  const ClampCase cases[] = {
      // time parameters: only values outside are moved, to 1.2 x lower or 0.8 x upper
      {4e-6, 50, 0, 4.8e-6},
      {1e-6, 0.999999, 2, 0.8 * 0.999999},
      // other parameters: kept 5% inside, on the inside also for negative bounds
      {1e-5, 999, 0, 1.05e-5},
      {1e-5, 999, 1000, 999 / 1.05},
      {1e-5, 999, 2, 2},
      {-19, 9, -25, -19 / 1.05},
      {-19, 9, 9, 9 / 1.05},
      {-0.2, 0.99, -0.5, -0.2 / 1.05},
      {-0.2, 0.99, 0.3, 0.3},
  };
  const int n = static_cast<int>(std::size(cases));
  std::vector<double> xs;
  double xb[std::size(cases)][2];
  for (int i = 0; i < n; i++) {
    xs.push_back(cases[i].x);
    xb[i][0] = cases[i].lo;
    xb[i][1] = cases[i].up;
  }
  ClampToBounds(n, xs.data(), xb);
  for (int i = 0; i < n; i++) {
    EXPECT_DOUBLE_EQ(xs[static_cast<size_t>(i)], cases[i].want) << i;
    EXPECT_GE(xs[static_cast<size_t>(i)], cases[i].lo) << i;
    EXPECT_LE(xs[static_cast<size_t>(i)], cases[i].up) << i;
  }
}

// ---- printed rates and times ----

std::string Printed(const double* xs, const double* var) {
  FILE* f = tmpfile();
  PrintRatesAndTimes(f, xs, var);
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
  fclose(f);
  return s;
}

const char* const NOTE =
    "(Kernnode: tips keep their index; interior nodes count down from the root, which has the "
    "highest.)\n\n";

TEST_F(Clock, PrintsCalibratedTimesWithStandardErrors) {
  FourTipTree();
  com.clock = 1;
  Calibrate(5, 0.5);
  QuietSetup(x.data());
  // After the fit: ages of the root and node 6, then the rate.
  clk.agesAsParameters = 1;
  const double xs[] = {1.5, 0.25, 0.04};
  SetBranchLengths(xs);
  com.np = 3;
  com.getSE = 1;
  const double var[9] = {0.01, 0, 0, 0, 0.0004, 0, 0, 0, 1e-6};
  std::string want = std::string("\nSubstitution rate is per time unit\n") +
                     "    0.040000 +- 0.001000\n" + "\nNodes and Times\n" + NOTE +
                     "Node   5 (Kernnode   6) Time   1.50000 +- 0.10000\n"
                     "Node   6 (Kernnode   5) Time   0.50000\n"
                     "Node   7 (Kernnode   4) Time   0.25000 +- 0.02000\n";
  EXPECT_EQ(Printed(xs, var), want);

  // Ages that do not match the parameters in their order stop the printing.
  const double swapped[] = {0.25, 1.5, 0.04};
  testing::internal::CaptureStdout();
  FILE* f = tmpfile();
  EXPECT_THROW(PrintRatesAndTimes(f, swapped, var), RunEnd);
  fclose(f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: node order wrong..\n");
}

TEST_F(Clock, PrintsCalendarDatesUnderTipDating) {
  FourTipTree();
  com.clock = 1;
  com.seqname = {"a@1990", "b@2000", "c@2000", "d@1995"};
  QuietSetup(x.data());
  // Unit 50 years: root age 0.4 (1980), node 5 at 0.3 (1985) above its lower
  // bound 0.2, node 6 at 0.2 (1990) above 0.1.
  const double xs[] = {0.4, (0.3 - 0.2) / (0.4 - 0.2), (0.2 - 0.1) / (0.4 - 0.1), 0.5};
  EXPECT_EQ(SetBranchLengths(xs), 0);
  std::string want = std::string("\nSubstitution rate is per time unit\n") + "    0.010000\n" +
                     "\nNodes and Times\n" + NOTE +
                     "Node   1 (Kernnode   0) Time 1990.00 \n"
                     "Node   2 (Kernnode   1) Time 2000.00 \n"
                     "Node   3 (Kernnode   2) Time 2000.00 \n"
                     "Node   4 (Kernnode   3) Time 1995.00 \n"
                     "Node   5 (Kernnode   6) Time 1980.00 \n"
                     "Node   6 (Kernnode   5) Time 1985.00 \n"
                     "Node   7 (Kernnode   4) Time 1990.00 \n";
  EXPECT_EQ(Printed(xs, nullptr), want);
}

}  // namespace
