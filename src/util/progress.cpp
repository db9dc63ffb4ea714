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
  int width = 0;      // characters of the line standing on the terminal (0 none)
  bool any = false;   // a line was shown in this run (the first comes at once)
  std::string label;  // SetProgressLabel's
  std::chrono::steady_clock::time_point last;
};

ProgressState& State() {
  static ProgressState st;
  return st;
}

bool& WhenQuiet() {
  static bool quiet = false;
  return quiet;
}

bool& Held() {
  static bool held = false;
  return held;
}

bool Wanted() {
  static const bool tty = isatty(fileno(stderr)) != 0;
  return tty && !Held() && (noisy != 0 || WhenQuiet());
}

// True when a line is due: the first of the run, then every INTERVAL seconds.
bool Due() {
  if (!Wanted()) return false;
  ProgressState& st = State();
  auto now = std::chrono::steady_clock::now();
  if (st.any && std::chrono::duration<double>(now - st.last).count() < INTERVAL) return false;
  st.any = true;
  st.last = now;
  return true;
}

// Writes text over the line standing there, blanking what it leaves over.
void Put(const std::string& text) {
  ProgressState& st = State();
  const int n = static_cast<int>(text.size());
  fprintf(stderr, "\r%s%*s", text.c_str(), st.width > n ? st.width - n : 0, "");
  st.width = n;
  fflush(stderr);
}

void Clear() {
  ProgressState& st = State();
  if (st.width == 0) return;
  fprintf(stderr, "\r%*s\r", st.width, "");
  st.width = 0;
  fflush(stderr);
}

}  // namespace

void ShowProgress(int round, double minusLnL) {
  if (!Due()) return;
  const ProgressState& st = State();
  char timestr[32], line[96];
  snprintf(line, sizeof line, "lnL = %.6f  round %d  time %s   ", -minusLnL, round,
           ElapsedTime(timestr));
  Put("  " + (st.label.empty() ? "" : st.label + "  ") + line);
}

void EndProgress() {
  if (State().label.empty()) Clear();
}

void SetProgressLabel(const std::string& label) {
  ProgressState& st = State();
  // The first tree of a search is shown at once.
  if (st.label.empty() && !label.empty()) st.any = false;
  st.label = label;
  if (label.empty()) Clear();
}

void ShowStatus(const std::string& text) {
  if (!Due()) return;
  char timestr[32];
  Put("  " + text + "  time " + ElapsedTime(timestr) + "   ");
}

void BeginProgressStep() { State().any = false; }

void HoldProgress(bool hold) { Held() = hold; }

void ShowProgressWhenQuiet() { WhenQuiet() = true; }

namespace {
bool& ScreenTakenAsFile() {
  static bool asFile = false;
  return asFile;
}
}  // namespace

bool ScreenIsTerminal() {
  static const bool tty = isatty(fileno(stdout)) != 0;
  return tty && !ScreenTakenAsFile();
}

void ScreenAsFile() { ScreenTakenAsFile() = true; }
