// Least-squares branch lengths: the branch-length (or time) parameters of
// the current tree fitted to the pairwise distance matrix, by a
// Levenberg-Marquardt solver for nonlinear least squares.
#pragma once
#include <cstdio>

#include "numerics/minimiser.h"

// An analytic Jacobian for nls2: J (m x n, row k for residual k) at x.
using JacobianFunction = int (*)(double* x, double* J, int n, int m);

// Fills dist.ancestor from the current tree: for every pair of tips i > j,
// at i(i-1)/2 + j, the node of their most recent common ancestor. A pair
// without one ends the run with "no ancestor".
void FindAncestors();

// Fits the com.ntime parameters in x (branch lengths without a clock, the
// time parameters under one) by least squares to dist.SeqDistance; testx
// rejects infeasible points. *ss receives the sum of squares. Returns the
// status of nls2.
int LSDistance(double* ss, double* x, PointTest testx);

// Minimises the sum of squares of the m residuals fun(x) over the n
// parameters x (start on entry, result on return), keeping every point
// acceptable to testx. jacobi may be null (a numerical Jacobian is used).
// fout: trace file or null. e: accuracy. *sx receives the sum of squares.
// Returns 0 (converged), 1 (the damping grew beyond 1/e) or -1 (500
// iterations used).
int nls2(FILE* fout, double* sx, double* x, int n, VectorFunction fun, JacobianFunction jacobi,
         PointTest testx, int m, double e);
