// SIGINT and SIGTERM end the run the way an error does: the signal only sets
// a mark, and the run ends at the next check (every likelihood evaluation,
// every tree, every data set), so that the result files are closed in order
// by main(). A second signal before that ends the process at once.
#pragma once
#include <csignal>

// Installs the handlers of SIGINT and SIGTERM.
void CatchInterrupts();

// Ends the run (RunEnd with the status 128 + signal number: 130 for SIGINT,
// 143 for SIGTERM) when one of the signals has come.
inline volatile sig_atomic_t interruptSignal = 0;
void EndIfInterrupted();
inline void CheckInterrupt() {
  if (interruptSignal) EndIfInterrupted();
}
