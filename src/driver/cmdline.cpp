// The options of the command line that every build of the program takes
// before the control file.
#include "driver/cmdline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/usage.h"
#include "util/threads.h"

namespace {

void RefuseThreads(const char* what) {
  printf("\nError: %s needs a whole number of threads from 1 to %d, or auto.\n", what,
         threads::MAX_THREADS);
}

}  // namespace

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
    n = threads::ParseCount(value);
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

bool AnswerInfoOption(int argc, char** argv) {
  const int info = argc > 1 ? InfoOption(argv[1]) : 0;
  if (info == 1)
    PrintUsage(stdout);
  else if (info)
    PrintVersion(stdout);
  return info != 0;
}
