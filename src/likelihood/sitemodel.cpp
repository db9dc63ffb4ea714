// The rate categories and the model of one gene.
#include "likelihood/sitemodel.h"

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/models.h"
#include "numerics/distributions.h"
#include "util/store.h"

RateCategoryRecord ratecat;
LikelihoodRecord likrec;

namespace {

// Number of rate parameters of one gene's set under model m.
int RatesOfOneSet() { return com.model <= UNREST ? nRateModel[com.model] : RateClasses(); }

}  // namespace

// Entries of one set of frequency parameters.
int FreqSetSize() { return com.model == T92 ? 1 : 3; }

// Start of the rate block and of the frequency block.
int RateStart() { return TimesInX() + com.nGeneRates; }
int FreqStart() { return RateStart() + com.nrate; }
// Start of the gamma shapes, just after the frequency sets.
int AlphaStart() { return FreqStart() + com.nFreqSets * FreqSetSize(); }
// Start of the category rates (after the alphas and rho).
int CatRateStart() { return AlphaStart() + com.nalpha + (com.fix_rho ? 0 : 1); }

// Number of rate classes of REVu and UNRESTu (the largest StepMatrix entry).
int RateClasses() {
  int n = 0;
  for (int k = 0; k < 16; k++)
    if (com.StepMatrix[k] > n) n = com.StepMatrix[k];
  return n;
}

size_t AllocatefhK(int ncatG, int npatt) {
  AssignOrFail(ratecat.fhK, static_cast<size_t>(ncatG) * npatt, "oom fhK");
  return ratecat.fhK.size() * sizeof(double);
}

void SetGenePar(int igene, int setPi, int setRates, int setAlpha, const double* x) {
  const int base = RateStart() + (com.Mgene > 2 ? RatesOfOneSet() * igene : 0);
  if (setPi)
    for (int j = 0; j < 4; j++) com.pi[j] = com.piGene[igene][j];
  if (setRates) {
    double kappa1, kappa2;
    // Under Mgene = 2 with fix_kappa every gene uses com.kappa (no rate entries).
    if (com.fix_kappa || com.nrate == 0) {
      kappa1 = kappa2 = com.kappa;
    } else {
      kappa1 = x[base];
      kappa2 = com.model == TN93 ? x[base + 1] : -1;
    }
    if (com.model == K80)
      com.kappa = kappa1;
    else if (com.model <= TN93)
      EigenTN93(com.model, kappa1, kappa2, com.pi, &nRoots, Root, Cijk);
    else if (com.model == REV || com.model == REVu)
      RateMatrixREV(nullptr, x + base, com.pi, &nRoots, Root, Cijk);
  }
  if (setAlpha) {
    com.alpha = x[AlphaStart() + igene];
    DiscreteGammaRates(ratecat.catFreq, ratecat.catRate, com.alpha, com.alpha, com.ncatG, 0);
  }
}

std::vector<double> CategoryRateRatios(int ncat) {
  std::vector<double> r;
  for (int k = 0; k + 1 < ncat && k + 1 < NCATG; k++) {
    const double lo = ratecat.catRate[k], hi = ratecat.catRate[k + 1];
    if (!(lo > 0) || !(hi > lo * 2)) continue;
    r.push_back(hi / lo);
    r.push_back(lo / hi);
  }
  return r;
}
