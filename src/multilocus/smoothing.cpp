/*
 * Fits the branch lengths of each locus without a clock, turns them into node ages shared by the
 * loci and a rate for each branch, and collapses the rates into a few groups as starting values
 * for the joint fit. EstimateBranchesAndRates drives the steps. FitLocusBranches leaves lengths,
 * variances and a mean rate per locus in smooth; SmoothingObjective weighs ages and rates against
 * them; RateGroups writes the group means behind the times in x. Step 1 must be done for every
 * locus before step 2 starts, and the locus stores must be allocated before either.
 */
#include "multilocus/smoothing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/branchlik.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/minbranch.h"
#include "multilocus/dating.h"
#include "multilocus/loci.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/store.h"
#include "util/timer.h"
#include "util/vecmat.h"

// Filled by step 1 and read by step 2. The lengths and variances must stay fixed while the
// smoothing runs, because the terms kept per locus are reused without checking them.
SmoothingRecord smooth;

namespace {

constexpr int MAXNP_AHRS = 36000;  // largest step-2 vector
// The objective adds nu / NU0 for each locus, so a nu of 0.01 adds 10.
constexpr double NU0 = 0.001;      // scale of the penalty on nu

// The files of steps 1 and 2.
struct StepFiles {
  FILE* fBV = nullptr;
  FILE* fRD = nullptr;
  FILE* fS1 = nullptr;  // "in.ClockStep1", when present
  FILE* fS2 = nullptr;  // "in.ClockStep2", when present
};

bool FreeKappa() { return !com.fix_kappa; }
// Both tests also serve as 0 or 1 in position sums: with 6 lengths and both parameters free, kappa
// is x[6], alpha is x[7] and np is 8.
bool FreeAlpha() { return !com.fix_alpha && com.alpha != 0; }

// n values of x from a file of earlier estimates; too few end the run.
void ReadEstimates(FILE* f, const char* name, const std::string& what, double* x, int n) {
  for (int i = 0; i < n; i++) {
    // fscanf accepts "nan" and "inf" as numbers, so these are rejected separately.
    if (fscanf(f, "%lf", &x[i]) != 1 || !std::isfinite(x[i])) {
      FatalError(std::string(name) + ": too few numbers for " + what + " (" + std::to_string(n) +
                 " needed, " + std::to_string(i) + " read)");
    }
  }
}

// Position in the step-2 vector of the first rate of locus l.
int SmoothRateBase(int l) {
  // Valid only while com.ntime has its step-2 value; step 1 uses it for the number of branches.
  // With com.ntime 4 and loci of 3 and 4 sequences, the rates start at 3 and 7.
  int k = com.ntime - 1;
  for (int i = 0; i < l; i++) k += 2 * lociRec.loci[static_cast<size_t>(i)].ns - 2;
  return k;
}

// The nu values are the last nlocus entries. In a vector of 15 entries with two loci they are
// x[13] and x[14].
int SmoothNuPosition(int l, int np) { return np - lociRec.nlocus + l; }

// The rates of the current locus l's nodes (the root's from its sons', by
// their time spans) from the step-2 vector x; the gene tree is current with
// its ages set.
void LocusRates(const double* x, int l, std::vector<double>& r) {
  const int root = tree.root, nn = tree.nnode;
  const double* xr = x + SmoothRateBase(l);
  r.assign(static_cast<size_t>(nn), 0.0);
  // The vector has no entry for the root, so positions after it shift by one: with 7 nodes and
  // root 4, the rate of node 5 is xr[4].
  for (int k = 0, j = 0; k < nn; k++)
    if (k != root) r[static_cast<size_t>(k)] = xr[j++];
  const int s0 = nodes[root].sons[0], s1 = nodes[root].sons[1];
  const double t0 = nodes[root].age - nodes[s0].age, t1 = nodes[root].age - nodes[s1].age;
  // Stops a division by almost zero. In the mean below each son's rate is weighted by the other
  // son's span, so the nearer son counts more: with spans 1 and 3 and rates 2 and 4 the root gets
  // (4 * 1 + 2 * 3) / 4 = 2.5.
  if (t0 + t1 < 1e-7) FatalError("small root branch.  Think about what to do.");
  r[static_cast<size_t>(root)] =
      (r[static_cast<size_t>(s1)] * t0 + r[static_cast<size_t>(s0)] * t1) / (t0 + t1);
}

void SetLocusAges() {
  // Ages reach a gene tree only through this copy, so it has to run after sptree has its new ages
  // and before LocusRates, which uses the time spans.
  for (int i = 0; i < tree.nnode; i++)
    nodes[i].age = sptree.nodes[static_cast<size_t>(nodes[i].ipop)].age;
}

// The second derivative of -lnL in each branch length of the current locus
// at the lengths of x, into d (one per branch of the table), as the
// branch-by-branch fit leaves them for the lengths it ends at: the tree
// rooted at the son end of the branch, the branch routines' derivative at
// its length, and the same stand-in for a length at zero or a curvature
// that says nothing. Lengths read from a file get their variances from the
// same numbers as lengths fitted here.
void BranchSecondDerivatives(double* x, double* d) {
  const int ntime0 = com.ntime, fixblength0 = com.fix_blength;
  // The lengths are put on the tree while com.ntime still counts them. After that com.ntime is 0
  // and the likelihood is called with xsub, which starts at kappa; the old value would shift every
  // position.
  SetBranchLengths(x);
  com.ntime = 0;
  com.fix_blength = 2;
  double* xsub = x + ntime0;
  const bool percat = cond.conPPerCat != 0;
  std::vector<double> work(static_cast<size_t>(BranchWorkDoubles()));
  lnLFunction(xsub, -1);
  const int root0 = tree.root, nnode = tree.nnode;
  const double q = 0.25 / com.ls;
  for (int b = 0; b < tree.nbranch; b++) {
    const int f = tree.branches[b][0], s = tree.branches[b][1];
    const double t = nodes[s].branch;
    conPValid.assign(static_cast<size_t>(nnode), 1);
    MoveRoot(s);
    ConditionalsAllCats(f, xsub);
    HoldBranchScales();
    double v[3];
    (percat ? lfuntdd_SiteClass : lfunBranchDerivs)(t, f, s, xsub, v, work.data());
    d[b] = (t <= 1e-6 || v[2] <= 1e-100) ? (1 - q) * q / com.ls : v[2];
  }
  ReleaseBranchScales();
  // The original root is put back and conPValid is cleared, so that the next evaluation does not
  // reuse vectors computed with the root elsewhere.
  MoveRoot(root0);
  conPValid.assign(static_cast<size_t>(nnode), 0);
  com.ntime = ntime0;
  com.fix_blength = fixblength0;
}

// Steps 1.2 to 1.4 for locus l.
double FitLocusBranches(FILE* fout, StepFiles& sf, int l, double* x, double (*xb)[2],
                        std::vector<double>& space) {
  char timestr[64];
  Locus& L = lociRec.loci[static_cast<size_t>(l)];
  // Loads the locus's kappa and alpha into com, from which SetupLocusBranchFit takes its starting
  // values.
  SwitchToLocus(l, 1, 1);
  fprintf(fout, "\nLocus %d (%d sequences)\n", l + 1, com.ns);
  const int s0 = nodes[tree.root].sons[0], s1 = nodes[tree.root].sons[1];
  SetupLocusBranchFit(x, xb);
  const int np = com.np;
  if (com.ns > 30) fprintf(com.frub, "\n\nLocus %d\n", l + 1);
  // space later holds one second derivative per branch, so it must have at least that many entries
  // even when the lengths come from a file and no minimiser runs.
  GrowOrFail(space, static_cast<size_t>(std::max<long>(MinimiserSpaceDoubles(np), tree.nnode)),
             "oom space");
  double lnL = 0;
  bool d2 = false;
  if (sf.fS1) {
    printf("read MLEs from step 1 from file\n");
    ReadEstimates(sf.fS1, "in.ClockStep1", "locus " + std::to_string(l + 1), x, np);
    BranchSecondDerivatives(x, space.data());
    // Evaluated after the derivatives, which have by then restored com.ntime, so the whole vector
    // x is read again with its lengths.
    lnL = lnLFunction(x, np);
    d2 = true;
  } else {
    minB(com.ns > 30 ? com.frub : nullptr, &lnL, x, &xb[0][0], 1e-8, space.data());
    // A first entry of -1 after the fit means that no second derivatives were left; the variances
    // then fall back on t / ls.
    d2 = space[0] != -1;
  }
  // The record keeps the estimates, and a later SwitchToLocus with setmodel loads them from there.
  if (FreeKappa()) L.kappa = x[com.ntime];
  if (FreeAlpha()) L.alpha = x[com.ntime + FreeKappa()];
  com.kappa = L.kappa;
  com.alpha = L.alpha;
  SetBranchLengths(x);

  // The variance of each length: the inverse of the second derivative of
  // -lnL in it, or, for a length at zero or without a derivative, about
  // that of a count of changes over the sites.
  double* var = smooth.variance.data() + smooth.nodeBase[static_cast<size_t>(l)];
  std::vector<double>& len = smooth.length[static_cast<size_t>(l)];
  len.assign(static_cast<size_t>(tree.nnode), 0.0);
  // With 1000 sites q is 0.00025, and a length at zero gets a variance of about 2.5e-7. A positive
  // value is needed because SmoothingObjective divides by it. A length of 0.1 without a derivative
  // gets 0.0001.
  const double q = 0.25 / com.ls;
  for (int b = 0; b < tree.nbranch; b++) {
    const int k = tree.branches[b][1];
    const double t = nodes[k].branch;
    len[static_cast<size_t>(k)] = t;
    if (t <= 1e-6)
      var[k] = (1 - q) * q / com.ls;
    else if (d2 && space[static_cast<size_t>(b)] > 1e-100)
      var[k] = 1 / space[static_cast<size_t>(b)];
    else
      var[k] = t / com.ls;
  }
  // 3. The two root branches are not separable without a clock.
  const double b0 = len[static_cast<size_t>(s0)], b1 = len[static_cast<size_t>(s1)];
  // The root has no length of its own, so its entry holds the variance for the two root branches
  // together, taken from the longer one. With lengths 0 and 0.06 it comes from the second, and
  // both lengths become 0.03; their sum, which is what the smoothing uses, is unchanged.
  var[tree.root] = b1 > b0 ? var[s1] : var[s0];
  len[static_cast<size_t>(s0)] = len[static_cast<size_t>(s1)] = (b0 + b1) / 2;
  nodes[s0].branch = nodes[s1].branch = (b0 + b1) / 2;

  // 4. The rate from the calibrations, and the records.
  smooth.mr[static_cast<size_t>(l)] = RateFromCalibrations();
  printf("   Locus %d: %d sequences, %d blengths, lnL = %15.6f mr=%.5f%10s\n", l + 1, com.ns,
         np - 1, -lnL, smooth.mr[static_cast<size_t>(l)], ElapsedTime(timestr));
  fprintf(fout, "\nlnL = %.6f\n\n", -lnL);
  PrintBranchList(fout);
  fprintf(fout, "\n");
  for (int i = 0; i < np; i++) fprintf(fout, " %8.5f", x[i]);
  fprintf(fout, "\n");
  for (int b = 0; b < tree.nbranch; b++)
    fprintf(fout, " %8.5f", std::sqrt(var[tree.branches[b][1]]));
  fprintf(fout, "\n\n");
  WriteTreeP(fout, 1, PrBranch);
  fprintf(fout, "\n");
  FlushFile(fout);
  fprintf(sf.fBV, "\n\nLocus %d: %d sequences, %d+1 branches\nlnL = %15.6f\n\n", l + 1, com.ns,
          tree.nbranch - 1, -lnL);
  PrintBranchList(sf.fBV);
  fprintf(sf.fBV, "\n");
  for (int b = 0; b < tree.nbranch; b++)
    fprintf(sf.fBV, " %12.9f", nodes[tree.branches[b][1]].branch);
  fprintf(sf.fBV, "\n");
  for (int b = 0; b < tree.nbranch; b++)
    fprintf(sf.fBV, " %12.9f", std::sqrt(var[tree.branches[b][1]]));
  fprintf(sf.fBV, "\n\n");
  WriteTreeP(sf.fBV, 1, PrBranch);
  fprintf(sf.fBV, "\n");
  FlushFile(sf.fBV);
  // Despite its name, lnL holds the minimised negative value, so the sign is turned here and the
  // caller sums true log likelihoods.
  return -lnL;
}

// Step 2 rate groups of locus l: labels, the listing, "RateDist.txt" and the
// group means into xg (returns their number).
int RateGroups(FILE* fout, FILE* fRD, const double* x, int np, int l, double* xg) {
  Locus& L = lociRec.loci[static_cast<size_t>(l)];
  // No model is set up, as only the tree, ages and names are used here and no likelihood is
  // computed.
  SwitchToLocus(l, 0, 1);
  SetLocusAges();
  std::vector<double> r;
  LocusRates(x, l, r);
  const int root = tree.root, nn = tree.nnode;
  for (int k = 0; k < nn; k++) nodes[k].label = r[static_cast<size_t>(k)];
  // The labels must be complete, the root's included, since a tip that is a son of the root is
  // averaged with it. Only the labels change; the estimates in x stay as they are.
  SmoothTipRates(root);
  const double nu = x[SmoothNuPosition(l, np)];
  const std::vector<double>& len = smooth.length[static_cast<size_t>(l)];

  fprintf(fout, "\nLocus %d (%d sequences)\n\n", l + 1, com.ns);
  fprintf(fout, "nu = %.6g\n", nu);
  fprintf(fout, "\nnode \tage \tlength \trate\n");
  for (int k = 0; k < nn; k++) {
    fprintf(fout, "%02d\t%.3f", k + 1, nodes[k].age);
    if (k != root) fprintf(fout, "\t%.5f\t%.5f", len[static_cast<size_t>(k)], nodes[k].label);
    fprintf(fout, "\n");
  }
  fprintf(fout, "\nRates as labels in tree:\n");
  WriteTreeP(fout, 1, PrLabel);
  fprintf(fout, "\n");
  FlushFile(fout);

  // The root is left out of the range and the groups, since its rate is only a mean of its sons'
  // rates and belongs to no branch.
  double rmin = 1e300, rmax = -1e300;
  for (int k = 0; k < nn; k++) {
    if (k == root) continue;
    if (nodes[k].label < 0 && noisy) printf("node label<0?");
    rmin = std::min(rmin, nodes[k].label);
    rmax = std::max(rmax, nodes[k].label);
  }
  // Writes a lower triangular matrix of absolute rate differences, one row for each node except
  // the root, with the rate itself as the row name.
  fprintf(fRD, "\n%6d\n", nn - 1);
  for (int k = 0; k < nn; k++) {
    if (k == root) continue;
    fprintf(fRD, "R%-10.7f  ", nodes[k].label);
    for (int j = 0; j < k; j++)
      if (j != root) fprintf(fRD, " %9.6f", std::fabs(nodes[k].label - nodes[j].label));
    fprintf(fRD, "\n");
  }
  FlushFile(fRD);

  // On entry nbrate is the number of groups asked for; at the end it becomes the number that hold
  // branches, which can be smaller.
  const int K = L.nbrate;
  std::vector<double> cut(static_cast<size_t>(K)), sum(static_cast<size_t>(K), 0.0);
  std::vector<int> count(static_cast<size_t>(K), 0);
  RateCuts(K, rmin, rmax, cut.data());
  printf("\nLocus %d: nu = %.6f, rate range (%.6f, %.6f)\n", l + 1, nu, rmin, rmax);
  printf("Cutting points:\n");
  for (int g = 0; g < K; g++) printf(" < %.6f, ", cut[static_cast<size_t>(g)]);
  printf("\nThe number of rate groups (0 for no change)? ");
  for (int k = 0; k < nn; k++) {
    if (k == root) continue;
    // The last group takes whatever is not below an earlier cut. The largest rate equals the last
    // cut and fails the strict comparison, so without the limit at K - 1 it would run past the
    // end.
    int g = 0;
    while (g < K - 1 && !(nodes[k].label < cut[static_cast<size_t>(g)])) g++;
    count[static_cast<size_t>(g)]++;
    // The rate has to be added before the label is overwritten, because from the next line on the
    // label is a group number.
    sum[static_cast<size_t>(g)] += nodes[k].label;
    nodes[k].label = g;
  }
  // -1 shows in the written tree that the root has no group. It becomes 0 once the tree is out.
  nodes[root].label = -1;
  fprintf(fout, "\nCollapsing rates into groups\nRate range: (%.6f, %.6f)\n", rmin, rmax);
  for (int g = 0; g < K; g++) {
    const size_t i = static_cast<size_t>(g);
    fprintf(fout, "rate group %d  (%2d): <%9.6f, mean %9.6f\n", g, count[i], cut[i],
            count[i] ? sum[i] / count[i] : -1.0);
  }
  // A group without branches would leave a rate that nothing depends on:
  // the groups that hold branches are numbered anew.
  std::vector<int> renum(static_cast<size_t>(K), -1);
  // With counts 4, 0 and 2, old groups 0 and 2 become 0 and 1, xg receives two means and the
  // function returns 2. Skipping empty groups also avoids a division by zero.
  int ng = 0;
  for (int g = 0; g < K; g++)
    if (count[static_cast<size_t>(g)]) {
      renum[static_cast<size_t>(g)] = ng;
      xg[ng++] = sum[static_cast<size_t>(g)] / count[static_cast<size_t>(g)];
    }
  for (int k = 0; k < nn; k++)
    if (k != root) nodes[k].label = renum[static_cast<size_t>(nodes[k].label)];
  if (ng < K)
    fprintf(fout, "%d empty rate group(s) dropped; the groups are numbered 0 to %d below.\n",
            K - ng, ng - 1);
  fprintf(fout, "\n");
  WriteTreeP(fout, 1, PrLabel);
  fprintf(fout, "\n");
  fprintf(fout, "\n\nRough rates for branch groups at locus %d\n", l + 1);
  nodes[root].label = 0;
  L.nbrate = ng;
  return ng;
}

}  // namespace

// Places the cuts at powers of a between min and max, the last one exactly at max. For K = 3, min
// 0 and max 1, a is 0.5247 and the cuts are 0.2753, 0.5247 and 1. From K = 21 on the formula
// exceeds 1, which would put cuts above max in falling order, so a is set to 0.99.
void RateCuts(int K, double min, double max, double* cut) {
  double a = 0.25 + 0.25 * std::log(static_cast<double>(K));
  if (a > 1) a = 0.99;
  for (int g = 0; g < K; g++) cut[g] = min + (max - min) * std::pow(a, K - 1 - g);
}

void SmoothTipRates(int node) {
  for (int i = 0; i < nodes[node].nson; i++) {
    const int s = nodes[node].sons[i];
    if (nodes[s].nson == 0)
      nodes[s].label = (nodes[s].label + nodes[node].label) / 2;
    else
      SmoothTipRates(s);
  }
}

// Lays out the step-1 vector as branch lengths, then kappa, then alpha, each of the last two only
// if free. It works on the current locus and tree and expects com.clock to be 0 and com.kappa and
// com.alpha to hold starting values.
void SetupLocusBranchFit(double* x, double (*xb)[2]) {
  com.ntime = tree.nbranch;
  SetupClock(x);
  ChooseLnLFunction();
  com.nGeneRates = 0;
  com.nFreqSets = 0;
  com.nrate = FreeKappa();
  com.nalpha = FreeAlpha();
  com.np = com.ntime + FreeKappa() + FreeAlpha();
  int k = com.ntime;
  if (FreeKappa()) x[k++] = com.kappa;
  if (FreeAlpha()) x[k++] = com.alpha;
  NodesToBranches();
  // Each node except the root must own exactly one branch, since lengths and variances are stored
  // by the node at the lower end of the branch.
  if (tree.nnode != tree.nbranch + 1) FatalError("nnode != nbranch + 1?");
  for (int i = 0; i < com.np; i++) {
    xb[i][0] = i < com.ntime ? 1e-4 : 0.001;
    xb[i][1] = 999;
  }
  if (noisy > 3 && com.np < 200) {
    printf("\nInitials (np=%d)\n", com.np);
    for (int j = 0; j < 3; j++) {
      for (int i = 0; i < com.np; i++) printf(" %10.5f", j == 0 ? x[i] : xb[i][j - 1]);
      printf("\n");
    }
  }
}

double RateFromCalibrations() {
  const int ns = com.ns, root = tree.root;
  const int l = lociRec.current;
  const std::vector<double>& len = smooth.length[static_cast<size_t>(l)];
  std::vector<int> cls(static_cast<size_t>(ns));
  double sum = 0;
  int n = 0;
  for (int m = sptree.ns; m < sptree.nnode; m++) {
    if (!sptree.nodes[static_cast<size_t>(m)].calibrated) continue;
    // A calibrated master node is missing from the gene tree when the locus has species below at
    // most one of its sons; such a calibration is skipped.
    int i = -1;
    for (int k = ns; k < tree.nnode; k++)
      if (nodes[k].ipop == m) i = k;
    if (i < 0) {
      printf("this calibration is not in gene tree.\n");
      continue;
    }
    // Each tip climbs towards the root until it meets a son of node i: class 1 or 2 names the
    // side, and 0 means that the tip lies outside the node.
    int n1 = 0, n2 = 0;
    for (int j = 0; j < ns; j++) {
      int c = 0;
      for (int a = j; a != root && c == 0; a = nodes[a].father) {
        if (a == nodes[i].sons[0]) c = 1;
        if (a == nodes[i].sons[1]) c = 2;
      }
      cls[static_cast<size_t>(j)] = c;
      n1 += c == 1;
      n2 += c == 2;
    }
    // The path stops at node i, so the branch above i is not counted.
    auto up = [&](int j) {
      double d = 0;
      for (int a = j; a != i; a = nodes[a].father) d += len[static_cast<size_t>(a)];
      return d;
    };
    double d = 0;
    for (int j = 0; j < ns; j++)
      for (int k = 0; k < ns; k++)
        if (cls[static_cast<size_t>(j)] == 1 && cls[static_cast<size_t>(k)] == 2)
          d += up(j) + up(k);
    // Both counts are at least 1, since each son of an interior node has tips below it. The cast
    // makes the product a double, which cannot overflow as an int could.
    d /= static_cast<double>(n1) * n2;
    const double age = sptree.nodes[static_cast<size_t>(m)].age;
    printf("node age & mr n%-4d %9.5f%9.5f  ", i, age, d);
    if (ns < 100)
      for (int j = 0; j < ns; j++) printf("%d", cls[static_cast<size_t>(j)]);
    printf("\n");
    sum += d / (2 * age);
    n++;
  }
  if (n == 0) {
    printf("need fossils for this locus\n");
    printf("(locus %d: no calibrated node of the master tree is in its gene tree)\n", l + 1);
    EndRun(FAIL_STATUS, "need fossils for this locus");
  }
  return sum / n;
}

// Value minimised in step 2. It converts the times in x into ages, then adds for each locus the
// misfit of its step-1 lengths and the cost of rate changes between father and son. As a side
// effect sptree holds the ages of the latest call.
double SmoothingObjective(double* x, int np) {
  // The previous call left a gene tree current, so the master tree must come back before x is
  // turned into ages. The ages are then saved in sptree, because switching to a locus points nodes
  // elsewhere.
  CopyMasterTree();
  SetBranchLengths(x);
  for (int i = 0; i < tree.nnode; i++) sptree.nodes[static_cast<size_t>(i)].age = nodes[i].age;
  const double tmin = 1e-20 * clk.minAge[static_cast<size_t>(sptree.root)];
  double f = 0;
  std::vector<double> r;
  for (int l = 0; l < lociRec.nlocus; l++) {
    SwitchToLocus(l, 0, 0);
    SetLocusAges();
    LocusRates(x, l, r);
    const double nu = x[SmoothNuPosition(l, np)];
    const double* var = smooth.variance.data() + smooth.nodeBase[static_cast<size_t>(l)];
    const std::vector<double>& len = smooth.length[static_cast<size_t>(l)];
    const int root = tree.root, s0 = nodes[root].sons[0], s1 = nodes[root].sons[1];
    const double t0 = nodes[root].age - nodes[s0].age, t1 = nodes[root].age - nodes[s1].age;
    auto R = [&](int k) { return r[static_cast<size_t>(k)]; };
    // A locus whose ages, rates and nu are those of the last call (a
    // derivative in another locus's rate) keeps its terms.
    std::vector<double>& in = smooth.lastIn[static_cast<size_t>(l)];
    const size_t nn = static_cast<size_t>(tree.nnode);
    // The saved input is the ages, then the rates, then nu: 15 numbers for 7 nodes. It is empty
    // before the first call, so the size test fails and the terms are computed.
    bool same = in.size() == 2 * nn + 1 && in[2 * nn] == nu;
    for (size_t k = 0; same && k < nn; k++) same = in[k] == nodes[k].age && in[nn + k] == r[k];
    if (same) {
      f += smooth.lastF[static_cast<size_t>(l)];
      continue;
    }
    in.resize(2 * nn + 1);
    for (size_t k = 0; k < nn; k++) {
      in[k] = nodes[k].age;
      in[nn + k] = r[k];
    }
    in[2 * nn] = nu;
    double fl = 0;
    for (int k = 0; k < tree.nnode; k++) {
      // Only the sum of the two root branches is known, so they are compared together in the
      // root's term and skipped as single branches.
      if (k == s0 || k == s1) continue;
      double h, g;
      if (k == root) {
        h = t1 * (R(s1) + R(root)) / 2 + t0 * (R(s0) + R(root)) / 2;
        g = len[static_cast<size_t>(s0)] + len[static_cast<size_t>(s1)];
      } else {
        const int fa = nodes[k].father;
        // Expected length is the mean of the rates at both ends times the time span: rates 0.2 and
        // 0.4 over 0.5 give 0.15. The squared difference from the fitted length is divided by
        // twice its variance, so well-determined branches weigh more.
        h = (R(fa) + R(k)) / 2 * (nodes[fa].age - nodes[k].age);
        g = len[static_cast<size_t>(k)];
      }
      const double v = var[k];
      if (v < 1e-20) printf("small variance");
      fl += (h - g) * (h - g) / (2 * v);
    }
    for (int k = 0; k < tree.nnode; k++) {
      if (k == root) continue;
      const int fa = nodes[k].father;
      // A span of zero or less is raised to tmin, as the terms below divide by it and take its
      // logarithm.
      const double rA = R(fa), rk = R(k), t = std::max(nodes[fa].age - nodes[k].age, tmin);
      if (rA < 1e-20 || t < 1e-20 || rk < 1e-20) printf("small r, rA, or t");
      // z is zero when the son's rate is the father's times exp(-nu t / 2). For equal rates, nu
      // 0.1 and t 1, z is 0.05 and its square over 2 nu t is 0.0125.
      const double z = std::log(rk / rA) + nu * t / 2;
      fl += z * z / (2 * nu * t) - std::log(rk) - 0.5 * std::log(2 * M_PI * nu * t);
    }
    fl += std::log(nu) + nu / NU0;
    smooth.lastF[static_cast<size_t>(l)] = fl;
    f += fl;
  }
  return f;
}

// On return x holds the times and then the group means of each locus, nbrate is set for each
// locus, and com.clock is 6 for the joint fit.
void EstimateBranchesAndRates(FILE* fout, double* x, double (*xb)[2], std::vector<double>& space) {
  char timestr[64];
  const int nl = lociRec.nlocus;
  StepFiles sf;
  sf.fBV = OpenFile(ResultName("in.BV").c_str(), "w");
  sf.fRD = OpenFile(ResultName("RateDist.txt").c_str(), "w");
  // When present, this file replaces the fit of every locus. It is read on from locus to locus, so
  // it must hold the vectors in locus order.
  sf.fS1 = OpenFilePlain("in.ClockStep1", "r");
  sf.fS2 = OpenFilePlain("in.ClockStep2", "r");
  noisy = 4;

  // The size of the step-2 vector is known now: a run too large for it stops
  // before step 1 rather than after it. The times are those of the
  // uncalibrated interior nodes of the master tree.
  long ntimes = 0, nrates = 0;
  for (int i = sptree.ns; i < sptree.nnode; i++)
    ntimes += !sptree.nodes[static_cast<size_t>(i)].calibrated;
  for (const Locus& L : lociRec.loci) nrates += 2 * L.ns - 2;
  if (ntimes + nrates + nl > MAXNP_AHRS) FatalError("change NP for ad hoc rate smoothing.");

  // Step 1.
  smooth = SmoothingRecord();
  size_t nnodes = 0;
  for (const Locus& L : lociRec.loci) {
    // Each locus owns a block of variance indexed by node: loci of 3 and 4 sequences start at 0
    // and 5, and the vector has 12 entries.
    smooth.nodeBase.push_back(static_cast<int>(nnodes));
    nnodes += static_cast<size_t>(2 * L.ns - 1);
  }
  AssignOrFail(smooth.variance, nnodes, "oom AHRS");
  std::fill(smooth.variance.begin(), smooth.variance.end(), -1.0);
  smooth.mr.assign(static_cast<size_t>(nl), 0.0);
  smooth.lastIn.assign(static_cast<size_t>(nl), {});
  smooth.lastF.assign(static_cast<size_t>(nl), 0.0);
  smooth.length.resize(static_cast<size_t>(nl));
  printf("\nStep 1: Estimate branch lengths under no clock.\n");
  fprintf(fout, "\n\nStep 1: Estimate branch lengths under no clock.\n");
  // Kept because step 1 overrides both settings; they are put back at the end.
  const int method = run.method, fixblength = com.fix_blength;
  // The gene trees carry no lengths of their own: they are always fitted,
  // branch by branch.
  com.clock = 0;
  run.method = 1;
  com.fix_blength = 0;
  double lnLsum = 0;
  for (int l = 0; l < nl; l++) lnLsum += FitLocusBranches(fout, sf, l, x, xb, space);
  CloseFile(sf.fBV);
  if (nl > 1) fprintf(fout, "\nSum of lnL over loci = %15.6f\n", lnLsum);

  // Step 2.
  printf("\nStep 2: Ad hoc rate smoothing to estimate branch rates.\n");
  fprintf(fout, "\n\nStep 2: Ad hoc rate smoothing to estimate branch rates.\n");
  // Must be set before SetupClock, which now lays out the times of the master tree where step 1
  // had branch lengths.
  com.clock = 1;
  CopyMasterTree();
  SetupClock(x);
  const int nt = com.ntime - 1;
  // Checked again with the number of times that SetupClock gave, since the earlier test relied on
  // a count of uncalibrated nodes.
  if (nt + nrates + nl > MAXNP_AHRS) FatalError("change NP for ad hoc rate smoothing.");
  long ngnodes = 0;
  for (const Locus& L : lociRec.loci) ngnodes += 2 * L.ns - 1;
  const int np = static_cast<int>(nt + nrates + nl);
  std::vector<double> xs(static_cast<size_t>(np)), xbs(static_cast<size_t>(2 * np));
  auto* b = reinterpret_cast<double(*)[2]>(xbs.data());
  std::copy(x, x + nt, xs.begin());
  for (int i = 0; i < np; i++) {
    b[i][0] = i < nt ? 1e-5 : 0.001;
    b[i][1] = i < nt ? 0.99999 : 99;
  }
  // When the root age is not fixed, the first parameter gets bounds on the scale of ages instead
  // of those between 0 and 1. A minimum age of 2 gives 2.0002 to 50, and one of 8 gives 8.0008 to
  // 80.
  if (!nodes[tree.root].fossil) {
    const double m = clk.minAge[static_cast<size_t>(tree.root)];
    b[0][0] = 1.0001 * m;
    b[0][1] = std::max(10 * m, 50.0);
  }
  for (int l = 0; l < nl; l++) {
    const int n = 2 * lociRec.loci[static_cast<size_t>(l)].ns - 2;
    // Each rate starts between 0.8 and 1.2 times the mean rate of its locus, so branches do not
    // all begin equal.
    for (int j = 0; j < n; j++)
      xs[static_cast<size_t>(SmoothRateBase(l)) + j] =
          (0.8 + 0.4 * RandomUniform()) * smooth.mr[static_cast<size_t>(l)];
    xs[static_cast<size_t>(SmoothNuPosition(l, np))] = 0.001 + 0.1 * RandomUniform();
  }
  // A start can lie outside its bounds, for example when a very small mean rate gives values below
  // 0.001.
  ClampToBounds(np, xs.data(), b);
  if (noisy > 3) {
    for (int i = 0; i < np; i++) {
      printf(" %10.5f", xs[static_cast<size_t>(i)]);
      if (i == nt - 1) printf("\n");
    }
    printf("\n");
    if (np < 200)
      for (int j = 0; j < 2; j++) {
        for (int i = 0; i < np; i++) printf(" %10.5f", b[i][j]);
        printf("\n");
      }
  }
  printf("  %d times, %ld rates, %d parameters, ", nt, ngnodes, np);
  noisy = 3;
  double f = SmoothingObjective(xs.data(), np);
  printf("\nf0 = %12.6f\n", f);
  if (sf.fS2) {
    printf("read MLEs from step 2 from file");
    ReadEstimates(sf.fS2, "in.ClockStep2", "step 2", xs.data(), np);
    MatPrint(stdout, xs.data(), 1, np);
  } else {
    GrowOrFail(space, static_cast<size_t>(MinimiserSpaceDoubles(np)), "oom space");
    // A failure to converge does not end the run: after a key press the point reached is used.
    if (ming2(com.frub, &f, SmoothingObjective, xs.data(), xbs.data(), space.data(), 1e-9, np) ==
        -1) {
      printf(
          "\nad hoc rate smoothing iteration may not have converged.\nEnter to continue; Ctrl-C to "
          "break.");
      WaitForKey();
    }
  }
  // The ages of the point found (the minimiser's last call may be elsewhere).
  f = SmoothingObjective(xs.data(), np);
  printf("\nf  = %12.6f at the estimates of step 2\n", f);
  // The variances are not needed after this last evaluation, and SmoothingObjective must not be
  // called again without them. The lengths stay, as RateGroups prints them.
  smooth.variance.clear();

  fprintf(fout, "\nEstimated divergence times from ad hoc rate smoothing\n\n");
  CopyMasterTree();
  // Scales only the current tree for output, with ages multiplied by 100 in the print as well; the
  // ages in sptree are untouched.
  for (int i = 0; i < tree.nnode; i++) nodes[i].branch *= 100;
  for (int i = com.ns; i < tree.nnode; i++)
    fprintf(fout, "Node %2d   Time %9.5f\n", i + 1, nodes[i].age * 100);
  fprintf(fout, "\n");
  WriteTreeP(fout, 1, PrBranch);
  fprintf(fout, "\n");
  fprintf(fout, "\nEstimated rates from ad hoc rate smoothing\n");

  // The rate groups; their means follow the times in x.
  int k = nt;
  // Means are packed without gaps: with 3 times and loci that keep 2 and 3 groups, k ends at 8.
  // The times are copied in front from xs, which the group step only reads.
  for (int l = 0; l < nl; l++) k += RateGroups(fout, sf.fRD, xs.data(), np, l, x + k);
  std::copy(xs.begin(), xs.begin() + nt, x);
  printf("\n\n%d times, %d timerates from AHRS:\n", nt, k);
  fprintf(fout, "\n\n%d times, %d timerates from AHRS\n", nt, k);
  for (int i = 0; i < k; i++) {
    printf("%12.6f", x[i]);
    fprintf(fout, "%12.6f", x[i]);
    if (i == nt - 1) {
      printf("\n");
      fprintf(fout, "\n");
    }
  }
  printf("\n");
  fprintf(fout, "\n");
  // Moves each starting value by up to 10 percent either way, after the unchanged values have been
  // written out.
  for (int i = 0; i < k; i++) x[i] *= 0.9 + 0.2 * RandomUniform();

  run.method = method;
  com.fix_blength = fixblength;
  com.clock = 6;
  CloseFile(sf.fRD);
  CloseFile(sf.fS1);
  CloseFile(sf.fS2);
  FlushFile(fout);
  printf(" %10s\n", ElapsedTime(timestr));
}
