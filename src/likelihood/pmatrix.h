// Transition probabilities P(t) along one branch: 16 doubles by rows,
// P[i][j] = probability of state j at the end of a branch of length t given
// state i at its start (states T C A G). Nothing here allocates.
#pragma once

// Scratch matrix for the branch being worked on; overwritten by every
// request. Written by the conditional-likelihood code, OldDistributions and
// whoever asks for one P at a time; read right after by the same caller.
extern double PMat[16];

// P(t) from the current eigen system (Root, Cijk, nRoots). t < 1e-200
// (negative t included) gives the identity; with noisy >= 4 a t below -0.001
// is reported first. Tiny negative entries from rounding are set to 0.
void PMatCijk(double* P, double t);

// P(t) into P[0..15] and, with derivatives, dP/dt into P[16..31] and
// d2P/dt2 into P[32..47], from the current eigen system with every root
// multiplied by rate (gene rate x category rate). No clamping of rounding
// below zero: the derivatives must match the value.
void EigenPMatrices(double t, double rate, bool derivatives, double* P);

// Closed form for JC69 (|kappa - 1| < 1e-5) and K80. t < 1e-100 gives the
// identity; t < -0.01 is reported.
void PMatK80(double* P, double t, double kappa);

// P for the branch that ends in node inode, of effective length t, under the
// current model: per-node kappa (and pi for nhomo >= 3) under nhomo >= 2, the
// matrix exponential of Q for UNREST and UNRESTu (whose rates are read from
// x after the times and gene-rate blocks; this also rewrites com.pi), and
// the installed eigen system otherwise.
void BranchPMatrix(double* P, const double* x, double t, int inode);

// Stationary distribution pi[n] of an n x n transition matrix P.
// space: at least n*(n+1) doubles; ipiv: at least n ints. A singular system
// ends the run with the message of MatInverse.
void StationaryFromP(const double* P, double* pi, int n, double* space, int* ipiv);

// Base frequencies expected at inode and every node below it, propagated from
// the root's node pi along the branches (nodes' kappa, or com.kappa when
// fix_kappa is set, and nodes' pi): freqs[node*4 + j]. Replaces the global
// eigen system and PMat. Runs only with com.alpha = 0 and a TN93-family
// model; otherwise prints "OldDistributions() does not run when alpha > 0 or
// model >= TN93" and returns -1. Returns 0 on success.
int OldDistributions(int inode, double* freqs);
