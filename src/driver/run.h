// The run: start-up, the loop over data sets and the end of the run.
#pragma once
#include <cstdio>
#include <vector>

// Runs the whole program for the command line; returns the exit status of a
// run that ends normally (a failure throws RunEnd).
int RunProgram(int argc, char* argv[]);

// Analyses every gene of the data set on its own (Mgene = 1): the gene's
// patterns are presented as a data set of their own, then the settings of
// the whole data set are restored. fpair[0] is the pair-distance file
// ("2base.t"); space the scratch space. Returns 0.
int RunSeparateGenes(FILE* fout, FILE* fpair[], std::vector<char>& space);

// The per-data-set stores of conditional probabilities and pattern
// likelihoods, sized by the run loop for each data set (sizes in bytes as
// printed). Written by the run loop; the likelihood code works in them.
struct DataSetStores {
  std::vector<double> conP0;  // npatt x ns x nstate, only with cleandata = 0
  std::vector<double> conP1;  // (ns - 1) x npatt x nstate
  std::vector<double> fhK;    // npatt x ncatG, only with alpha or nparK
  size_t conP0Bytes = 0;      // of the block last allocated (0 when none was)
  size_t conP1Bytes = 0;
  size_t fhKBytes = 0;
};
extern DataSetStores stores;
