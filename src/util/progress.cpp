#include "util/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/com.h"
#include "util/timer.h"

namespace {

// Seconds between two progress lines.
constexpr double INTERVAL = 3;

struct ProgressState {
  bool shown = false;  // a line stands on the terminal now
  bool any = false;    // a line was shown in this run (the first comes at once)
  std::chrono::steady_clock::time_point last;
};

ProgressState& State() {
  static ProgressState st;
  return st;
}

bool Wanted() {
  static const bool tty = isatty(fileno(stderr)) != 0;
  return tty && noisy != 0;
}

}  // namespace

void ShowProgress(int round, double minusLnL) {
  if (!Wanted()) return;
  ProgressState& st = State();
  auto now = std::chrono::steady_clock::now();
  if (st.any && std::chrono::duration<double>(now - st.last).count() < INTERVAL) return;
  st.any = st.shown = true;
  st.last = now;
  char timestr[32];
  fprintf(stderr, "\r  lnL = %.6f  round %d  time %s   ", -minusLnL, round, ElapsedTime(timestr));
  fflush(stderr);
}

void EndProgress() {
  ProgressState& st = State();
  if (!st.shown) return;
  st.shown = false;
  fprintf(stderr, "\r%60s\r", "");
  fflush(stderr);
}
