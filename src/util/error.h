// The program's way out: every fatal condition prints its message and throws
// RunEnd; only main() turns it into the exit status, after the result files
// are flushed and closed (see files.h).
#pragma once
#include <stdexcept>
#include <string>

// Thrown to end the run. status is the process exit status (255 for every
// failure, 0 for the few runs that end early on purpose).
struct RunEnd : std::runtime_error {
  int status;
  RunEnd(int st, const std::string& why) : std::runtime_error(why), status(st) {}
};

// Prints "\nError: %s.\n" to standard output and, when standard error goes
// elsewhere (tavorn x.ctl > log.txt), "Error: %s.\n" to standard error too,
// so that the reason a run ended is seen on the terminal.
void PrintError(const char* message);

// PrintError, then ends the run with status 255.
[[noreturn]] void FatalError(const char* message);
[[noreturn]] void FatalError(const std::string& message);

// Ends the run with the given status after the caller has printed its own
// message (the "print and end with status -1" cases use EndRun(255), which
// adds the line "Error: <why>." through PrintError).
[[noreturn]] void EndRun(int status, const char* why = "end of run");

// The message of a run ended by a fault of the program itself (an exception
// of a library): the library's own words mean nothing to the user.
constexpr const char* INTERNAL_ERROR =
    "internal error of tavorn: the run cannot go on (please report it with the control file and "
    "the data)";

// Exit status of a failed run (-1 as seen by the shell).
constexpr int FAIL_STATUS = 255;
