// The set-up of one tree's fit and its score.
#include "likelihood/treescore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/minbranch.h"
#include "likelihood/models.h"
#include "likelihood/outside.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "numerics/distributions.h"
#include "numerics/minimiser.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/timer.h"

namespace {

// Objective of the times alone: the minimiser's point holds the first n
// entries; the rest come from the full vector, so that nothing reads past
// the minimiser's buffers.
double TimesOnly(double* xt, int n) {
  for (int i = 0; i < n; i++) parrec.fullx[static_cast<size_t>(i)] = xt[i];
  return lnLFunction(parrec.fullx.data(), parrec.fullnp);
}

// Below this shape the category means of a discrete gamma leave every
// category but the last at a rate near 0, and the likelihood hardly moves
// with the shape down to its bound: a fit that ends there may have stopped
// on the plateau instead of reaching the maximum.
constexpr double ALPHA_PLATEAU = 0.03;
// Above this shape the categories hardly differ: the other plateau.
constexpr double ALPHA_FLAT = 100;
// The interior shape a second start takes when the given one (the control
// file's, or the previous tree's or gene's estimate) is not a moderate one.
constexpr double ALPHA_INTERIOR = 0.5;
// Shapes of the scan after a fit that ended inside, and the gain over the fit
// that one of them must bring for a second start.
constexpr double ALPHA_SCAN[] = {0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 50};
constexpr double ALPHA_SCAN_GAIN = 1e-4;

// The fits of TreeScore.
int TreeScoreByBranch(double* x, const double* xb, double* lnL, double* space) {
  return minB(nullptr, lnL, x, xb, 1e-9, space);
}
int TreeScoreJoint(double* x, const double* xb, double* lnL, double* space) {
  const AnalyticBranchGradient branchGradient;
  return ming2(nullptr, lnL, lnLFunction, x, xb, space, 1e-9, com.np);
}

// The second start for the gamma shapes (see FitFromAnyStart): every shape
// on a plateau (near the lower bound, or so large that the categories no
// longer differ) back at an interior value; otherwise the best shape of a
// coarse scan, when it beats the fit, which then stopped short in a
// direction where the likelihood hardly moves. A start from a plateau is
// followed by one scan more. Returns the status of the point kept.
int AlphaRestart(FitFunction fit, double* x, const double* xb, double* lnL, double* space,
                 double* gain, double* alphaRestart, int status) {
  const int np = com.np, k0 = AlphaStart();
  if (com.nalpha == 0 || com.fix_alpha || com.nparK || k0 + com.nalpha > np) return status;
  std::vector<double> x2;
  for (int round = 0; round < 2; round++) {
    x2.assign(x, x + np);
    bool again = false;
    for (int i = 0; i < com.nalpha && round == 0; i++) {
      const double a = x[k0 + i];
      if (a < ALPHA_PLATEAU || a > ALPHA_FLAT) {
        const double given = parrec.alphaGiven;
        x2[static_cast<size_t>(k0) + i] = given >= 0.1 && given <= 2 ? given : ALPHA_INTERIOR;
        again = true;
      }
    }
    const bool onPlateau = again;
    for (int i = 0; i < com.nalpha && !onPlateau; i++) {
      double best = *lnL - ALPHA_SCAN_GAIN, bestAlpha = x[k0 + i];
      for (double a : ALPHA_SCAN) {
        x2[static_cast<size_t>(k0) + i] = a;
        const double v = lnLFunction(x2.data(), np);
        if (v < best) {
          best = v;
          bestAlpha = a;
          again = true;
        }
      }
      x2[static_cast<size_t>(k0) + i] = bestAlpha;
    }
    if (!again) break;
    // The shape reported: the first one this start moved.
    double a0 = x2[static_cast<size_t>(k0)];
    for (int i = com.nalpha - 1; i >= 0; i--)
      if (x[k0 + i] != x2[static_cast<size_t>(k0) + i]) a0 = x2[static_cast<size_t>(k0) + i];
    double lnL2 = lnLFunction(x2.data(), np);
    const int status2 = fit(x2.data(), xb, &lnL2, space);
    if (!(lnL2 < *lnL)) {
      if (onPlateau) continue;  // the scan may still find the way off
      break;
    }
    *gain += *lnL - lnL2;
    *alphaRestart = a0;
    std::copy(x2.begin(), x2.end(), x);
    *lnL = lnL2;
    status = status2;
  }
  lnLFunction(x, np);  // the model state of the point kept
  return status;
}

// The second maximum of a small gamma shape (see ScaleAcrossCategories in
// the branch rounds): every branch length times the ratio of two
// neighbouring category rates. A scaled start that beats the fit is fitted
// again; the better end is kept. Returns the status of the point kept.
int ScaleRestart(FitFunction fit, double* x, const double* xb, double* lnL, double* space,
                 SecondStarts* starts, int status) {
  const int np = com.np, nt = com.ntime, K = com.ncatG;
  if (com.alpha <= 0 || com.nalpha > 1 || com.nparK || com.clock || nt <= 0 || K < 2 ||
      com.fix_blength == 2)
    return status;
  lnLFunction(x, np);  // the category rates at the fit
  std::vector<double> best;
  double value = 0, bestScale = 1;
  BestScaledLengths(x, xb, *lnL, CategoryRateRatios(K), ALPHA_SCAN_GAIN, &best, &value, &bestScale);
  if (!best.empty()) {
    double lnL2 = lnLFunction(best.data(), np);
    const int status2 = fit(best.data(), xb, &lnL2, space);
    if (lnL2 < *lnL) {
      starts->scaleGain = *lnL - lnL2;
      starts->scale = bestScale;
      std::copy(best.begin(), best.end(), x);
      *lnL = lnL2;
      status = status2;
    }
  }
  lnLFunction(x, np);  // the model state of the point kept
  return status;
}

// The second maximum of a large gamma shape: with nearly equal rates for
// the sites and every branch shorter, the likelihood of many short
// sequences may stand higher than at the interior shape a fit reaches from
// its start, and no fit crosses the valley between the two, where the shape
// and all the lengths must move together. A fit that ends with an interior
// shape is probed at the upper bound of the shape (the categories no longer
// differ there), its lengths as they are and times each factor of the
// whole-tree scan, the other parameters held: eight evaluations. The best
// point, when it beats the fit by more than PLATEAU_GAIN, is fitted again
// and the better end kept. Returns the status of the point kept.
constexpr double PLATEAU_GAIN = 1e-3;
int PlateauRestart(FitFunction fit, double* x, const double* xb, double* lnL, double* space,
                   SecondStarts* starts, int status) {
  const int np = com.np, nt = com.ntime, k0 = AlphaStart();
  if (com.nalpha != 1 || com.fix_alpha || com.nparK || com.clock || nt <= 0 ||
      com.fix_blength == 2 || k0 >= np || x[k0] > ALPHA_FLAT)
    return status;
  const double alphaMax = xb[2 * k0 + 1];
  std::vector<double> probe(x, x + np), scaled;
  probe[static_cast<size_t>(k0)] = alphaMax;
  double value = lnLFunction(probe.data(), np), scaledValue = 0, factor = 1;
  if (BestScaledLengths(probe.data(), xb, std::min(value, *lnL), WHOLE_TREE_SCALES, 0, &scaled,
                        &scaledValue, &factor)) {
    probe.swap(scaled);
    value = scaledValue;
  }
  if (value < *lnL - PLATEAU_GAIN) {
    double lnL2 = lnLFunction(probe.data(), np);  // the model state of the start
    const int status2 = fit(probe.data(), xb, &lnL2, space);
    if (lnL2 < *lnL) {
      starts->plateauGain = *lnL - lnL2;
      starts->plateauAlpha = alphaMax;
      starts->plateauScale = factor;
      std::copy(probe.begin(), probe.end(), x);
      *lnL = lnL2;
      status = status2;
    }
  }
  lnLFunction(x, np);  // the model state of the point kept
  return status;
}

}  // namespace

int FitFromAnyStart(FitFunction fit, double* x, const double* xb, double* lnL, double* space,
                    SecondStarts* starts) {
  *starts = SecondStarts();
  int status = fit(x, xb, lnL, space);
  status = AlphaRestart(fit, x, xb, lnL, space, &starts->gain, &starts->alpha, status);
  status = ScaleRestart(fit, x, xb, lnL, space, starts, status);
  status = PlateauRestart(fit, x, xb, lnL, space, starts, status);
  return status;
}

int SetupParameters(double* x, int* fromFile) {
  // 1. Evaluation counter, clock check.
  likrec.nevaluation = 0;
  minstate.evalCount = &likrec.nevaluation;
  if (com.clock == 3 && com.ngene <= 1) FatalError("Combined clock model requires mutliple genes.");
  // 2. Times block.
  SetupClock(x);
  // 3. Likelihood function and the per-category conditional stores.
  ChooseLnLFunction();
  if (com.clock && com.fix_blength == -1) com.fix_blength = 0;
  // Vectors per rate category let an evaluation that moves only branch
  // lengths recompute just the paths from them to the root. The
  // branch-by-branch methods need them; the joint fit takes them as well
  // when they fit in a modest area, since its numerical derivatives move one
  // length at a time; up to four times that area when it takes the branch
  // derivatives from the pass down the tree, which reads every category's
  // vectors. The likelihood is the same to the last bit either way.
  const double perCatBytes =
      static_cast<double>(tree.nnode - com.ns) * com.npatt * 4 * com.ncatG * sizeof(double);
  const double jointLimit = cond.perCategoryLimit * (BranchGradientCovers() ? 4 : 1);
  if (com.fix_blength != 2 && lnLFunction == lfundG && (FitMethod() || perCatBytes <= jointLimit)) {
    cond.conPPerCat = 1;
    EnlargeConP1PerCategory(tree.nnode, com.ns, com.npatt, com.ncatG);
  }
  // 4. Scaling nodes.
  ChooseScalingNodes();
  // 5. Gene rates.
  com.nGeneRates = com.fix_rgene ? 0 : com.ngene - 1;
  for (int i = 0; i < com.nGeneRates; i++) x[com.ntime + i] = 1;
  // Rates held fixed are those of their start: every gene at rate 1.
  if (com.fix_rgene)
    for (int g = 0; g < com.ngene; g++) com.rgene[g] = 1;
  // 6. Rate parameters and frequency sets.
  if (com.fix_kappa && (com.Mgene == 3 || com.Mgene == 4)) FatalError("Mgene options");
  CountRatesAndFreqSets();
  // 7. The eigen vectors of a TN93-family model depend on pi alone.
  if (com.model <= TN93 && com.Mgene <= 1)
    EigenTN93(com.model, com.kappa, com.kappa, com.pi, &nRoots, Root, Cijk);
  // 8. Rate block.
  const int k0 = RateStart();
  if ((com.model == REV || com.model == UNREST) && com.nhomo < 2) {
    const int size = com.model == REV ? 5 : 11;
    const int nblock = com.Mgene > 2 ? com.ngene : 1;
    for (int b = 0; b < nblock && (b + 1) * size <= com.nrate; b++) {
      double* xr = x + k0 + static_cast<ptrdiff_t>(b) * size;
      for (int i = 0; i < size; i++) xr[i] = 0.2 + 0.1 * RandomUniform();
      xr[0] = 1;
      if (com.model == UNREST) xr[3] = xr[8] = 1;
    }
  } else {
    for (int i = 0; i < com.nrate; i++) x[k0 + i] = com.kappa;
  }
  // 9. Frequency block.
  const int kf = FreqStart();
  for (int i = 0; i < com.nFreqSets * FreqSetSize(); i++) x[kf + i] = 0.2 * RandomUniform();
  // 10. Gamma shapes, rho and the rate categories.
  int k = AlphaStart();
  parrec.alphaGiven = com.alpha;
  if (com.alpha > 0 || com.nparK > 0) {
    for (int i = 0; i < com.nalpha; i++) {
      com.alpha = (RandomUniform() + 0.5) * com.alpha + 0.01;
      x[k++] = com.alpha;
    }
    if (!com.fix_rho) {
      com.rho = (RandomUniform() + 0.5) * com.rho;
      x[k++] = com.rho;
    }
    if (com.rho == 0) {
      DiscreteGammaRates(ratecat.catFreq, ratecat.catRate, com.alpha, com.alpha, com.ncatG, 0);
    } else {
      double rho1 = 0;
      AutoDiscreteGamma(ratecat.catTrans, ratecat.catFreq, ratecat.catRate, &rho1, com.alpha,
                        com.rho, com.ncatG);
    }
    if (com.nparK > 0) {
      for (int i = 0; i < com.ncatG - 1; i++) x[k++] = ratecat.catRate[i];
      for (int i = 0; i < CatFreqCount(); i++) x[k++] = 0;
    }
  } else {
    k += com.nalpha + (com.fix_rho ? 0 : 1);
  }
  // 11. Total; random starting point on request.
  com.np = k;
  if (com.fix_blength == -1)
    for (int i = 0; i < com.np; i++) x[i] = RandomUniform() + (i < com.ntime ? 0.1 : 0.5);
  // 12. Initial values from the file.
  *fromFile = 0;
  if (parrec.finitials) ReadInitialValues(x, fromFile);
  return 0;
}

double TreeScore(double* x, double* space) {
  // 1. Local clocks cannot be scored here.
  if (com.clock == 2) FatalError("local clock in TreeScore");
  // 2. Parameters for this tree.
  com.ntime = com.clock ? tree.nnode - com.ns : tree.nbranch;
  int fromFile = 0;
  SetupParameters(x, &fromFile);
  // The substitution parameters read from the file stay fixed for every
  // later tree too (the file is read at the first call only).
  if (fromFile != 0) {
    parrec.substFixed = 1;
    parrec.fixedSubst.assign(x + com.ntime, x + com.np);
  } else if (parrec.substFixed) {
    const size_t n = std::min(parrec.fixedSubst.size(), static_cast<size_t>(com.np - com.ntime));
    for (size_t i = 0; i < n; i++) x[com.ntime + static_cast<int>(i)] = parrec.fixedSubst[i];
  }
  // 3. Conditional stores and bounds.
  AssignConP(cond.conP1.data());
  std::vector<double> xbstore(2 * static_cast<size_t>(com.np > 0 ? com.np : 1), 0.0);
  auto xb = reinterpret_cast<double(*)[2]>(xbstore.data());
  if (!(FitMethod() && parrec.substFixed)) ParameterBounds(com.np, xb);
  if (!com.cleandata) InitTipConditionals();
  // 4. Substitution parameters held fixed: optimise the times only.
  double lnL = 0;
  ObjectiveFunction objective = lnLFunction;
  if (parrec.substFixed) {
    lnL = lnLFunction(x, com.np);
    parrec.fullx.assign(x, x + com.np);
    parrec.fullnp = com.np;
    objective = TimesOnly;
    com.np = com.ntime;
  }
  // 5. Fit.
  likrec.nevaluation = 0;
  std::vector<double> own;
  if (space == nullptr) {
    own.assign(static_cast<size_t>(MinimiserSpaceDoubles(com.np)) + 1, 0.0);
    space = own.data();
  }
  SecondStarts starts;
  if (com.np > 0 && FitMethod() != 0 && com.ntime > 0) {
    FitFromAnyStart(TreeScoreByBranch, x, xbstore.data(), &lnL, space, &starts);
  } else if (com.np > 0 && objective == TimesOnly) {
    ming2(nullptr, &lnL, objective, x, xbstore.data(), space, 1e-9, com.np);
    lnL = TimesOnly(x, com.np);  // state of the fitted point
  } else if (com.np > 0) {
    FitFromAnyStart(TreeScoreJoint, x, xbstore.data(), &lnL, space, &starts);
  }
  const double gain = starts.gain + starts.scaleGain + starts.plateauGain;
  if (gain >= 1e-6 && noisy > 2)
    printf("\nA second start raised lnL by %.6f.\n", gain);
  else if (!parrec.substFixed)
    lnL = lnLFunction(x, com.np);  // nothing to fit: the score is the value itself
  return lnL;
}
