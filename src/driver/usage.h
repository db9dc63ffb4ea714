// What the program says about itself: the usage (--help, -h), the version
// (--version, -v) and, at the end of a run, the list of the files written.
#pragma once
#include <cstdio>
#include <string>

// 1 for --help or -h, 2 for --version or -v, 0 for anything else (a
// control-file name).
int InfoOption(const char* arg);

// The usage: how to run, the control-file keys with their defaults, the
// result files.
void PrintUsage(FILE* f);

// One line: how the program is run, and where to read more.
void PrintUsageLine(FILE* f);

// One line: the program and its version.
void PrintVersion(FILE* f);

// --version: the version line, then the commit the program was built from
// ("unknown" outside a git checkout), the compiler, the likelihood kernels
// this CPU runs and whether tavorn-mpi was built.
void PrintVersionDetails(FILE* f);

// "Files written:" and one line per file opened for writing in the run,
// with what it holds; outfile is the main output file's name.
void PrintFilesWritten(FILE* f, const std::string& outfile);
