// The set-up of one tree's fit (parameter vector, likelihood function,
// conditional stores) and its score, the fit the tree searches ask for.
#pragma once

// Per-tree set-up: counts the blocks into com, chooses lnLFunction, sets up
// the scaling nodes and fills x with initial values. fromFile: 0, 1 (values
// read from "in.tavorn") or -1 (read, frequencies given directly).
int SetupParameters(double* x, int* fromFile);

// A fit of all np entries of x from its current values (x, bounds xb,
// lnL = -lnL in and out); returns the optimiser's status.
using FitFunction = int (*)(double* x, const double* xb, double* lnL, double* space);

// Fits x by fit; when a gamma shape ends on the flat region near its lower
// bound, where the likelihood no longer tells the fit which way to go, fits
// again from an interior shape with the lengths and other values reached, and
// keeps the better point. Returns the status of the point kept; *gain is the
// improvement the second start gave (0 when it gave none or did not run) and
// *alphaRestart the shape it started from.
int FitFromAnyStart(FitFunction fit, double* x, const double* xb, double* lnL, double* space,
                    double* gain, double* alphaRestart);

// Fits the current tree (used by the tree searches) and returns -lnL.
// space: scratch for the minimiser, at least MinimiserSpaceDoubles(np)
// doubles.
double TreeScore(double* x, double* space);
