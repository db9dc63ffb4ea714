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
