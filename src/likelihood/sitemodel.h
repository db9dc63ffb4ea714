// The site model shared by the likelihood functions and the conditional
// likelihoods: the rate categories, the evaluation counter with the
// site-likelihood file, and the installation of one gene's model.
#pragma once
#include <cstddef>
#include <cstdio>
#include <vector>

constexpr int NCATG = 40;  // most rate categories

// The rate categories. Written by the parameter set-up and SetPar (from x or
// by the gamma routines), SetGenePar (per gene under Malpha) and fx_r (fhK,
// currentCatRate); read by the conditional-likelihood code (currentCatRate),
// the likelihood functions, rates for sites and the output of results.
struct RateCategoryRecord {
  double catRate[NCATG] = {};           // rate of each category (mean 1)
  double catFreq[NCATG] = {};           // probability of each category
  double catTrans[NCATG * NCATG] = {};  // [r*K + j]: category r -> j at the next site
  double currentCatRate = 1.0;          // multiplier of all branch lengths
  std::vector<double> fhK;  // ncatG x npatt: [r*npatt + h], a likelihood (log with scaling)
};
extern RateCategoryRecord ratecat;

// State of the likelihood functions. nevaluation is incremented by every
// call of lfun, lfundG and lfunAutodGamma and reset by the parameter set-up;
// flnf is the site-likelihood file, set by the tree evaluation while it
// writes "lnf" (the likelihood functions write the per-pattern lines while
// it is set).
struct LikelihoodRecord {
  int nevaluation = 0;
  FILE* flnf = nullptr;
};
extern LikelihoodRecord likrec;

// Sizes fhK to ncatG x npatt doubles (when alpha > 0 or nparK > 0); returns
// its size in bytes.
size_t AllocatefhK(int ncatG, int npatt);

// Installs the model of gene igene: its frequencies (setPi), its rate
// parameters (setRates) and its gamma shape with the rate categories
// (setAlpha).
void SetGenePar(int igene, int setPi, int setRates, int setAlpha, const double* x);

// Blocks of the parameter vector x (layout in parameters.h) for the current
// model and tree: entries of one set of frequency parameters, and the starts
// of the rate block, the frequency block, the gamma shapes and the category
// rates.
int FreqSetSize();
int RateStart();
int FreqStart();
int AlphaStart();
int CatRateStart();
// Number of rate classes of REVu and UNRESTu (the largest StepMatrix entry).
int RateClasses();

// The ratios of neighbouring category rates, each both ways (r[k+1] / r[k]
// and r[k] / r[k+1]), where the two differ by more than a factor 2: under a
// small gamma shape the tree has a second maximum at its lengths times one
// of them.
std::vector<double> CategoryRateRatios(int ncat);
