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
// keeps the better point; likewise, under discrete gamma, from every branch
// length times the ratio of two neighbouring category rates (a second
// maximum of small shapes); and, when the shape ends inside, from the
// upper bound of the shape with the lengths scaled (a second maximum of
// nearly equal rates). Returns the status of the point kept.
struct SecondStarts {
  double gain = 0;          // what the second start of the shape gave (0: none)
  double alpha = 0;         // the shape it started from
  double scaleGain = 0;     // what the scaled lengths gave (0: none)
  double scale = 0;         // the factor they were scaled by
  double plateauGain = 0;   // what the start at a large shape gave (0: none)
  double plateauAlpha = 0;  // that shape
  double plateauScale = 1;  // the factor of the lengths it started from
};
int FitFromAnyStart(FitFunction fit, double* x, const double* xb, double* lnL, double* space,
                    SecondStarts* starts);

// Fits the current tree (used by the tree searches) and returns -lnL.
// space: scratch for the minimiser, at least MinimiserSpaceDoubles(np)
// doubles.
double TreeScore(double* x, double* space);
