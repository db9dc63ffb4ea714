#include "util/error.h"

#include <cstdio>

void FatalError(const char* message) {
  printf("\nError: %s.\n", message);
  fflush(stdout);
  throw RunEnd(FAIL_STATUS, message);
}

void FatalError(const std::string& message) { FatalError(message.c_str()); }

void EndRun(int status, const char* why) {
  fflush(stdout);
  throw RunEnd(status, why);
}
