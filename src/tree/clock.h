// Node ages, tip dates and branch rates under the clock models.
//
// Under a clock (com.clock 1..4) the first com.ntime entries of the parameter
// vector x are the time parameters:
//   x[0]            root age (absent when the root is calibrated);
//   then            one proportion per other uncalibrated interior node, in
//                   preorder from the root (sons in `sons` order);
//   x[k0] ...       branch-class rates, k0 = nnode - ns - nfossil, plus one
//                   when the root is a tip (its age is then the extra entry
//                   x[0]): nbtype of them with absoluteTime, else nbtype - 1
//                   (class 0 has rate 1); under clock 3 (ngene - 1)(nbtype - 1)
//                   more, gene by gene.
// With agesAsParameters set, x[0 .. nnode-ns-nfossil-1] are instead the ages
// of the uncalibrated interior nodes, the root first, then the others in
// increasing index. Without a clock x[i] is the length of branch i.
// Gene rates, when estimated, follow at x[ntime ...].
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// The clock quantities of the current tree.
// Written by SetupClock (all fields but agesAsParameters, for every tree) and
// ReadTipDates; agesAsParameters is cleared by the tree evaluation at the
// start of every tree and set after its fit, and set by the reading of
// initial values given directly. Read by the likelihood code, the parameter
// set-up, the output of results and the multi-locus analysis.
struct ClockRecord {
  int nfossil = 0;             // interior nodes with a fixed (calibrated) age
  double TipDate = 0;          // most recent sampling date, 0 without tip dates
  double TipDateUnit = 1;      // time unit: 5 x (latest - earliest date)
  int absoluteTime = 0;        // ages on an absolute scale; all class rates free
  std::vector<double> minAge;  // per node: oldest fixed age below it (absoluteTime)
  int agesAsParameters = 0;    // time parameters are the node ages themselves
};
extern ClockRecord clk;

// Trees without a clock and with fewer branches than this start from
// least-squares branch lengths fitted to the pairwise distances, trees of
// more branches from the changes of a parsimony reconstruction on each
// branch (ParsimonyLengths); a tree of exactly this many keeps its random
// lengths.
constexpr int LS_START_BRANCHES = 200;

// A node of the current tree as messages name it: "tip a", or "node 8 (the
// ancestor of a and c)" with its number from 1 and two tips of its clade
// (without the number, "the ancestor of a and c", while a tree is read).
std::string NodeLabel(int i, bool numbered = true);

// Per-tree set-up: com.nbtype, the clock record and com.ntime; writes the
// initial values of x[0 .. ntime-1].
void SetupClock(double* x);

// Ends the run when a clock (1 to 4) is to be fitted on tree itree (0-based)
// of the tree file and its root has three or more sons: an unrooted tree
// gives the clock no root to date from.
void CheckClockRoot(int itree);

// Reads sampling dates from the sequence names ("name@date") into the tips'
// ages and rescales tips and calibrated nodes to ages in TipDateUnit.
// Returns 1 when tip dates were found and applied, else 0.
int ReadTipDates();

// Fills clk.minAge for the subtree of inode (uncalibrated nodes get the
// oldest age below them) and checks the calibrations against it.
void SetMinAges(int inode);

// Sets the ages of the interior nodes below inode from proportions; x points
// at the proportion of the first uncalibrated interior descendant in preorder.
void ProportionsToAges(int inode, const double* x);

// Installs the time parameters into the nodes: `branch` of every node but the
// root (and, under a clock, the interior nodes' ages). Returns 0, or -1 when
// some branch length came out below -1e-5 (the lengths stay set).
int SetBranchLengths(const double* x);

// Lower and upper bounds of the ntime time parameters: xb[i][0], xb[i][1].
void SetTimeBounds(double (*xb)[2]);

// Rate of branch class ibrate in gene igene. ix, when given, receives the
// position of that rate in x, or -1 when it is not a single parameter.
double BranchRate(int igene, int ibrate, const double* x, int* ix = nullptr);

// The nodes in the order their ages take in x when agesAsParameters is set:
// the root first (unless calibrated), then the other uncalibrated interior
// nodes by index.
std::vector<int> AgeParameterOrder();

// Prints the class rates and the node times to fout. var is the com.np x
// com.np covariance matrix of the parameters (by rows), used when standard
// errors are requested (com.getSE); it may be null otherwise. A node whose
// variance is -1 (estimate on a bound) or -2 (likelihood flat in it) gets the
// mark "*" or "**" in place of its SE.
void PrintRatesAndTimes(FILE* fout, const double* x, const double* var);

// 0 when every x[0 .. ntime-1] lies in [4e-7, 99], else -1.
int TimesInRange(const double* x);

// Moves the n initial values of x inside their bounds xb before a fit.
void ClampToBounds(int n, double* x, const double (*xb)[2]);
