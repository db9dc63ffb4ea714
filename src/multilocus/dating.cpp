#include "multilocus/dating.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/summary.h"
#include "multilocus/loci.h"
#include "multilocus/smoothing.h"
#include "numerics/linalg.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/store.h"
#include "util/text.h"
#include "util/timer.h"
#include "util/vecmat.h"

namespace {

// The smallest eigenvalue of the unit-diagonal matrix of second derivatives
// that counts as a rise of the likelihood.
constexpr double kFlatEigen = 1e-4;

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

// Standard errors. The fit ends with some estimates on a bound (an age equal
// to its father's, or down at the oldest calibration below it; a rate at its
// limit) and, under rate groups, sometimes in a direction the likelihood is
// flat in (a branch at the root whose group holds no other branch can trade
// its rate for the root age). Neither has a standard error: the matrix of
// second derivatives is taken over the other parameters only, in the ages,
// with every age on a bound tied to its father (or its lower limit) as the
// fit left it, and parameters along flat directions are taken out of it.
enum : char { SE_OK = 0, SE_BOUND = 1, SE_FLAT = 2 };

const char* SeMarker(char st) { return st == SE_BOUND ? "*" : "**"; }

void PrintSeNotes(FILE* fout, const std::vector<char>& state) {
  bool bound = false, flat = false;
  for (char st : state) {
    bound = bound || st == SE_BOUND;
    flat = flat || st == SE_FLAT;
  }
  if (bound)
    fprintf(fout,
            "*  SE not available: the estimate lies on a bound (an age at its father's "
            "or at the calibration below it, or a parameter at its limit).\n");
  if (flat)
    fprintf(fout,
            "** SE not available: the likelihood is flat along this parameter "
            "(the data do not determine it).\n");
}

// The objective on the face of the bounds the estimates lie on: y holds the
// parameters that are not on a bound, in the ages; the ages on a bound follow
// their fathers.
struct SeFace {
  int np = 0;
  std::vector<double> ages, work;  // all parameters, ages as parameters
  std::vector<int> free;           // positions of y in ages
  std::vector<int> tied;           // nodes whose age lies on a bound, fathers first
  std::vector<double> tiedRatio;   // their proportion between lower limit and father
  std::vector<int> agePos;         // position of each master node's age, or -1
} face;

double LowerAgeLimit(int i) { return clk.absoluteTime ? clk.minAge[static_cast<size_t>(i)] : 0.0; }

double FaceNegLogL(double* y, int n) {
  std::vector<double>& a = face.work;
  a = face.ages;
  for (int k = 0; k < n; k++) a[static_cast<size_t>(face.free[static_cast<size_t>(k)])] = y[k];
  for (size_t t = 0; t < face.tied.size(); t++) {
    const int s = face.tied[t], f = sptree.nodes[static_cast<size_t>(s)].father;
    if (f < 0) continue;  // the root at a limit stays there
    const int pf = face.agePos[static_cast<size_t>(f)];
    const double af =
        pf >= 0 ? a[static_cast<size_t>(pf)] : sptree.nodes[static_cast<size_t>(f)].age;
    const double lo = LowerAgeLimit(s);
    a[static_cast<size_t>(face.agePos[static_cast<size_t>(s)])] =
        lo + face.tiedRatio[t] * (af - lo);
  }
  return MultiLocusNegLogL(a.data(), face.np);
}

// var (np x np, ages as parameters) and the state of every parameter; x, in
// the time parameters of the fit on entry, holds the ages on return.
void StandardErrors(double* x, const double (*xb)[2], int np, std::vector<double>& var,
                    std::vector<char>& state) {
  state.assign(static_cast<size_t>(np), SE_OK);
  auto step = [](double v) { return 10 * Small_Diff * (std::fabs(v) + 1); };
  // Parameters other than times: the same in both forms.
  for (int i = TimeCount(); i < np; i++) {
    const double h = 2.5 * step(x[i]);
    if (x[i] - xb[i][0] <= h || xb[i][1] - x[i] <= h) state[static_cast<size_t>(i)] = SE_BOUND;
  }
  SwitchToAges(x);
  face.np = np;
  face.ages.assign(x, x + np);
  face.agePos.assign(static_cast<size_t>(sptree.nnode), -1);
  {
    int k = 0;
    if (!nodes[tree.root].fossil) face.agePos[static_cast<size_t>(tree.root)] = k++;
    for (int i = com.ns; i < tree.nnode; i++)
      if (i != tree.root && !nodes[i].fossil) face.agePos[static_cast<size_t>(i)] = k++;
  }
  // Times: an age within a few derivative steps of its father's or of its
  // lower limit is on a bound (so is the root at its limits).
  face.tied.clear();
  face.tiedRatio.clear();
  std::vector<int> stack{tree.root};
  while (!stack.empty()) {
    const int s = stack.back();
    stack.pop_back();
    for (int j = nodes[s].nson - 1; j >= 0; j--)
      if (nodes[nodes[s].sons[j]].nson) stack.push_back(nodes[s].sons[j]);
    const int p = face.agePos[static_cast<size_t>(s)];
    if (p < 0) continue;
    const double a = nodes[s].age, lo = LowerAgeLimit(s), h = 4 * step(a);
    double hi = xb[0][1];
    if (s != tree.root)
      hi = nodes[nodes[s].father].age;
    else if (a - xb[0][0] <= h)
      hi = a;  // the root down at its limit
    if (a - lo > h && hi - a > h) continue;
    state[static_cast<size_t>(p)] = SE_BOUND;
    face.tied.push_back(s);
    face.tiedRatio.push_back(s == tree.root || hi - lo <= 0 ? 0 : (a - lo) / (hi - lo));
  }
  // A son tied to its father with the likelihood level as it moves off the
  // bound (a rise in the square of the step, not in the step) sits on a ridge
  // that the father's age runs along: the data do not determine the father.
  {
    const double f0 = MultiLocusNegLogL(face.ages.data(), np);
    std::vector<double> a = face.ages;
    for (size_t t = 0; t < face.tied.size(); t++) {
      const int s = face.tied[t], f = sptree.nodes[static_cast<size_t>(s)].father;
      const int pf = f < 0 ? -1 : face.agePos[static_cast<size_t>(f)];
      // Only a son the fit pushed onto the bound: one merely close to it sits
      // at an optimum of its own, where the slope is zero anyway.
      if (pf < 0 || face.tiedRatio[t] < 1 - 1e-5) continue;
      const size_t ps = static_cast<size_t>(face.agePos[static_cast<size_t>(s)]);
      const double d = 1e-3 * (a[ps] - LowerAgeLimit(s));
      a[ps] = face.ages[ps] - d;
      const double f1 = MultiLocusNegLogL(a.data(), np) - f0;
      a[ps] = face.ages[ps] - 2 * d;
      const double f2 = MultiLocusNegLogL(a.data(), np) - f0;
      a[ps] = face.ages[ps];
      if (f1 > 0 && f2 > 3 * f1) state[static_cast<size_t>(pf)] = SE_FLAT;
    }
  }
  face.free.clear();
  for (int i = 0; i < np; i++)
    if (state[static_cast<size_t>(i)] == SE_OK) face.free.push_back(i);

  var.assign(static_cast<size_t>(np) * np, 0.0);
  const int n = static_cast<int>(face.free.size());
  if (n > 0) {
    const size_t un = static_cast<size_t>(n);
    std::vector<double> y(un), g(un), H(un * un), hs(2 * un);
    for (size_t k = 0; k < un; k++) y[k] = face.ages[static_cast<size_t>(face.free[k])];
    const double f0 = FaceNegLogL(y.data(), n);
    NumericalHessian(n, y.data(), f0, g.data(), H.data(), FaceNegLogL, hs.data());

    // Flat directions: the matrix scaled to a unit diagonal has eigenvalues
    // between 0 and n; one near 0 is a direction the likelihood does not
    // rise in, and the parameters that carry it are taken out.
    std::vector<int> keep(un);
    for (size_t k = 0; k < un; k++) keep[k] = static_cast<int>(k);
    std::vector<double> A, S, d, sc;
    while (!keep.empty()) {
      const size_t m = keep.size();
      auto Hk = [&](size_t i, size_t j) {
        return H[static_cast<size_t>(keep[i]) * un + static_cast<size_t>(keep[j])];
      };
      size_t bad = m;
      for (size_t i = 0; i < m && bad == m; i++)
        if (!(Hk(i, i) > 0)) bad = i;
      if (bad < m) {
        state[static_cast<size_t>(face.free[static_cast<size_t>(keep[bad])])] = SE_FLAT;
        keep.erase(keep.begin() + static_cast<long>(bad));
        continue;
      }
      A.resize(m * m);
      for (size_t i = 0; i < m; i++)
        for (size_t j = 0; j < m; j++) A[i * m + j] = Hk(i, j);
      UnitDiagonalEigen(A.data(), static_cast<int>(m), sc, d, S);
      if (d[m - 1] > kFlatEigen) {
        for (size_t i = 0; i < m; i++)
          for (size_t j = 0; j < m; j++) {
            double v = 0;
            for (size_t c = 0; c < m; c++) v += S[i * m + c] * S[j * m + c] / d[c];
            const size_t pi = static_cast<size_t>(face.free[static_cast<size_t>(keep[i])]);
            const size_t pj = static_cast<size_t>(face.free[static_cast<size_t>(keep[j])]);
            var[pi * static_cast<size_t>(np) + pj] = v * sc[i] * sc[j];
          }
        break;
      }
      double zmax = 0;
      for (size_t i = 0; i < m; i++) zmax = std::max(zmax, std::fabs(S[i * m + m - 1]));
      std::vector<int> rest;
      for (size_t i = 0; i < m; i++) {
        if (std::fabs(S[i * m + m - 1]) > 0.2 * zmax)
          state[static_cast<size_t>(face.free[static_cast<size_t>(keep[i])])] = SE_FLAT;
        else
          rest.push_back(keep[i]);
      }
      keep = rest;
    }
  }
  // The ages at the optimum again, and the marks of the parameters without
  // an SE where the printing of the times reads them.
  for (int i = 0; i < np; i++) {
    x[i] = face.ages[static_cast<size_t>(i)];
    const char st = state[static_cast<size_t>(i)];
    if (st != SE_OK) var[static_cast<size_t>(i) * np + i] = st == SE_BOUND ? -1 : -2;
  }
}

// Step 11: the rates, kappas and alphas of the loci.
void PrintLocusRates(FILE* fout, const double* x, const std::vector<double>& var,
                     const std::vector<char>& state, int np) {
  auto printse = [&](int k) {
    const char st = state.empty() ? static_cast<char>(SE_OK) : state[static_cast<size_t>(k)];
    if (st == SE_OK)
      fprintf(fout, " +- %.5f", std::sqrt(var[static_cast<size_t>(k) * np + k]));
    else
      fprintf(fout, " %s", SeMarker(st));
  };
  fprintf(fout, "\nSubstititon rates for genes (per time unit)\n");
  for (int l = 0; l < lociRec.nlocus; l++) {
    fprintf(fout, "   Gene %2d: ", l + 1);
    for (int j = 0; j < lociRec.loci[static_cast<size_t>(l)].nbrate; j++) {
      const int k = RatePosition(l) + j;
      fprintf(fout, "%10.5f", x[k]);
      if (com.getSE) printse(k);
      if (com.clock == 6) fprintf(fout, " ");
    }
    fprintf(fout, "\n");
  }
  auto row = [&](const char* title, int (*pos)(int)) {
    fprintf(fout, "%s", title);
    for (int l = 0; l < lociRec.nlocus; l++) {
      fprintf(fout, "%10.5f", x[pos(l)]);
      if (com.getSE) printse(pos(l));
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

namespace {

// The estimates of the dating for the summary of the run: the ages of the
// master tree's interior nodes in the time unit of the calibrations, with
// standard errors and 95% intervals (age +- 1.96 SE) where they were
// computed, and every locus's rates (per time unit) and model parameters.
void SummariseDating(const double* x, const std::vector<double>& var,
                     const std::vector<char>& state, int np, double lnL) {
  using json = nlohmann::ordered_json;
  auto se = [&](int k) -> json {
    if (var.empty() || k < 0 || state[static_cast<size_t>(k)] != SE_OK) return nullptr;
    return std::sqrt(var[static_cast<size_t>(k) * np + k]);
  };
  auto estimate = [&](double v, int k) {
    json e = {{"estimate", v}, {"se", se(k)}};
    if (!e["se"].is_null()) {
      const double s = e["se"].get<double>();
      e["ci95"] = {v - 1.96 * s, v + 1.96 * s};
    } else {
      e["ci95"] = nullptr;
    }
    return e;
  };
  json d;
  d["clock"] = com.clock;
  d["lnL"] = -lnL;
  d["np"] = np;
  d["loci"] = lociRec.nlocus;
  // The positions of the ages in x, as SwitchToAges puts them.
  std::vector<int> agepos(static_cast<size_t>(tree.nnode), -1);
  int k = 0;
  if (!nodes[tree.root].fossil) agepos[static_cast<size_t>(tree.root)] = k++;
  for (int i = com.ns; i < tree.nnode; i++)
    if (i != tree.root && !nodes[i].fossil) agepos[static_cast<size_t>(i)] = k++;
  json splits = BranchSplits();
  json ages = json::array();
  for (int i = com.ns; i < tree.nnode; i++) {
    json a = {{"node", i + 1}};
    const int f = nodes[i].father;
    const std::string branch = f < 0 ? "" : std::to_string(f + 1) + ".." + std::to_string(i + 1);
    if (f < 0) {
      json all = json::array();
      for (int t = 0; t < com.ns; t++) all.push_back(com.seqname[static_cast<size_t>(t)]);
      a["clade"] = all;
    } else {
      a["clade"] = splits[branch];
    }
    a["calibrated"] = agepos[static_cast<size_t>(i)] < 0;
    a.update(estimate(nodes[i].age, agepos[static_cast<size_t>(i)]));
    ages.push_back(a);
  }
  d["ages"] = ages;
  json loci = json::array();
  for (int l = 0; l < lociRec.nlocus; l++) {
    json L = {{"locus", l + 1}};
    L["rates"] = json::array();
    for (int j = 0; j < lociRec.loci[static_cast<size_t>(l)].nbrate; j++)
      L["rates"].push_back(estimate(x[RatePosition(l) + j], RatePosition(l) + j));
    L["kappa"] = FreeKappa() ? estimate(x[KappaPosition(l)], KappaPosition(l)) : json(nullptr);
    L["alpha"] = FreeAlpha() ? estimate(x[AlphaPosition(l)], AlphaPosition(l)) : json(nullptr);
    loci.push_back(L);
  }
  d["loci_estimates"] = loci;
  d["branches"] = splits;
  d["newick"] = NewickWithLengths();
  d["dated_tree"] = DatedTree(ages, 1);
  summary.dating = d;
  summary.moreTrees.push_back(d["newick"].get<std::string>());
}

}  // namespace

void MultiLocusDating(FILE* fout) {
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
  AssignOrFail(xb, size_t{2} * npmax, "oom space");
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
  std::vector<double> var;
  std::vector<char> seState;
  if (com.getSE) {
    if (np > 100) printf("Calculating SE's");
    StandardErrors(x.data(), bounds, np, var, seState);
  } else {
    SwitchToAges(x.data());
  }

  // 8. The tree and the estimates.
  CopyMasterTree();
  SetBranchLengths(x.data());
  NodesToBranches();
  fprintf(fout, "\n\nTree:  ");
  WriteTreeP(fout, 0, 0);
  fprintf(fout, "\nlnL(ntime:%3d  np:%3d):%s\n", TimeCount(), np, FixedColumn(-lnL, 14, 6).c_str());
  PrintBranchList(fout);
  fprintf(fout, "\n");
  for (int i = 0; i < np; i++) fprintf(fout, " %9.5f", x[static_cast<size_t>(i)]);
  fprintf(fout, "\n");
  FlushFile(fout);
  if (com.getSE) {
    fprintf(fout, "SEs for parameters:\n");
    for (int i = 0; i < np; i++) {
      const char st = seState[static_cast<size_t>(i)];
      if (st == SE_OK)
        fprintf(fout, " %9.5f", std::sqrt(var[static_cast<size_t>(i) * np + i]));
      else
        fprintf(fout, " %9s", SeMarker(st));
    }
    fprintf(fout, "\n");
    PrintSeNotes(fout, seState);
    if (com.getSE == 2) MatPrintWidth(fout, var.data(), np, np, 15, 10);
  }

  SummariseDating(x.data(), var, seState, np, lnL);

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
  PrintLocusRates(fout, x.data(), var, seState, np);
  if (com.getSE) PrintSeNotes(fout, seState);
  FlushFile(fout);

  ReleaseLocusStores();
  printf("\nTime used: %s\n", ElapsedTime(timestr));
}
