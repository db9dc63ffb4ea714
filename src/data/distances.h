// Pairwise distances between the sequences of the data set.
#pragma once
#include <cstdio>
#include <vector>

// Distance matrix and ancestor table, lower triangle without diagonal: pair
// i > j at i(i-1)/2 + j. Sized by the driver for each data set; filled by
// PairwiseDistances (distances) and FindAncestors (ancestors).
struct DistanceStore {
  std::vector<double> SeqDistance;
  std::vector<int> ancestor;
};
extern DistanceStore dist;

// Fills the distance matrix, prints it to fout and writes it to fds (either
// may be null). Returns 0, or -1 when some distance came out negative.
int PairwiseDistances(FILE* fout, FILE* fds, int model, double alpha);
