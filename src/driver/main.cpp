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
#include "driver/cmdline.h"
#include "driver/run.h"
#include "util/error.h"
#include "util/files.h"
#include "util/interrupt.h"

int main(int argc, char* argv[]) {
  if (AnswerInfoOption(argc, argv)) return 0;
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  if (!TakeThreadOption(args)) {
    fflush(stdout);
    return FAIL_STATUS;
  }
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  if (!CheckArguments(argc, argv)) return FAIL_STATUS;
  // Progress reaches a log file line by line, as it reaches a terminal.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  CatchInterrupts();
  int status = 0;
  try {
    status = RunToTheEnd(argc, argv);
  } catch (const RunEnd& e) {
    status = CloseAfterFailure(e.status, e.what());
    // The bootstrap samples end the run early on purpose, complete.
    if (e.status == 0 && status == 0 && com.bootstrap) PrintRunEnd();
  } catch (const std::bad_alloc&) {
    // A store too large for the memory of the machine.
    PrintError("oom");
    status = CloseAfterFailure(FAIL_STATUS, "oom");
  } catch (const std::exception&) {
    PrintError(INTERNAL_ERROR);
    status = CloseAfterFailure(FAIL_STATUS, "internal error");
  }
  fflush(stdout);
  return status;
}
