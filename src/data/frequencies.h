// Base frequencies per gene and sequence, homogeneity statistics, pi.
#pragma once
#include <cstdio>

// Prints the frequency table of every gene and sequence with X2 and G, the
// average, the constant sites and ln Lmax into fout; sets com.pi and
// com.piGene (uniform for JC69, K80 and nhomo = -1, symmetrised for T92).
void CountFrequencies(FILE* fout);

// Adds the pattern counts of sequence is within gene ig to fobs[4]. An
// ambiguity character shares its count among its bases in proportion to
// prior[4], and sets *ambiguityUsed.
void CountSequenceFreqs(int is, int ig, const double prior[4], double fobs[4], int* ambiguityUsed);

// Homogeneity of the frequencies across sequences: fseq holds ns rows of
// nstate frequencies; x2g[0] receives X2 and x2g[1] G.
void HomogeneityStatistics(const double* fseq, int ns, int nstate, double x2g[2]);
