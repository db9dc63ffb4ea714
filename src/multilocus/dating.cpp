#include "multilocus/dating.h"

#include <cmath>
#include <vector>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "multilocus/loci.h"
#include "multilocus/smoothing.h"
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

namespace {

bool FreeKappa() { return !com.fix_kappa && com.model != JC69 && com.model != F81; }
bool FreeAlpha() { return !com.fix_alpha && com.alpha != 0; }

int TimeCount() { return com.ntime - 1; }

int RateCount() {
  int n = 0;
  for (const Locus& L : lociRec.loci) n += L.nbrate;
  return n;
}

// Step 1 of the analysis: the calibrated nodes, whose ages stay fixed. The
// bounds were checked against the ages when the tree was read.
void PrintCalibrations() {
  for (int i = sptree.ns; i < sptree.nnode; i++) {
    MasterNode& m = sptree.nodes[static_cast<size_t>(i)];
    m.bounds[0] = m.bounds[1] = -1;
    if (m.calibrated) printf("node %2d age fixed at %.3f\n", i, m.age);
  }
}

// The per-locus kappa and alpha: the control file's list where it gives one,
// else the control file's value.
void InitialLocusParameters() {
  for (int l = 0; l < lociRec.nlocus; l++) {
    Locus& L = lociRec.loci[static_cast<size_t>(l)];
    const size_t k = static_cast<size_t>(l);
    L.kappa = k < com.kappaLoci.size() ? com.kappaLoci[k] : com.kappa;
    L.alpha = k < com.alphaLoci.size() ? com.alphaLoci[k] : com.alpha;
    L.omega = com.omega;
  }
}

void StepBounds(int np, double (*xb)[2]) {
  std::vector<double> tb(static_cast<size_t>(2 * (com.ntime + 1)));
  auto* t = reinterpret_cast<double(*)[2]>(tb.data());
  SetTimeBounds(t);
  for (int i = 0; i < TimeCount(); i++) {
    xb[i][0] = t[i][0];
    xb[i][1] = t[i][1];
  }
  for (int i = TimeCount(); i < np; i++) {
    xb[i][0] = 1e-5;
    xb[i][1] = 999;
  }
  for (int l = 0; l < lociRec.nlocus; l++)
    if (AlphaPosition(l) >= 0) xb[AlphaPosition(l)][0] = 0.005;
}

// Step 6: the time parameters become the ages of the uncalibrated interior
// nodes (the root first, then the others by index).
void SwitchToAges(double* x) {
  CopyMasterTree();
  SetBranchLengths(x);
  int k = 0;
  if (!nodes[tree.root].fossil) x[k++] = nodes[tree.root].age;
  for (int i = com.ns; i < tree.nnode; i++)
    if (i != tree.root && !nodes[i].fossil) x[k++] = nodes[i].age;
  clk.agesAsParameters = 1;
}

// Step 11: the rates, kappas and alphas of the loci.
void PrintLocusRates(FILE* fout, const double* x, const std::vector<double>& var, int np) {
  auto se = [&](int k) {
    const double v = var[static_cast<size_t>(k) * np + k];
    return v > 0 ? std::sqrt(v) : -1.0;
  };
  fprintf(fout, "\nSubstititon rates for genes (per time unit)\n");
  for (int l = 0; l < lociRec.nlocus; l++) {
    fprintf(fout, "   Gene %2d: ", l + 1);
    for (int j = 0; j < lociRec.loci[static_cast<size_t>(l)].nbrate; j++) {
      const int k = RatePosition(l) + j;
      fprintf(fout, "%10.5f", x[k]);
      if (com.getSE) fprintf(fout, " +- %.5f", se(k));
      if (com.clock == 6) fprintf(fout, " ");
    }
    fprintf(fout, "\n");
  }
  auto row = [&](const char* title, int (*pos)(int)) {
    fprintf(fout, "%s", title);
    for (int l = 0; l < lociRec.nlocus; l++) {
      fprintf(fout, "%10.5f", x[pos(l)]);
      if (com.getSE) fprintf(fout, " +- %.5f", se(pos(l)));
    }
    fprintf(fout, "\n");
  };
  if (FreeKappa()) row("\nkappa for genes\n", KappaPosition);
  if (FreeAlpha()) row("\nalpha for genes\n", AlphaPosition);
  fprintf(fout, "\n");
}

}  // namespace

int RatePosition(int l) {
  int k = TimeCount();
  for (int i = 0; i < l; i++) k += lociRec.loci[static_cast<size_t>(i)].nbrate;
  return k;
}

int KappaPosition(int l) { return FreeKappa() ? TimeCount() + RateCount() + l : -1; }

int AlphaPosition(int l) {
  return FreeAlpha() ? TimeCount() + RateCount() + (FreeKappa() ? lociRec.nlocus : 0) + l : -1;
}

void SetupTimesAndRates(double* x) {
  if (com.clock == 5) SetupClock(x);
  ChooseLnLFunction();
  const int nl = lociRec.nlocus;
  com.np = TimeCount() + RateCount() + nl * (FreeKappa() + FreeAlpha());
  if (com.clock == 5) {
    for (int i = TimeCount(); i < com.np; i++) x[i] = RandomUniform() + 0.2;
    return;
  }
  for (int l = 0; l < nl; l++) {
    const Locus& L = lociRec.loci[static_cast<size_t>(l)];
    if (FreeKappa()) x[KappaPosition(l)] = L.kappa;
    if (FreeAlpha()) x[AlphaPosition(l)] = L.alpha;
  }
}

double MultiLocusNegLogL(double* x, int np) {
  const int nl = lociRec.nlocus;
  for (int l = 0; l < nl; l++) {
    Locus& L = lociRec.loci[static_cast<size_t>(l)];
    if (FreeKappa()) L.kappa = x[KappaPosition(l)];
    if (FreeAlpha()) L.alpha = x[AlphaPosition(l)];
  }
  CopyMasterTree();
  SetBranchLengths(x);
  for (int i = 0; i < tree.nnode; i++) sptree.nodes[static_cast<size_t>(i)].age = nodes[i].age;

  double lnL = 0;
  for (int l = 0; l < nl; l++) {
    // The tip names play no part in the likelihood.
    SwitchToLocus(l, 1, 0);
    const double* rate = x + RatePosition(l);
    for (int i = 0; i < tree.nnode; i++)
      nodes[i].age = sptree.nodes[static_cast<size_t>(nodes[i].ipop)].age;
    Locus& L = lociRec.loci[static_cast<size_t>(l)];
    bool same = L.lastBranch.size() == static_cast<size_t>(tree.nnode) && L.lastKappa == L.kappa &&
                L.lastAlpha == L.alpha;
    for (int i = 0; i < tree.nnode; i++) {
      if (i == tree.root) continue;
      Node& a = nodes[i];
      a.branch = (nodes[a.father].age - a.age) * rate[static_cast<int>(a.label)];
      if (a.branch < -1e-4) printf("b<0");
      same = same && L.lastBranch[static_cast<size_t>(i)] == a.branch;
    }
    if (!same) {
      L.lastLnL = lnLFunction(x, np);
      L.lastBranch.resize(static_cast<size_t>(tree.nnode));
      for (int i = 0; i < tree.nnode; i++) L.lastBranch[static_cast<size_t>(i)] = nodes[i].branch;
      L.lastKappa = L.kappa;
      L.lastAlpha = L.alpha;
    }
    lnL += L.lastLnL;
  }
  return lnL;
}

int MultiLocusDating(FILE* fout) {
  char timestr[64];
  ReadMasterTreeAndLoci(fout);
  // The ages are always estimated: lengths in the master tree are ignored,
  // whatever fix_blength says.
  com.fix_blength = 0;
  com.nbtype = 1;
  PrintCalibrations();
  InitialLocusParameters();

  // 2. The stores of every locus.
  AllocateLocusStores();
  const int nl = lociRec.nlocus;
  const int npmax = sptree.ns + 3 * nl + 2 * nl * (2 * sptree.ns + 1);
  std::vector<double> x, xb, space;
  AssignOrFail(x, static_cast<size_t>(npmax), "oom space");
  AssignOrFail(xb, static_cast<size_t>(2 * npmax), "oom space");
  auto* bounds = reinterpret_cast<double(*)[2]>(xb.data());

  // 3. Rates: groups from the smoothing, or one per locus.
  if (com.clock == 6) {
    for (Locus& L : lociRec.loci) L.nbrate = 4;
    EstimateBranchesAndRates(fout, x.data(), bounds, space);
    printf("\nStep 3: ML estimation of times and rates.");
    fprintf(fout, "\n\nStep 3: ML estimation of times and rates.\n");
  } else {
    for (Locus& L : lociRec.loci) {
      L.nbrate = 1;
      for (Node& a : L.nodes) a.label = 0;
    }
  }
  for (const Locus& L : lociRec.loci)
    if (L.nbrate > 20) FatalError("too many rate classes?  Change source.");

  // 4. Step 3: the start.
  noisy = 3;
  CopyMasterTree();
  SetupTimesAndRates(x.data());
  const int np = com.np;
  StepBounds(np, bounds);
  ClampToBounds(np, x.data(), bounds);
  AssignOrFail(space, static_cast<size_t>(MinimiserSpaceDoubles(np)), "oom space");
  double lnL = MultiLocusNegLogL(x.data(), np);
  printf("\nntime & nrate & np:%6d%6d%6d\n", TimeCount(), RateCount(), np);
  MatPrint(stdout, x.data(), 1, np);
  printf("\nlnL0 = %12.6f\n", -lnL);

  // 5. The fit. A run that ends far from the start is repeated from its end,
  // so that a stop on a poor search direction does not pass for the optimum.
  for (int round = 0; round < 4; round++) {
    const double before = lnL;
    ming2(com.frub, &lnL, MultiLocusNegLogL, x.data(), xb.data(), space.data(), 1e-7, np);
    if (before - lnL < 1e-5) break;
  }
  printf("Out...\nlnL  = %12.6f\n", -lnL);

  // 6, 7. Ages as parameters and their covariance.
  SwitchToAges(x.data());
  std::vector<double> var;
  if (com.getSE) {
    if (np > 100) printf("Calculating SE's");
    AssignOrFail(var, static_cast<size_t>(np) * np, "oom space");
    std::vector<double> g(static_cast<size_t>(np)), hs(static_cast<size_t>(2 * np));
    std::vector<int> ipiv(static_cast<size_t>(np));
    const double f0 = MultiLocusNegLogL(x.data(), np);
    NumericalHessian(np, x.data(), f0, g.data(), var.data(), MultiLocusNegLogL, hs.data());
    MatInverse(var.data(), np, np, ipiv.data());
  }

  // 8. The tree and the estimates.
  CopyMasterTree();
  SetBranchLengths(x.data());
  NodesToBranches();
  fprintf(fout, "\n\nTree:  ");
  WriteTreeP(fout, 0, 0);
  fprintf(fout, "\nlnL(ntime:%3d  np:%3d):%14.6f\n", TimeCount(), np, -lnL);
  PrintBranchList(fout);
  fprintf(fout, "\n");
  for (int i = 0; i < np; i++) fprintf(fout, " %9.5f", x[static_cast<size_t>(i)]);
  fprintf(fout, "\n");
  FlushFile(fout);
  if (com.getSE) {
    fprintf(fout, "SEs for parameters:\n");
    for (int i = 0; i < np; i++) {
      const double v = var[static_cast<size_t>(i) * np + i];
      fprintf(fout, " %9.5f", v > 0 ? std::sqrt(v) : -1.0);
    }
    fprintf(fout, "\n");
    if (com.getSE == 2) MatPrintWidth(fout, var.data(), np, np, 15, 10);
  }

  // 9. Trees for the viewer, lengths in hundredths of the time unit.
  fprintf(fout, "\nTree with node ages for TreeView\n");
  for (int i = 0; i < tree.nnode; i++) nodes[i].branch *= 100;
  fprintf(fout, "\n");
  WriteTreeP(fout, 1, PrBranch);
  fprintf(fout, "\n\n");
  WriteTreeP(fout, 1, PrNodeNum);
  fprintf(fout, "\n\n");
  WriteTreeP(fout, 1, PrAge | PrLabel);
  fprintf(fout, "\n\n");
  WriteTreeP(fout, 1, 0);
  fprintf(fout, "\n");

  // 10, 11. Times and the rates of the loci.
  com.np = np;
  PrintRatesAndTimes(fout, x.data(), var.empty() ? nullptr : var.data());
  if (var.empty()) var.assign(static_cast<size_t>(np) * np, 0.0);
  PrintLocusRates(fout, x.data(), var, np);
  FlushFile(fout);

  ReleaseLocusStores();
  printf("\nTime used: %s\n", ElapsedTime(timestr));
  return 0;
}
