// The likelihood functions: -lnL of the data on the current tree as a
// function of the parameter vector, for the site-rate models (none, discrete
// gamma, auto-discrete gamma, nonparametric rate classes), the per-gene
// set-up and the per-pattern lines written to "lnf".
#pragma once
#include <cstdio>
#include <vector>

#include "numerics/minimiser.h"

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

// The current likelihood function (lfun, lfundG or lfunAutodGamma), chosen
// by ChooseLnLFunction in the per-tree set-up; the minimisers' objective.
extern ObjectiveFunction lnLFunction;

// State of the likelihood functions. nevaluation is incremented by every
// call of lfun, lfundG and lfunAutodGamma and reset by the parameter set-up;
// flnf is the site-likelihood file, set by the tree evaluation while it
// writes "lnf" (the per-pattern lines are written while com.RateAncestor < 0).
struct LikelihoodRecord {
  int nevaluation = 0;
  FILE* flnf = nullptr;
};
extern LikelihoodRecord likrec;

// Sizes fhK to ncatG x npatt doubles (when alpha > 0 or nparK > 0); returns
// its size in bytes.
size_t AllocatefhK(int ncatG, int npatt);

double lfun(double* x, int np);
double lfundG(double* x, int np);
double lfunAutodGamma(double* x, int np);

// Fills fhK for all genes and categories. Returns 0.
int fx_r(double* x, int np);

// Installs the model of gene igene: its frequencies (setPi), its rate
// parameters (setRates) and its gamma shape with the rate categories
// (setAlpha). Returns 0.
int SetGenePar(int igene, int setPi, int setRates, int setAlpha, const double* x);

// Sets lnLFunction from com.alpha, com.rho and com.nparK.
void ChooseLnLFunction();
