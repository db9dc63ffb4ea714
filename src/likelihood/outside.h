// Derivatives of lnL in every branch length at once, from one pass up the
// tree (the conditional vectors) and one pass down it (outside vectors).
//
// For the branch from node u to its son s, the likelihood of pattern h in
// rate category c is
//   f_hc = sum over i of O_s[h][i] x (sum over j of P_s[i][j] L_s[h][j]),
// where L_s is s's conditional vector and O_s the outside vector at the top
// of the branch: the data off the subtree of s given the state at u,
//   O_s = G_u x (product over the other sons k of u of P_k L_k),
//   G_root = pi, G_s[j] = sum over i of O_s[i] P_s[i][j].
// Its derivative in the length t_s takes dP_s/dt in place of P_s, and
//   d lnL / d t_s = sum over h of w_h sum over c of post_hc (f'_hsc / f_hc)
// with post_hc = catFreq_c f_hc / f_h, the probability of category c at
// pattern h. The ratio f'/f is the same whatever factor a pattern's vectors
// carry, so the outside vectors are simply rescaled at every node and the
// scaling nodes of the conditional vectors need no bookkeeping beyond the
// category probabilities.
//
// Covered: no clock, homogeneous models with an eigen system (JC69 to REV),
// one rate, or discrete-gamma categories or free rate classes with vectors
// per category, several genes with their own rates or models (Mgene 0, 2 to
// 4, one gamma shape), an interior node at the root.
// Anything else leaves the branch lengths to differences.
#pragma once

// Whether BranchGradient covers the current model and tree, given vectors
// per rate category where there are categories.
bool BranchGradientCovers();
// Whether it can serve them with the current stores.
bool BranchGradientApplies();

// The gradient of -lnL (the likelihood function's value) at x in the branch
// lengths, x[0 .. com.ntime): fills g[0 .. com.ntime) and returns com.ntime,
// or returns 0 and leaves g alone when the case is not covered (n must be
// com.np). Recomputes the conditional vectors at x. The pattern loops run on
// the thread pool; the result is the same to the last bit for every thread
// count.
int BranchGradient(const double* x, int n, double* g);

// The matrix of second derivatives of -lnL at x in the branch lengths,
// into the first com.ntime rows and columns of H (rows ld apart): returns
// com.ntime, or 0 and leaves H alone when the case is not covered (one gene
// only). Recomputes the conditional vectors at x. Runs on the calling thread.
int BranchHessian(const double* x, int n, double* H, int ld);

// While one lives, ming2 on the likelihood function takes the branch entries
// of its gradient from BranchGradient (the other entries keep their
// differences).
struct AnalyticBranchGradient {
  AnalyticBranchGradient();
  ~AnalyticBranchGradient();
  AnalyticBranchGradient(const AnalyticBranchGradient&) = delete;
  AnalyticBranchGradient& operator=(const AnalyticBranchGradient&) = delete;
};
