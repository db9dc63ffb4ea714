// The parameter vector x of a fit, in block order:
//   times         com.ntime: branch lengths (clock 0) or ages, proportions and
//                 branch-class rates (clocks 1..4), see tree/clock.h
//   gene rates    com.nGeneRates: rates of genes 2..ngene (gene 1 has rate 1)
//   rates         com.nrate: kappa values or rate-matrix parameters
//   frequencies   com.nFreqSets x 3 log-ratio parameters (T92: x 1, the GC content)
//   alphas        com.nalpha gamma shapes
//   rho           1 when com.fix_rho = 0
//   cat. rates    ncatG - 1 when nparK > 0
//   cat. freqs    nparK 2: K-1; 4: K(K-1) log-ratio parameters; 3: (K-1)^2
//                 log entries of a matrix scaled to a doubly stochastic one
// com.np is the total. Bounds are pairs xb[i][0] (lower), xb[i][1] (upper).
#pragma once
#include <cstdio>
#include <vector>

#include "likelihood/sitemodel.h"

// Lower bound of a branch length without a clock, the same for every method.
constexpr double BRANCH_LENGTH_MIN = 1e-8;

// State of the parameter set-up kept across trees. finitials is the
// "in.tavorn" file (opened by the driver, may be null); ninitialsread counts
// the calls of ReadInitialValues over the run; substFixed is set by TreeScore
// once initial values came from the file and holds the substitution
// parameters fixed for the rest of the run; fixedSubst holds the
// substitution parameters read then (entries ntime .. np-1), which TreeScore
// puts back for every later tree.
struct ParameterRecord {
  FILE* finitials = nullptr;
  int ninitialsread = 0;
  int substFixed = 0;
  std::vector<double> fixedSubst;
  // The full point behind an optimisation of the times alone: the minimiser
  // hands the objective only the ntime entries it moves.
  std::vector<double> fullx;
  int fullnp = 0;
  // The gamma shape the current tree's start was drawn around.
  double alphaGiven = 0;
};
extern ParameterRecord parrec;

// Installs x into com, the nodes, the eigen system and the rate categories.
void SetPar(const double* x);

// Lower and upper bound of each of the np entries.
void ParameterBounds(int np, double (*xb)[2]);

// Reads initial values from parrec.finitials into x. fromFile: 0, 1 (values
// read from "in.tavorn") or -1 (read, frequencies given directly).
void ReadInitialValues(double* x, int* fromFile);

// f[i] = exp(x[i]) / (1 + sum over i < n-1 of exp(x[i])) for i < n-1; the
// caller sets the last frequency. x and f may be the same array.
void FreqTransform(const double* x, double* f, int n);

// Replaces in place every set of 3 frequency parameters of x by the first
// 3 frequencies, and the category-frequency parameters likewise (nparK 3:
// by entries [0..K-2][0..K-2] of the doubly stochastic matrix).
void FreqParamsToFreqs(double* x);

// nparK 3: the K x K doubly stochastic matrix M (by rows) of the (K-1)^2
// parameters xs: exp(xs) in the first K-1 rows and columns, 1 in the last
// row and column, each row and column scaled to sum 1. Every entry is
// positive and every row sums to 1; 0 everywhere gives 1/K everywhere.
void DoublyStochasticFromParams(const double* xs, double* M, int K);

// Entries of the category-frequency block (the other blocks: sitemodel.h).
int CatFreqCount();
// Counts com.nrate, com.nkappa and com.nFreqSets for the current tree (and
// labels the nodes with their frequency set under nhomo 3).
void CountRatesAndFreqSets();
