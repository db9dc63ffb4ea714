// The likelihood functions: -lnL of the data on the current tree as a
// function of the parameter vector, for the site-rate models (none, discrete
// gamma, auto-discrete gamma, nonparametric rate classes), the per-gene
// set-up and the per-pattern lines written to "lnf".
#pragma once
#include <cstdio>
#include <vector>

#include "likelihood/sitemodel.h"
#include "numerics/minimiser.h"

// The current likelihood function (lfun, lfundG or lfunAutodGamma), chosen
// by ChooseLnLFunction in the per-tree set-up; the minimisers' objective.
extern ObjectiveFunction lnLFunction;

// One rate for every site (alpha = 0, no rate classes).
double lfun(double* x, int np);
// Discrete gamma (alpha > 0, rho = 0) and the nonparametric rate classes
// (nparK 1 or 2): sites independent, a mixture over the categories.
double lfundG(double* x, int np);
// Auto-discrete gamma (rho not 0, and nparK 3 or 4): the category of a site
// depends on that of the site before it, a hidden Markov chain in site order.
double lfunAutodGamma(double* x, int np);

// The log-likelihood of every pattern from the last pass of lfun or lfundG
// (npatt entries; those of patterns of weight 0 are not set by lfun).
const std::vector<double>& PatternLogLikelihoods();

// Fills fhK for all genes and categories.
void fx_r(double* x, int np);

// Sets lnLFunction from com.alpha, com.rho and com.nparK.
void ChooseLnLFunction();
