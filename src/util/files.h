// Opening and closing the program's files. Every file opened here is
// registered, so that a run that ends early still flushes and closes its
// result files, and a write error (full disk) is a fatal error naming the file.
// A file opened for writing ("w", "w+") is written under a temporary name in
// the folder it goes to and takes the place of the old file only when it is
// complete: in a run (DeferPlacing) all of its files take their places
// together once the run is complete, so that a run that fails leaves the older
// files as they were, but for those marked with KeepWhenIncomplete.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Opens a file; the name buffer may be rewritten by the prompt (a read mode
// that fails asks once for the full path name). Ends the run on failure.
FILE* OpenFile(std::string& name, const char* mode);
FILE* OpenFile(const char* name, const char* mode);

// Plain open without a prompt: nullptr (errno set) when the file cannot be
// opened. The file is registered like the others. A folder cannot be opened
// for reading.
FILE* OpenFilePlain(const char* name, const char* mode);

// Flushes and closes a registered (or any) file, puts it in its place (in a
// run: marks it complete, to take its place with the others at the end), and
// sets the handle to nullptr. A write error ends the run with
// "error writing file <name>".
void CloseFile(FILE*& f);

// From now on (a run of the program) a file closed complete keeps its
// temporary name until CloseAllFiles: a run that fails at its end never leaves
// some of its files in place beside older ones.
void DeferPlacing(bool on = true);

// Flushes a file; a write error is fatal as in CloseFile.
void FlushFile(FILE* f);

// Marks an open file to be put in place even when the run fails (the main
// output file, the trace): it then ends with a line saying that the run did
// not complete.
void KeepWhenIncomplete(FILE* f);

// The results written so far are complete and the run goes on with a step
// that only adds to them (the ancestral reconstruction after a fit): a
// failure from now on puts every file of the run in its place as written,
// noted (the file the step writes) with the note of KeepWhenIncomplete.
void KeepEveryFile(FILE* noted);

// True after KeepEveryFile while every file could be written: a failure then
// keeps the run's files, and the run may add what completes them.
bool EveryFileKept();

// A file of an earlier run that would pass for one of this run's results (a
// stale summary): removed once the run is complete (or its files are kept,
// EveryFileKept), just before the new files take their places, so that a
// file of the name that the run writes stays. Plain files only.
void RemoveWhenComplete(const std::string& name);

// Closes every registered file. With check set (the run is complete) every
// file, closed before or now, takes its place and write errors are fatal.
// Without it (a failed or interrupted run, why saying how it ended) only the
// files marked with KeepWhenIncomplete take their place, with the note (all
// of them after KeepEveryFile); the others are dropped and the older files
// of those names stay.
void CloseAllFiles(bool check, const std::string& why = "");

// CloseAllFiles for a run that ends with status (a failure, or one of the
// early ends with status 0) for the reason why; a write error found then
// gives the failure status. Returns the status of the run.
int CloseAfterFailure(int status, const std::string& why);

// The names of the files opened for writing so far in the run, in the order
// they were first opened (each once, closed files included).
const std::vector<std::string>& FilesWritten();

// Those of FilesWritten that hold something once the run has closed them:
// a file opened but left empty (the minimiser's trace "rub" when noisy < 3)
// or dropped by a failed run is not among them.
std::vector<std::string> FilesWithResults();

// The name a registered file was opened with ("" when unknown).
std::string FileName(FILE* f);

// Where the files go while a data set is fitted for a process that writes
// the results elsewhere (the MPI build): with a redirect set, every file the
// program opens is opened by it instead, and is not registered here.
struct FileRedirect {
  virtual ~FileRedirect() = default;
  // nullptr with errno set when the file cannot be opened.
  virtual FILE* Open(const std::string& name, const char* mode) = 0;
};
// Sets the redirect (nullptr: files are opened here again); returns the one
// it replaces.
FileRedirect* SetFileRedirect(FileRedirect* redirect);

// The prefix P of the names of the run's result files: with one, the file
// "rst" is written as "P.rst" (P may lead into a folder). Empty: the plain
// names.
void SetResultPrefix(const std::string& prefix);
const std::string& ResultPrefix();
// The name the run writes the result file `name` under.
std::string ResultName(const std::string& name);

// Longest file name accepted anywhere.
constexpr size_t MAX_FILENAME = 255;

// True when standard input is a terminal: keyboard waits happen only then.
bool InputIsTerminal();

// Waits for one character from the keyboard, only when standard input is a
// terminal; otherwise returns at once.
void WaitForKey();
