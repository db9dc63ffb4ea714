// Process entry: runs the analysis and turns the end of the run into the
// exit status, after every result file has been flushed and closed.
#include <cstdio>

#include "driver/run.h"
#include "util/error.h"
#include "util/files.h"

int main(int argc, char* argv[]) {
  int status = 0;
  try {
    status = RunProgram(argc, argv);
    CloseAllFiles(true);
  } catch (const RunEnd& e) {
    status = e.status;
    try {
      CloseAllFiles(status == 0);
    } catch (const RunEnd& e2) {
      status = e2.status;
    }
  }
  fflush(stdout);
  return status;
}
