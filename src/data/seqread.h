// Reading one data set of a sequence file into `com`.
#pragma once
#include <cstdio>

// Reads the next data set from the open sequence file fseq; echoes the data
// into fout when it is not null. Returns 0; a data set without sites (none in
// the file, or none left by cleandata) ends the run. cleandata: the option
// value (com.cleandata is updated).
int ReadSeq(FILE* fout, FILE* fseq, int cleandata);
