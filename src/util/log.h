// The one way the lower rooms (numerics, tree) report: messages with a
// level, written to the log's stream (standard output unless the driver or
// a test points it elsewhere) when the run's level admits them. The level
// follows noisy: 0 quiet, 1 and 2 normal (and a negative noisy), 3 verbose,
// 4 and more debug. A
// message of level QUIET is written at every level (warnings a user must
// see); VERBOSE ones from noisy 3 on, as the traces of the minimiser.
#pragma once
#include <cstdio>

enum class LogLevel { QUIET = 0, NORMAL = 1, VERBOSE = 2, DEBUG = 3 };

// The level of the run, from noisy.
LogLevel CurrentLogLevel();

// Whether messages of level l are written now.
bool LogOn(LogLevel l);

// Writes the printf-formatted message when level l is on.
void Log(LogLevel l, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The stream messages go to (for the matrix printers of util/vecmat), and
// its flush (a counter rewritten in place on a terminal).
FILE* LogStream();
void LogFlush();

// Points the log at f (null: standard output again); returns the stream it
// replaces.
FILE* SetLogStream(FILE* f);
