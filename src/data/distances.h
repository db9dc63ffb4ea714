// Pairwise distances between the sequences of the data set.
#pragma once
#include <cstdio>
#include <vector>

// Distance matrix and ancestor table, lower triangle without diagonal: pair
// i > j at i(i-1)/2 + j. Sized by the driver for each data set (empty for
// large ones); filled by
// PairwiseDistances (distances) and FindAncestors (ancestors).
struct DistanceStore {
  std::vector<double> SeqDistance;
  std::vector<int> ancestor;
};
extern DistanceStore dist;

// Fills the distance matrix when it is sized for the data set (the driver
// sizes it only where the least-squares start may use it), prints it to
// fout and writes it to fds (either may be null). Models above TN93 use the TN93 formula. alpha > 0
// applies the gamma correction. Returns 0, or -1 when some distance came out negative.
int PairwiseDistances(FILE* fout, FILE* fds, int model, double alpha);

// Distance of sequences is and js from the patterns (pairwise deletion when
// cleandata = 0); 9 when the pair has no comparable site. *kappa receives the
// pair's transition/transversion parameter where the model has one.
double PairDistance(int is, int js, int model, double alpha, double* kappa);

// The formula step: F is the 4 x 4 pair matrix (T C A G), normalised to sum
// 1. Returns the distance (9 when a formula cannot be applied) and sets
// *kappa (999 when it cannot be estimated).
double DistanceFromPairMatrix(const double F[16], int model, double alpha, double* kappa);
