// The output of one data set kept in memory, so that a data set can be
// fitted by one process and its results written by another (the MPI build,
// tavorn-mpi): while a capture runs, the screen, the run's result files and
// every file the analysis opens go into memory; the process that writes the
// results puts them into its files later, data set after data set, so that
// every file ends as a run of one process would leave it.
#pragma once
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "likelihood/summary.h"
#include "util/files.h"

// A file the analysis of the data set opened for writing (lnf, rates, ...).
struct OpenedFile {
  std::string name;
  std::string mode;
  std::string text;     // the whole file as it was left
  bool closed = false;  // false: still open when the data set failed
};

// What one data set wrote.
struct DataSetOutput {
  int idata = 0;       // 0-based
  bool ended = false;  // the run ended in it (an error, or one of the ends with status 0)
  int status = 0;      // the exit status then
  std::string why;     // the reason of the failure, as the end of the output names it
  // The screen, and the run's files: main output, rst, rst1, rub, 2base.t, rst2.
  std::string screen, fout, frst, frst1, frub, fpair, frst2;
  std::vector<OpenedFile> opened;    // in the order of opening
  std::vector<SummaryDataSet> sets;  // the summary records it added
};

// The output in a byte string and back (Unpack: false when the bytes are
// not one whole output).
std::string Pack(const DataSetOutput& out);
bool Unpack(const std::string& bytes, DataSetOutput& out);

// A stream on a text in memory, with reading, writing and seeking, for the
// files of a captured data set (stored where the caller keeps text).
// discard: the writes are dropped.
FILE* OpenMemoryStream(std::string* text, const char* mode, bool discard = false);

// Points the output of one data set into memory: standard output, fout and
// fpair (the run's main output and pair-distance files), com.frst, frst1,
// frub and frst2, and every file opened until Stop.
class DataSetCapture final : public FileRedirect {
 public:
  void Start(int idata, FILE*& fout, FILE*& fpair);
  // Puts the run's files and standard output back and returns what was
  // written. Files the analysis left open are closed (marked as open).
  DataSetOutput Stop(FILE*& fout, FILE*& fpair);
  // The same after a failure has unwound the run, whose fout and fpair are
  // gone: only standard output and com's files are put back.
  DataSetOutput Abandon();
  bool Active() const { return active_; }
  FILE* Open(const std::string& name, const char* mode) override;

 private:
  struct File {
    OpenedFile file;
    FILE* f = nullptr;
    bool closed = false;  // closed by the analysis
  };
  DataSetOutput Collect();
  bool active_ = false;
  FILE* saved_[7] = {};     // stdout, fout, fpair, frst, frst1, frub, frst2
  FILE* captured_[7] = {};  // the streams in their place
  FileRedirect* before_ = nullptr;
  DataSetOutput out_;
  std::vector<SummaryDataSet> savedSets_;
  // The run's tables of ancestral states and site rates, open across data
  // sets: a data set writes its rows into a table of its own in memory.
  FILE* savedTables_[2] = {};
  std::deque<File> files_;  // stable addresses for the streams
};

// The text a failure adds to the screen and its status and reason, for the
// exception in flight inside a catch block: what main() prints and returns
// for it (RunEnd has printed its message already).
void DescribeFailure(std::string& screen, int& status, std::string& why);

// Writes a data set's output into the run's files (fout and fpair: the main
// output and pair-distance files): the screen into standard output, the parts of the run's files
// into fout, fpair and com's files, the opened files through OpenFile (so they are registered and
// listed as in a run of one process), the summary records into summary.
void WriteDataSetOutput(const DataSetOutput& out, FILE* fout, FILE* fpair);
