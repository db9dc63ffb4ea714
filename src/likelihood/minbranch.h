// Branch-by-branch optimisation (method 1, 2, 3): branch lengths fitted one
// at a time by Newton steps with analytic derivatives, alternating (minB) or
// nested (minB2) with the fit of the substitution parameters by ming2.
#pragma once
#include <cstdio>
#include <span>
#include <vector>

// State of the branch optimiser.
// - tolerance: convergence tolerance of minbranches; written only by minB
//   (0 until the first minB of the run).
// - trace: the screen-trace level of minbranches (a copy of noisy); set by
//   minB and minB2.
// - work: buffer of the branch-likelihood routines (BranchWorkDoubles());
//   sized by minB and minB2 (and by minbranches when empty), freed by them.
// - d2: per branch of the table, the second derivative of -lnL in its
//   length at the end of the last minbranches, or (1 - q) q / ls with
//   q = 0.25 / ls for a branch of length <= 1e-6 or with a second derivative
//   <= 1e-100; all -1 when minB finished with a joint fit by ming2.
// - d2valid: d2 belongs to the fit that minB just finished (set by minB,
//   cleared by minB2 and at the start of both); d2lengths holds the branch
//   lengths of that fit in table order, so that a later tree is not given
//   its numbers.
// - nestedAsBranch: set by minB2 once it has handed a fit without
//   substitution parameters to minB (and said so, once in the run).
// Read by the tree evaluation for the "HessianDiagonal" block of "rst2"
// (through BranchHessianDiagonal) and by the multi-locus analysis (through
// the space handed to minB).
struct MinBranchRecord {
  double tolerance = 0;
  int trace = 0;
  std::vector<double> work;
  std::vector<double> d2;
  int d2valid = 0;
  std::vector<double> d2lengths;
  int nestedAsBranch = 0;
};
extern MinBranchRecord minbrec;

// Factors tried on all branch lengths at once (the start and the converged
// fit of minB, the second start of a large gamma shape).
inline constexpr double WHOLE_TREE_SCALES[] = {1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 2, 4};

// The scale of the whole tree: the branch lengths of x (its first
// com.ntime entries, within the bounds xb) times each factor of scales,
// with the other parameters held. When the best raises the likelihood by
// more than gain over lnL (-lnL in x's terms), returns true with the whole
// vector in *best, its -lnL in *value and its factor in *factor. The model
// state is that of the last vector tried.
bool BestScaledLengths(const double* x, const double* xb, double lnL,
                       std::span<const double> scales, double gain, std::vector<double>* best,
                       double* value, double* factor);

// Fits all np parameters of x (bounds xb: lower and upper of entry i at
// xb[2i], xb[2i+1]) by rounds of ming2 on the substitution parameters and
// minbranches on the branch lengths, to tolerance e. *lnL is -lnL, in and
// out; it is evaluated first when not positive. fout: trace of the rounds,
// or null. space: scratch of at least max(MinimiserSpaceDoubles(np), nnode)
// doubles; on return its first nbranch doubles hold the branch second
// derivatives (all nnode first doubles -1 after a joint fit).
// The rounds end when one gains less than e, or when the printed lnL and
// parameters can no longer move; every branch length times a common factor
// is tried on the start and on the converged fit, which starts again from a
// better scale. Needs com.ntime > 0 and clock 0. Returns 0, or -1 when the
// round limit was reached.
int minB(FILE* fout, double* lnL, double* x, const double* xb, double e, double* space);

// ming2 on the substitution parameters with minbranches inside the
// objective (method 3); same arguments as minB (space: at least
// MinimiserSpaceDoubles(np - ntime) doubles). Returns 0. It starts from the
// maximum of minB's rounds, and the nested fit runs only where its slopes
// there (those of the likelihood with the fitted lengths held) promise a
// gain. A vector of branch lengths alone (np = ntime) is fitted by minB
// instead, with its result (space: at least nnode doubles).
int minB2(FILE* fout, double* lnL, double* x, const double* xb, double e, double* space);

// The objective of minB2 and the branch rounds of minB: optimises every
// branch length of the current tree (one cycle after another until a cycle
// gains less than minbrec.tolerance, at most 1000) with the substitution
// parameters xsub held, and returns -lnL. Needs com.ntime = 0 and
// com.fix_blength = 2 (set by minB and minB2). n is not used.
double minbranches(double* xsub, int n);

// The branch second derivatives of the last minB when they belong to the
// current tree (nbranch entries, the tree's branch lengths those of that
// fit), else null.
const double* BranchHessianDiagonal();
