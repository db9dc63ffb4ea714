// The likelihood of the data as a function of the length t of one branch,
// the branch between the current root r and its son a, with every other
// branch length and every substitution parameter held. The tree must be
// rooted at one end of the branch (see MoveRoot): then -lnL(t) is one sum
// over patterns of the root's vector, P(t) and a's vector,
//   f_h(t) = sum over i, j of pi_i conP[r][h][i] P(t)[i][j] conP[a][h][j],
// and its derivatives in t come from the eigen system (Root, Cijk):
//   P(t)[i][j] = sum over k of Cijk[ij][k] exp(Root[k] rgene[g] t).
// r's vector is the one computed before r became the root (the data on
// r's side of the branch) and a's the one computed for the current rooting
// (the data on the other side); every scaling node's factors count once.
//
// The sums over patterns run in blocks of patterns on the worker threads
// (util/threads.h); the results are the same bits for every thread count.
//
// All four routines take (t, a, r, xsub, out, work): xsub the substitution
// parameters (the vector after the times block, as the per-gene set-up reads
// it while com.ntime is 0), out the results, work at least
// BranchWorkDoubles() doubles. They return 0.
#pragma once

// Doubles of the work buffer of the branch-likelihood routines: three 4 x 4
// matrices (P and its two derivatives) and, when the rate categories have
// conditional vectors of their own (conPPerCat), 4 doubles per pattern
// (f, f', f'' and the scaling offset of the pattern).
int BranchWorkDoubles();

// The scale factors enter every pattern as an offset (the sum of its
// factors over the scaling nodes, and with rate categories the weights
// these sums give the categories) that depends on the vectors alone, not on
// t. HoldBranchScales computes the offsets for the vectors as they are now;
// until ReleaseBranchScales the four routines take them from there instead
// of computing them at every call, with the same bits. The vectors must not
// change in between (the branch optimiser holds them while it moves one
// branch).
void HoldBranchScales();
void ReleaseBranchScales();

// Patterns per block of the worker threads in the four routines, with one
// rate and with rate categories: a block's sums and logarithms take some
// microseconds, well above the cost of handing it to a thread. Multiples of
// 8; the results do not depend on them (tests make them small, so that a
// small alignment is cut into many blocks).
struct BranchBlocks {
  int oneRate = 1024;
  int categories = 256;
};
extern BranchBlocks branchBlocks;

// out[0] = -lnL(t), one rate for all sites.
int lfunBranch(double t, int a, int r, const double* xsub, double* out, double* work);

// out[0] = -lnL(t), out[1] and out[2] its first and second derivatives in t.
int lfunBranchDerivs(double t, int a, int r, const double* xsub, double* out, double* work);

// The same two with rate categories whose conditional vectors are kept per
// category (conPPerCat): f_h sums the categories with weights catFreq and,
// with scaling, exp(category scale sum - the pattern's largest such sum).
int lfunt_SiteClass(double t, int a, int r, const double* xsub, double* out, double* work);

// Needs com.sspace >= 16 x (16 + 2 npatt) bytes; with less it prints
// "\n%d bytes in space, %d bytes needed" and ends the run.
int lfuntdd_SiteClass(double t, int a, int r, const double* xsub, double* out, double* work);

// A trial length of the Newton steps on the branch: out[0] = -lnL(t), bit
// for bit what lfunBranch (lfunt_SiteClass with conPPerCat) gives, with its
// warnings, and out[1], out[2] the derivatives beside it, as
// lfunBranchDerivs (lfuntdd_SiteClass) gives them: an accepted step then
// has the derivatives of the next one without another pass over the
// patterns.
int BranchTrial(double t, int a, int r, const double* xsub, double* out, double* work);
