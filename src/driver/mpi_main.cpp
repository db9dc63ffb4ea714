// Process entry of tavorn-mpi: the run of tavorn with its data sets shared
// among the processes of an MPI job (driver/mpi_run.h).
#include <mpi.h>

#include <cstdio>
#include <vector>

#include "driver/cmdline.h"
#include "driver/mpi_run.h"
#include "util/interrupt.h"
#include "util/progress.h"

int main(int argc, char* argv[]) {
  int provided = 0;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    fprintf(stderr, "tavorn-mpi: MPI could not be started\n");
    return 255;
  }
  ScreenAsFile();
  // What every process would print is printed once, by process 0.
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (InfoAsked(argc, argv)) {
    if (rank == 0) AnswerInfoOption(argc, argv);
    fflush(stdout);
    MPI_Finalize();
    return 0;
  }
  // Threads within each process: -T N / --threads N, or TAVORN_THREADS.
  std::vector<char*> args(argv, argv + argc);
  if (!TakeThreadOption(args)) {
    fflush(stdout);
    MPI_Finalize();
    return 255;
  }
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  if (rank == 0 ? !CheckArguments(argc, argv) : !ReadArguments(argc, argv).refused.empty()) {
    MPI_Finalize();
    return 255;
  }
  // Progress reaches a log file line by line, as it reaches a terminal.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  CatchInterrupts();
  int status = RunMpiProcess(argc, argv);
  fflush(stdout);
  MPI_Finalize();
  return status;
}
