// Bootstrap supports of the branches of the run's tree (option support = N,
// -b N): N replicates of the alignment, each drawn site by site within its
// genes as the bootstrap samples are (boot.txt), each searched as the main
// run searches; the support of a branch is the percentage of the replicate
// trees that hold its split. Written into the main output, the summary
// (JSON, "support"), P.support.tree (the tree with the supports as node
// labels) and P.boottrees (the tree of every replicate).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The option combinations the supports cannot run with, refused once the
// control file is read.
void CheckSupportOptions();

// Before the analysis of the data set (its data read, its search not yet
// run): the data and settings every replicate starts from. Refuses the
// data the supports cannot use (site patterns as input, fewer than four
// sequences).
void BeginSupport();

// After the analysis: the replicates, the supports of the tree the run
// found (runmode 0: the best-fitting tree of the tree file) and their
// output into fout and the files. seed is the run's seed: replicate b draws
// from a stream of its own, derived from seed and b alone, so that a run
// repeats to the byte on any number of threads. workers > 1: the replicates
// are shared among that many worker processes (util/workers.h).
struct SupportFiles {
  std::string supportTree;  // the tree with the supports as labels (P.support.tree)
  std::string bootTrees;    // the replicates' trees (P.boottrees)
};
void RunSupport(FILE* fout, uint32_t seed, int workers, const SupportFiles& files);

// The search of one replicate, on the current data (com); leaves the tree it
// found as the current tree. Every replicate is searched here and nowhere
// else.
void SearchReplicate(FILE* fout, std::vector<char>& space);
