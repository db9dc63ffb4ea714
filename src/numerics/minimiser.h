// The bounded quasi-Newton minimiser ming2 with its line search Linesearch2,
// and the finite-difference derivatives used by it and for standard errors.
#pragma once
#include <cstdio>

#include "numerics/linalg.h"  // MatInverse, for the matrix of NumericalHessian

// The objective: takes a point of n doubles and n, returns the value to be
// minimised (the likelihood functions return -lnL). It may have side effects;
// the minimiser relies on nothing but the returned value.
using ObjectiveFunction = double (*)(double* x, int np);

// State the minimiser keeps across calls, shared by ming2, Linesearch2 and
// NumericalGradient. Written by ming2 (iround, SIZEp, CentralDifferences);
// read by Linesearch2 (iround, for its progress line) and NumericalGradient
// (SIZEp, CentralDifferences). iround and SIZEp are reset by every ming2 run;
// CentralDifferences, once switched on, stays on for the rest of the process.
// evalCount is set by the owner of the objective (the likelihood functions
// point it at their evaluation counter); Linesearch2 prints the count it
// points at, or 0 when it is null.
struct MinimiserState {
  int iround = 0;              // iteration of the current ming2 run
  double SIZEp = 0;            // Euclidean norm of the current search direction
  int CentralDifferences = 0;  // 1: every free gradient entry by central differences
  const int* evalCount = nullptr;
  // An exact gradient of gradientOf in the leading entries of the point:
  // fills g[0 .. k) at x and returns k (0: none). While set, ming2 on that
  // objective takes those entries from it and the rest by differences.
  int (*leadingGradient)(const double* x, int n, double* g) = nullptr;
  ObjectiveFunction gradientOf = nullptr;
  // The diagonal of the starting approximation to the inverse Hessian, one
  // entry per variable (the inverse of the second derivatives where they are
  // known), in place of the identity, for a ming2 run of startScaleN
  // variables; null for the identity. Set by the caller around one run.
  const double* startScale = nullptr;
  int startScaleN = 0;
};
extern MinimiserState minstate;

// Minimises fun over x (n doubles, start on entry, result on return) within
// the bounds xb: 2n doubles, lower and upper bound of variable i at xb[2i] and
// xb[2i+1]. *f receives the value at the returned point. e is the convergence
// tolerance. fout is the trace file ("rub") or null.
// space: at least n*n + 9n doubles followed by 2n ints
// (MinimiserSpaceDoubles(n) doubles cover both).
// Returns -1 when the run stopped without converging; 1 when it converged
// with every variable free, the first n*n doubles of space then holding the
// final approximation to the inverse Hessian; 0 when it converged with some
// variable on a bound, and at once, without any evaluation, when n is 0.
int ming2(FILE* fout, double* f, ObjectiveFunction fun, double* x, const double* xb, double* space,
          double e, int n);

// Size of the working space of ming2 for n variables, in doubles.
inline long MinimiserSpaceDoubles(int n) { return 1L * n * n + 10L * n; }

// Line search along p from x0 (n doubles). On entry *f holds fun at x0; step
// is the first trial step and limit the largest allowed. space: n doubles
// (the trial point). Returns the step length found, with *f the value there,
// or 0 on failure with *f unchanged.
double Linesearch2(ObjectiveFunction fun, double* f, const double* x0, const double* p, double step,
                   double limit, double e, double* space, int n);

// Writes x0 + t p into x (n doubles) and returns fun there.
double LineValue(double t, ObjectiveFunction fun, const double* x0, const double* p, double* x,
                 int n);

// Finite-difference gradient g of fun at x, where f0 = fun(x). xmark (n ints,
// or null for all free): -1 at the lower bound, 1 at the upper, 0 free.
// space: 2n doubles.
void NumericalGradient(int n, const double* x, double f0, double* g, ObjectiveFunction fun,
                       double* space, const int* xmark);

// Finite-difference gradient g and symmetric matrix of second derivatives H
// (n x n) of fun at x, where f0 = fun(x). space: 2n doubles.
void NumericalHessian(int n, const double* x, double f0, double* g, double* H,
                      ObjectiveFunction fun, double* space);

// What one variable moved alone still gains from a point: the variable
// whose move lowers fun the most (index -1 when none lowers it), the value
// it moves to, the gain in fun and the slope of fun there along it (a
// difference over the first probe).
struct AxisGain {
  int index = -1;
  double to = 0;
  double gain = 0;
  double slope = 0;
};

// Probes every variable of x (n doubles, within the bounds xb as for ming2;
// f = fun(x)) on both sides by a small step within its bounds and, where the
// value falls, by doubling steps while it goes on falling. At a maximum of
// the likelihood every probe rises (or stays within rounding), and the cost
// is two values of fun per variable. The first nknown variables have their
// slopes in known (exact derivatives of fun): each is probed only downhill
// and only when its slope exceeds screen in size. space: n doubles. The
// model state is that of the last point probed.
AxisGain LargestAxisGain(ObjectiveFunction fun, const double* x, const double* xb, double f, int n,
                         int nknown, const double* known, double screen, double* space);

// A vector function for NumericalJacobian: m values y at the point x of n.
using VectorFunction = int (*)(double* x, double* y, int n, int m);

// Central-difference Jacobian J (m x n, row k for component k) of fun at x.
// space: n + 2m doubles.
void NumericalJacobian(const double* x, double* J, VectorFunction fun, double* space, int n, int m);

// A test for bound: non-zero when the point x of n is not acceptable.
using PointTest = int (*)(double* x, int n);

// The largest step t (from 20 down by factors 0.75) with x + t p acceptable.
// Coordinates of p that cannot move at all are set to 0 first; when none can,
// prints "bound:no move.." (with noisy set) and returns 0. x1: n doubles of
// scratch.
double bound(int n, const double* x, double* p, double* x1, PointTest testx);
