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

int InfoAsked(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (int info = InfoOption(argv[i])) return info;
  return 0;
}

bool AnswerInfoOption(int argc, char** argv) {
  const int info = InfoAsked(argc, argv);
  if (info == 1)
    PrintUsage(stdout);
  else if (info)
    PrintVersion(stdout);
  return info != 0;
}

Arguments ReadArguments(int argc, char** argv) {
  Arguments a;
  bool named = false;
  for (int i = 1; i < argc && a.refused.empty(); i++) {
    const std::string arg = argv[i];
    // Every option of the command line is taken out before this, so what
    // starts with "-" is none the program knows ("-x", "--", "-T8").
    if (arg[0] == '-') {
      a.refused = "unknown option " + arg;
    } else if (arg.find('=') != std::string::npos) {
      a.options.push_back(arg);
    } else if (!named) {
      a.ctlf = arg;
      named = true;
    } else {
      a.refused = "one control file is read, " + a.ctlf + ": what is " + arg +
                  "? (options of the control file are given as key=value)";
    }
  }
  return a;
}

bool CheckArguments(int argc, char** argv) {
  const Arguments a = ReadArguments(argc, argv);
  if (a.refused.empty()) return true;
  printf("\nError: %s.\n", a.refused.c_str());
  PrintUsageLine(stdout);
  fflush(stdout);
  return false;
}
