#include "util/interrupt.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/error.h"

namespace {

// Only stores the number: nothing else is safe inside a signal handler.
extern "C" void MarkInterrupt(int sig) { interruptSignal = sig; }

void (*serviceRun)() = nullptr;
std::thread::id serviceThread;

}  // namespace

void SetService(void (*service)()) {
  serviceRun = service;
  serviceThread = std::this_thread::get_id();
}

void SetSignalHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void CatchInterrupts() {
  // The default action comes back after the first signal: a second one ends
  // the process at once, should a long step not reach a check.
  SetSignalHandler(SIGINT, MarkInterrupt, SA_RESETHAND);
  SetSignalHandler(SIGTERM, MarkInterrupt, SA_RESETHAND);
  // A file that reaches the size limit (ulimit -f) is a write error like a
  // full disk: the write fails with EFBIG and the run ends naming the file,
  // instead of being killed without a word.
  signal(SIGXFSZ, SIG_IGN);
}

void EndIfInterrupted() {
  if (serviceDue && serviceRun && std::this_thread::get_id() == serviceThread) {
    serviceDue = 0;
    serviceRun();
  }
  int sig = interruptSignal;
  if (!sig) return;
  interruptSignal = 0;
  const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
  printf("\nInterrupted by %s: the run ends here.\n", name);
  EndRun(128 + sig, sig == SIGINT ? "interrupted by SIGINT" : "interrupted by SIGTERM");
}
