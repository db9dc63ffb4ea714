#include "util/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// True when standard error leads somewhere else than standard output (a log
// file). Where both lead to one place (a terminal showing both, 2>&1 into
// one log) the message is shown once; so it is where the screen output is
// kept in memory to be printed by another process (tavorn-mpi).
bool ErrorGoesElsewhere() {
  struct stat so, se;
  const int out = fileno(stdout);
  if (out < 0 || fstat(out, &so) != 0 || fstat(fileno(stderr), &se) != 0) return false;
  return so.st_dev != se.st_dev || so.st_ino != se.st_ino;
}

}  // namespace

void PrintError(const char* message) {
  printf("\nError: %s.\n", message);
  fflush(stdout);
  if (ErrorGoesElsewhere()) {
    fprintf(stderr, "Error: %s.\n", message);
    fflush(stderr);
  }
}

void FatalError(const char* message) {
  PrintError(message);
  throw RunEnd(FAIL_STATUS, message);
}

void FatalError(const std::string& message) { FatalError(message.c_str()); }

void EndRun(int status, const char* why) {
  fflush(stdout);
  // The caller printed what went wrong in its own words; the run still ends
  // on a line of its own that starts with "Error:".
  if (status == FAIL_STATUS) PrintError(why);
  throw RunEnd(status, why);
}
