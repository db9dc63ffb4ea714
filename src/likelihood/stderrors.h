// Standard errors of the estimates of a fit on a given tree. A parameter
// that ends on a bound (a branch at its shortest, a gamma shape at 0.005) or
// along a direction the likelihood does not rise in (two root branches of a
// rooted tree without a clock) has no standard error: it is held at its
// value and marked, and the matrix of second derivatives of -lnL is taken
// over the other parameters only, so that their standard errors are those
// of the profile likelihood with the marked ones fixed.
#pragma once
#include <cstdio>
#include <vector>

// The mark of each parameter; in the diagonal of the covariance matrix a
// marked parameter carries -1 (bound) or -2 (flat) in place of a variance.
enum SeMark : char { SE_FREE = 0, SE_BOUND = 1, SE_FLAT = 2 };
constexpr double SE_VAR_BOUND = -1;
constexpr double SE_VAR_FLAT = -2;

// The printed mark of a parameter without a standard error ("*" on a
// bound, "**" flat), and the mark a variance of -1 or -2 stands for.
const char* SeMarkText(char mark);
char SeMarkOfVariance(double v);
// One line for each mark that occurs in mark, saying what it means.
void PrintSeMarkNotes(FILE* f, const std::vector<char>& mark);

// Marks the parameters of x (np entries, as printed: frequencies and not
// their log-ratios) that lie on a bound of xb (the fit's bounds): within the
// reach of the differences of the matrix, or near it with the maximum along
// the parameter at the bound. lnL is -lnL at x.
std::vector<char> MarkBoundParameters(double* x, int np, double lnL, const double (*xb)[2]);

// The matrix of second derivatives of -lnL at x over the unmarked
// parameters, into H (np x np, zero in the rows and columns of marked
// ones). Branch lengths take their rows from differences of the analytic
// branch gradient where it covers the model; the rest from differences of
// the likelihood. Leaves the likelihood state at some point near x.
void FreeHessian(double* x, int np, double lnL, const std::vector<char>& mark, double* H);

// Inverts H (np x np, as FreeHessian leaves it at x, where -lnL is lnL) in
// place into the covariance matrix of the unmarked parameters, after
// marking SE_FLAT those along flat directions (or with a curvature below
// what the differences can resolve). Marked parameters get zero rows and columns and
// their mark's value on the diagonal. Returns null, or why there is no
// covariance matrix (not finite; singular: every unmarked parameter flat).
const char* FreeCovariance(double* H, const double* x, int np, double lnL, std::vector<char>& mark);
