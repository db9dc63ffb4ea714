#include "util/log.h"

#include <cstdarg>

#include "core/com.h"

namespace {

// Null: standard output, looked up at every message (the MPI build and the
// tests replace stdout).
FILE* logStream = nullptr;

}  // namespace

LogLevel CurrentLogLevel() {
  if (noisy == 0) return LogLevel::QUIET;
  if (noisy <= 2) return LogLevel::NORMAL;
  if (noisy == 3) return LogLevel::VERBOSE;
  return LogLevel::DEBUG;
}

bool LogOn(LogLevel l) { return static_cast<int>(l) <= static_cast<int>(CurrentLogLevel()); }

void Log(LogLevel l, const char* format, ...) {
  if (!LogOn(l)) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(LogStream(), format, ap);
  va_end(ap);
}

FILE* LogStream() { return logStream ? logStream : stdout; }

void LogFlush() { fflush(LogStream()); }

FILE* SetLogStream(FILE* f) {
  FILE* old = logStream;
  logStream = f;
  return old;
}
