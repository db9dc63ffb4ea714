// Nucleotide substitution models: the rate matrix Q of each of the eleven
// models (JC69 .. UNRESTu, codes as in com.h), its eigen system, and the
// propagation of base frequencies from the root under non-homogeneous models.
// States are T C A G (0..3); every 4 x 4 matrix is 16 doubles by rows,
// entry [i][j] for a change from i to j. Every Q is scaled to a mean rate of
// 1 (sum over i of pi_i * -Q[i][i] = 1), so branch lengths are expected
// substitutions per site.
#pragma once
#include <cstdio>

// ---- eigen system of the current rate matrix ----
// Written by EigenTN93, EigenTN93Roots and RateMatrixREV (through the
// parameter set-up, the per-gene set-up, BranchPMatrix under nhomo >= 2,
// OldDistributions and the multi-locus set-up); read by PMatCijk and the
// branch-length optimiser.
// P(t)[i][j] = sum over k < nRoots of Cijk[(i*4 + j)*nRoots + k] * exp(t*Root[k]);
// Root[0] is always 0. For nRoots < 4 the terms of equal roots are summed
// into one k (JC69, F81: 2 roots; K80, F84: 3 roots).
extern double Root[4];
extern double Cijk[64];
extern int nRoots;  // 2, 3 or 4; 4 at start

// The number of rate parameters of one set of model m, for m = 0..8
// (0, 1, 0, 1, 1, 1, 2, 5, 11); REVu and UNRESTu count their rate classes
// (com.nrate) instead.
extern const int nRateModel[9];

// Closed-form eigen system of a model of the TN93 family (codes 0..6).
// For JC69 and F81 sets com.kappa to 1 and uses kappa1 = kappa2 = 1; when
// com.model is below TN93, kappa2 is taken equal to kappa1. Writes *nroots,
// root[4] and cijk[(*nroots) * 16]. A model code above 6 ends the run with
// "model in EigenTN93".
void EigenTN93(int model, double kappa1, double kappa2, const double pi[4], int* nroots,
               double* root, double* cijk);

// The root-only refresh: recomputes root[4] of a TN93-family model from the
// kappa values, for a pi that has not changed since the EigenTN93 call that
// set Cijk and nRoots (those depend on pi alone). Same kappa rules as
// EigenTN93, but never writes com.kappa.
void EigenTN93Roots(int model, double kappa1, double kappa2, const double pi[4], double* root);

// REV and REVu (com.model decides which). rates: 5 (REV: T-C, T-A, T-G, C-A,
// C-G relative to A-G = 1) or the rate classes of com.StepMatrix (REVu).
// With fout: prints the rate parameters and base frequencies (only when
// com.nhomo is 0), the average Ts/Tv and Q, and returns without touching the
// eigen system. With fout == nullptr: decomposes Q into root[4], cijk[64]
// (layout for 4 roots) and sets *n = 4.
void RateMatrixREV(FILE* fout, const double* rates, const double pi[4], int* n, double* root,
                   double* cijk);

// UNREST and UNRESTu (com.model decides which). rates: 11 off-diagonal rates
// in row order (T->C, T->A, T->G, C->T, C->A, C->G, A->T, A->C, A->G, G->T,
// G->C) relative to G->A = 1 (UNREST), or the rate classes of com.StepMatrix
// (UNRESTu). Builds the scaled Q into Q[16] and writes the stationary
// distribution of Q into com.pi; pi (read after that, every caller passes
// com.pi) gives the scaling to mean rate 1. Prints rates, frequencies, Ts/Tv
// and Q when fout is given.
void RateMatrixUNREST(FILE* fout, double* Q, const double* rates, const double* pi);

// Stationary distribution pi[n] of an n x n rate matrix Q (rows summing to 0).
// space: at least n*(n+1) doubles; ipiv: at least n ints. A singular system
// ends the run with the message of MatInverse.
void StationaryFromQ(const double* Q, double* pi, int n, double* space, int* ipiv);

// The common solver of StationaryFromQ and StationaryFromP: pi[n] with
// pi (M - shift I) = 0 and sum of pi = 1, for an n x n matrix M (shift 0 for
// a rate matrix, 1 for a transition matrix). Scratch as above.
void StationaryDistribution(const double* M, double shift, double* pi, int n, double* space,
                            int* ipiv);
