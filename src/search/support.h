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
#include <functional>
#include <string>
#include <vector>

#include "util/error.h"

// The option combinations the supports cannot run with, refused once the
// control file is read.
void CheckSupportOptions();

// Before the analysis of the data set (its data read, its search not yet
// run): the data and settings every replicate starts from, and seed, the
// run's seed: replicate b draws from a stream of its own, derived from seed
// and b alone, so that a run repeats to the byte on any number of threads
// or processes. Refuses the data the supports cannot use (site patterns as
// input, fewer than four sequences). In a process of tavorn-mpi that only
// searches replicates for process 0 (ReplicateShare::Help), the run of that
// process ends here.
void BeginSupport(uint32_t seed);

// After the analysis: the replicates, the supports of the tree the run
// found (runmode 0: the best-fitting tree of the tree file) and their
// output into fout and the files. workers > 1: the replicates are shared
// among that many worker processes (util/workers.h); with a ReplicateShare
// among the processes of the MPI job.
struct SupportFiles {
  std::string supportTree;  // the tree with the supports as labels (P.support.tree)
  std::string bootTrees;    // the replicates' trees (P.boottrees)
};
void RunSupport(FILE* fout, int workers, const SupportFiles& files);

// The search of replicate b (0-based) from what BeginSupport kept: a text
// that depends on b and on that alone. A replicate that fails throws
// RunEnd (its message, if any, gone with the replicate's output).
using ReplicateSearch = std::function<std::string(int b)>;

// The replicates shared among the processes of an MPI job (tavorn-mpi sets
// it; null in tavorn). Every process reads the data set as process 0 does,
// so that any of them can search any replicate.
struct ReplicateShare {
  virtual ~ReplicateShare() = default;
  // In BeginSupport. In a process that does not write the results: searches
  // the replicates handed to it until none is left, then ends the run of
  // this process (throws). Returns at once in the process that writes them.
  virtual void Help(const ReplicateSearch& search) = 0;
  // In the process that writes the results: the texts of the n replicates
  // in the order of b, searched here and by the others. done(k) is called
  // as the k-th is in. The replicate of the lowest b that fails ends the
  // run, as it would searched in order: failed(b, e) prints its message and
  // e is thrown.
  virtual std::vector<std::string> Gather(int n, const ReplicateSearch& search,
                                          const std::function<void(int, const RunEnd&)>& failed,
                                          const std::function<void(int)>& done) = 0;
};
extern ReplicateShare* replicateShare;

// The search of one replicate, on the current data (com); leaves the tree it
// found as the current tree. Every replicate is searched here and nowhere
// else.
void SearchReplicate(FILE* fout, std::vector<char>& space);
