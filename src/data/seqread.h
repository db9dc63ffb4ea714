// Reading one data set of a sequence file into `com`.
#pragma once
#include <cstdio>

// Reads the next data set from the open sequence file fseq; echoes the data
// into fout when it is not null. Returns 0, or 1 when the data set has no
// sites. cleandata: the option value (com.cleandata is updated).
int ReadSeq(FILE* fout, FILE* fseq, int cleandata);
