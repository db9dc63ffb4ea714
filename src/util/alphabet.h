// Alphabets, nucleotide ambiguity codes, genetic codes and codon translation.
#pragma once
#include <array>

extern const char NucleotideAlphabet[];  // "TCAGUYRMKSWHBVDN?-"
extern const char AminoAcidAlphabet[];   // "ARNDCQEGHILKMFPSTWYV*-?x"
extern const char BINs[];                // "TC"
extern const char AminoAcidNames3[];     // 3 characters per state, 21 entries (20 = "***")
// Amino-acid state per codon index 16 b1 + 4 b2 + b3 (T=0..G=3), -1 for stop.
extern const std::array<std::array<int, 64>, 12> GeneticCode;

// State index of a character (T/U 0, C 1, A 2, G 3 for nucleotides), or -1.
int CharToIndex(char c, int seqtype);

// With encode set, characters become state codes (255 for none; result -1
// when that happened); without it, codes become the alphabet's characters.
int ConvertSequence(unsigned char* s, int n, int encode, int seqtype);

// Bases a nucleotide character stands for: count and indices (T=0..G=3).
// Returns -1 for an unknown character. Character code 0 yields count 0.
int NucListall(char c, int* count, int list[4]);

// Translates three nucleotide characters under code icode. name receives the
// 3-letter amino-acid name (no terminator). Returns 0 (one amino acid),
// 1 (ambiguous; state 20) or -1 (every expansion is a stop; state 20).
int CodonToAminoAcid(const char codon[3], char name[3], int icode, int* state);

// The three letters of codon k (0..63) and a terminator, in buf[4].
char* getcodon(char buf[4], int k);
