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

double lfun(double* x, int np);
double lfundG(double* x, int np);
double lfunAutodGamma(double* x, int np);

// Fills fhK for all genes and categories.
void fx_r(double* x, int np);

// Sets lnLFunction from com.alpha, com.rho and com.nparK.
void ChooseLnLFunction();
