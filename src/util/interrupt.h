// SIGINT and SIGTERM end the run the way an error does: the signal only sets
// a mark, and the run ends at the next check (every likelihood evaluation,
// every branch of the branch-by-branch fit, every data set), so that the
// result files are closed in order by main(). A second signal before that
// ends the process at once.
#pragma once
#include <csignal>

// Installs the handlers of SIGINT and SIGTERM, and ignores SIGXFSZ (a file
// over the size limit is then a write error).
void CatchInterrupts();

// Installs handler for signal sig with the given sa_flags and no signal
// blocked while it runs.
void SetSignalHandler(int sig, void (*handler)(int), int flags);

// The number of the signal that came, 0 while none did. Written only by the
// handler (and cleared once the run ends for it): the one global a signal
// handler may safely touch.
inline volatile sig_atomic_t interruptSignal = 0;

// Set (by a timer) when the process has work to do between two steps of a
// long computation: the MPI build's rank 0 answers the other processes while
// it fits a data set itself. The next check on the thread that called
// SetService runs the service.
inline volatile sig_atomic_t serviceDue = 0;
void SetService(void (*service)());

// Runs a service that is due; then, when a signal came, ends the run (RunEnd
// with the status 128 + signal number: 130 for SIGINT, 143 for SIGTERM)
// after printing a line saying so.
void EndIfInterrupted();

// The check of the long loops: costs two loads while no signal came.
inline void CheckInterrupt() {
  if (interruptSignal | serviceDue) EndIfInterrupted();
}
