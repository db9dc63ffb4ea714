// Divergence times over several loci: the node ages of the master tree,
// shared by all loci, with the rates of every locus (clock 5: one rate per
// locus; clock 6: a few rate groups per locus from the rate smoothing of
// steps 1 and 2), by maximum likelihood jointly over the loci.
//
// Step-3 parameter vector: the ntime - 1 time parameters of the master tree
// (tree/clock.h), then the nbrate group rates of every locus in order, then
// one kappa per locus (when kappa is free), then one alpha per locus (when
// alpha is free). Omega is never free.
#pragma once
#include <cstdio>

// The whole analysis (clock 5 or 6): reads the master tree and the loci,
// estimates and writes the results to fout.
void MultiLocusDating(FILE* fout);

// Step-3 set-up: com.np and the initial values of x.
void SetupTimesAndRates(double* x);

// The step-3 objective: -sum over the loci of lnL, at the ages and rates of x.
double MultiLocusNegLogL(double* x, int np);

// Positions in the step-3 vector: the first rate of locus l, the kappa and
// the alpha of locus l (-1 when not free).
int RatePosition(int l);
int KappaPosition(int l);
int AlphaPosition(int l);
