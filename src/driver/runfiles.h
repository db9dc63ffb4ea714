// The checks of the run's files before anything is written, and the lock
// that keeps a second run out of the folder while one writes its results.
#pragma once
#include <cstdio>
#include <string>

// Checks the names of the files the run reads and writes, once the control
// file (ctlf) is read and before any output is opened: outfile, seqfile and
// (for the fit of trees) treefile must be given; the sequence file is opened
// and returned (nullptr for the multi-locus analysis, which reads its own
// files); the tree file must be readable; and no output file may be one of
// the input files or another of the program's outputs (compared as the
// files the names lead to). Every failure ends the run with its message.
FILE* CheckRunFiles(const std::string& ctlf);

// Takes the lock of the run's result files of fixed names ("rst", "lnf",
// ...), which one run at a time may write: the lock of the working folder,
// or with a prefix P the lock of the names P.* (file .P.tavorn.lock beside
// them), so that runs of other prefixes go on in the same folder. A second
// run of the same names ends with a message. Held until the process ends.
void LockFolder();

// The files for scripts named after the run (ext "json": the summary;
// "tree", "dated.nex": the final and the dated trees): P.<ext> with a prefix
// P, else the main output file's name with ".<ext>".
std::string SummaryFileName(const std::string& ext = "json");
