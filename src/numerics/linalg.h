// Dense linear algebra on small row-major matrices owned by the caller: the
// spectral decomposition of a reversible rate matrix, the exponential of a
// general one, the symmetric eigen solver beneath them, the matrix product and
// the in-place Gauss-Jordan inverse. Nothing here allocates memory.
#pragma once
#include <vector>

// Decomposes the rate matrix Q (n x n) of a reversible model with stationary
// frequencies pi into Q = U diag(Root) V with V = U^-1: Root in decreasing
// order, right eigenvectors in the columns of U, left eigenvectors in the rows
// of V. A frequency not above 1e-100 counts as zero: that state gets the root
// 0 and identity rows and columns in U and V. space: n doubles.
// Q and pi are not changed. Returns 0, or -1 when the QL step did not
// converge for some eigenvalue.
int EigenReversibleQ(const double* Q, const double* pi, int n, double* Root, double* U, double* V,
                     double* space);

// Householder reduction of the symmetric matrix a (n x n) to tridiagonal
// form. a is replaced by the orthogonal matrix of the reduction; d gets the
// diagonal and e the sub-diagonal (e[0] = 0).
void HouseholderTridiagonal(double* a, int n, double* d, double* e);

// QL with implicit shifts on the tridiagonal matrix (d, e) from
// HouseholderTridiagonal, whose orthogonal matrix z holds on entry. On return
// d holds the eigenvalues and the columns of z the orthonormal eigenvectors;
// e is destroyed. Returns 0, or -1 when some eigenvalue did not converge in
// 30 iterations (it is left at its current value, the rest still computed).
int EigenTridiagonalQL(double* d, double* e, int n, double* z);

// Sorts d into decreasing order and permutes the columns of z (n x n) alike.
void SortEigen(double* d, double* z, int n);

// The eigen system of the symmetric matrix a (n x n, row-major, positive
// diagonal) scaled to a unit diagonal: sc[i] = 1 / sqrt(a[i][i]), the
// eigenvalues of sc a sc in d (decreasing) and its eigenvectors in the
// columns of z (n x n). A direction with an eigenvalue near 0 is one the
// matrix of second derivatives does not rise in, whatever the units of the
// parameters.
void UnitDiagonalEigen(const double* a, int n, std::vector<double>& sc, std::vector<double>& d,
                       std::vector<double>& z);

// c (n x k) = a (n x m) * b (m x k); c must not share storage with a or b.
void MatMultiply(const double* a, const double* b, double* c, int n, int m, int k);

// Replaces Q (n x n) by exp(Q t), by a second-order Taylor step on
// Q t 2^-s followed by s squarings, s = TimeSquare or, when |Q t| 2^-TimeSquare
// exceeds 1/8 (largest absolute row sum), the fewest that bring it below.
// space: n*n doubles.
// TimeSquare outside 2..31 is a fatal error ("TimeSquare not good").
void MatExponential(double* Q, double t, int n, int TimeSquare, double* space);

// Gauss-Jordan inverse with row pivoting, in place. x is n x m row-major with
// m >= n; its first n columns are replaced by their inverse and the other
// m - n columns undergo the same row operations (with m = n + 1 the last
// column becomes the solution of the system whose right-hand side it held).
// space: n ints. A singular matrix (pivot below 1e-100) prints
// "\nxmax = %.4e close to zero at %3d!\t\n" and ends the run (status 255).
void MatInverse(double* x, int n, int m, int* space);

// MatInverse for callers that go on without the inverse: on a singular
// matrix it prints nothing, stores the pivot and its row (from 0) and
// returns -1, with x left part-way through the elimination.
int MatInverseChecked(double* x, int n, int m, int* space, double* pivot, int* at);
