// The options of the command line that every build of the program takes
// before the control file.
#pragma once
#include <vector>

// Takes -T N, --threads N and --threads=N out of the arguments and sets the
// thread count from them, else from TAVORN_THREADS, else 1. Returns false
// (after the message) for a value that is not a thread count.
bool TakeThreadOption(std::vector<char*>& args);

// Prints the usage (--help, -h) or the version (--version, -v) when the
// first argument asks for it; returns whether it did.
bool AnswerInfoOption(int argc, char** argv);
