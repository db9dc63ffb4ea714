// Process entry: runs the analysis and turns the end of the run into the
// exit status, after every result file has been flushed and closed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "core/com.h"
#include "driver/run.h"
#include "driver/usage.h"
#include "util/error.h"
#include "util/files.h"
#include "util/interrupt.h"
#include "util/threads.h"

namespace {

// Closes the result files of a run that failed; a write error found then
// keeps the failure status.
int CloseAfterFailure(int status, const std::string& why) {
  try {
    CloseAllFiles(status == 0, why);
  } catch (const RunEnd& e) {
    status = e.status;
  }
  return status;
}

// A thread count as written after -T or --threads: a whole number from 1
// to threads::MAX_THREADS, or "auto" (the processors); 0 when it is neither.
int ThreadCount(const char* v) {
  if (v == nullptr) return 0;
  if (!strcmp(v, "auto")) return threads::Processors();
  char* end = nullptr;
  const long n = strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 1 || n > threads::MAX_THREADS) return 0;
  return static_cast<int>(n);
}

void RefuseThreads(const char* what) {
  printf("\nError: %s needs a whole number of threads from 1 to %d, or auto.\n", what,
         threads::MAX_THREADS);
}

// Takes -T N, --threads N and --threads=N out of the arguments and sets the
// thread count from them, else from TAVORN_THREADS, else 1. Returns false
// (after the message) for a value that is not a thread count.
bool TakeThreadOption(std::vector<char*>& args) {
  int n = 0;
  for (size_t i = 1; i < args.size();) {
    const char* a = args[i];
    const char* value = nullptr;
    size_t taken = 2;
    if (!strcmp(a, "-T") || !strcmp(a, "--threads")) {
      value = i + 1 < args.size() ? args[i + 1] : nullptr;
    } else if (!strncmp(a, "--threads=", 10)) {
      value = a + 10;
      taken = 1;
    } else {
      i++;
      continue;
    }
    n = ThreadCount(value);
    if (n == 0) {
      RefuseThreads(a[1] == '-' ? "--threads" : "-T");
      return false;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + taken, args.size())));
  }
  if (n == 0) {
    bool bad = false;
    n = threads::FromEnvironment(&bad);
    if (bad) {
      RefuseThreads("TAVORN_THREADS");
      return false;
    }
  }
  threads::SetCount(n > 0 ? n : 1);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  const bool info = args.size() > 1 && InfoOption(args[1]);
  if (!info && !TakeThreadOption(args)) {
    fflush(stdout);
    return FAIL_STATUS;
  }
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  if (argc > 1 && InfoOption(argv[1])) {
    if (InfoOption(argv[1]) == 1)
      PrintUsage(stdout);
    else
      PrintVersion(stdout);
    return 0;
  }
  // Progress reaches a log file line by line, as it reaches a terminal.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  CatchInterrupts();
  int status = 0;
  try {
    status = RunProgram(argc, argv);
    CloseAllFiles(true);
    PrintFilesWritten(stdout, com.outfile);
  } catch (const RunEnd& e) {
    status = CloseAfterFailure(e.status, e.what());
  } catch (const std::bad_alloc&) {
    // A store too large for the memory of the machine.
    printf("\nError: oom.\n");
    status = CloseAfterFailure(FAIL_STATUS, "oom");
  } catch (const std::exception& e) {
    printf("\nError: %s.\n", e.what());
    status = CloseAfterFailure(FAIL_STATUS, e.what());
  }
  fflush(stdout);
  return status;
}
