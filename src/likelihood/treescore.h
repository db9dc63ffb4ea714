// The set-up of one tree's fit (parameter vector, likelihood function,
// conditional stores) and its score, the fit the tree searches ask for.
#pragma once

// Per-tree set-up: counts the blocks into com, chooses lnLFunction, sets up
// the scaling nodes and fills x with initial values. fromFile: 0, 1 (values
// read from "in.tavorn") or -1 (read, frequencies given directly).
int SetupParameters(double* x, int* fromFile);

// Fits the current tree (used by the tree searches) and returns -lnL.
// space: scratch for the minimiser, at least MinimiserSpaceDoubles(np)
// doubles.
double TreeScore(double* x, double* space);
