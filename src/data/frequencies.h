// Base frequencies per gene and sequence, homogeneity statistics, pi.
#pragma once
#include <cstdio>

int CountFrequencies(FILE* fout);
