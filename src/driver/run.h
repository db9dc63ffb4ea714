// The run: start-up, the loop over data sets and the end of the run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

// Runs the whole program for the command line; returns the exit status of a
// run that ends normally (a failure throws RunEnd).
int RunProgram(int argc, char* argv[]);

// The last line of a run that completes: what was fitted, the lnL of the
// best tree, and where the results are ("Done: HKY85+G4 on 1 tree, lnL =
// ...; results in ...").
void PrintDoneLine(FILE* f);

// The screen's end of a run that completes: the list of the files written
// and the Done line.
void PrintRunEnd();

// RunProgram, then every result file closed (a close that fails ends the run
// as any failure does) and PrintRunEnd; returns RunProgram's status. Both
// mains run this.
int RunToTheEnd(int argc, char* argv[]);

// Analyses every gene of the data set on its own (Mgene = 1): the gene's
// patterns are presented as a data set of their own, then the settings of
// the whole data set are restored. fpair[0] is the pair-distance file
// ("2base.t"); space the scratch space.
void RunSeparateGenes(FILE* fout, FILE* fpair[], std::vector<char>& space);

// What the run loop does with a data set when its data sets are shared among
// several processes (the MPI build, driver/datasets.h): analyse it, only read
// it (to reach the next one in the sequence file, with the same settings the
// data sets before it leave), or end the loop.
enum class DataSetTurn { Analyse, ReadOnly, Stop };

// The points where the MPI build takes part in the run; null in tavorn.
struct RunHooks {
  virtual ~RunHooks() = default;
  // The seed of the run, the same in every process (given the local one).
  virtual uint32_t Seed(uint32_t seed) = 0;
  // Whether this process takes the lock of the folder and so writes results.
  virtual bool WritesResults() = 0;
  // Before data set idata (0-based): what to do with it. fout and fpair are
  // the run's main output and pair-distance files, which the hook may point
  // elsewhere for the data set.
  virtual DataSetTurn Begin(int idata, FILE*& fout, FILE*& fpair) = 0;
  // After data set idata, whose output is then complete.
  virtual void End(int idata, FILE*& fout, FILE*& fpair) = 0;
  // After the loop, before the summary of the run is written.
  virtual void Finish() = 0;
};
extern RunHooks* runHooks;
