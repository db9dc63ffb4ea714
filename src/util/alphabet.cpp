/*
 * Maps sequence characters to small integer states and back, and translates codons, including
 * ambiguous ones, to amino acids. The order of the alphabet strings ties everything together: a
 * character's position is its state, and the expansion, name and genetic code tables are laid out
 * to match. Translation expands each codon character into its possible bases, looks up every
 * combination in a code table built from letter strings, and merges the answers. The tables are
 * constant, so no call depends on an earlier one.
 */
#include "util/alphabet.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "util/error.h"

// The first four positions are the base states, and NucExpansion is indexed by position here, so
// the two must change together.
const char NucleotideAlphabet[] = "TCAGUYRMKSWHBVDN?-";
// The first 20 letters are states 0 to 19, in the same order as the literal in AminoAcidState and
// the triplets of AminoAcidNames3.
const char AminoAcidAlphabet[] = "ARNDCQEGHILKMFPSTWYV*-?x";
const char BINs[] = "TC";
const char AminoAcidNames3[] = "AlaArgAsnAspCysGlnGluGlyHisIleLeuLysMetPheProSerThrTrpTyrVal***";

namespace {

// Expansion of each character of NucleotideAlphabet, as base indices.
struct Expansion {
  int n;
  // Only the first n entries count: the rest are zero, which would read as T.
  int b[4];
};
const Expansion NucExpansion[18] = {
    {1, {0}},          {1, {1}},          {1, {2}},         {1, {3}},        // T C A G
    {1, {0}},                                                                // U
    {2, {0, 1}},       {2, {2, 3}},       {2, {1, 2}},      {2, {0, 3}},     // Y R M K
    {2, {1, 3}},       {2, {0, 2}},                                          // S W
    {3, {0, 1, 2}},    {3, {0, 1, 3}},    {3, {1, 2, 3}},   {3, {0, 2, 3}},  // H B V D
    {4, {0, 1, 2, 3}}, {4, {0, 1, 2, 3}}, {4, {0, 1, 2, 3}}};                // N ? -

// The translation tables as one-letter amino acids in codon order TCAG x3
// ('*' a stop), taken from the published list of translation tables 1, 2, 3,
// 4, 5, 6, 9, 10, 12, 13 and 15. Code 11 is built in BuildCode.
constexpr const char* CodeLetters[11] = {
    "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // standard
    "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG",  // vertebrate mt
    "FFLLSSSSYY**CCWWTTTTPPPPHHQQRRRRIIMMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // yeast mt
    "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // mold mt
    "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSSSVVVVAAAADDEEGGGG",  // invertebrate mt
    "FFLLSSSSYYQQCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // ciliate nuclear
    "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG",  // echinoderm mt
    "FFLLSSSSYY**CCCWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // euplotid nuclear
    "FFLLSSSSYY**CC*WLLLSPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // alt. yeast nuclear
    "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSGGVVVVAAAADDEEGGGG",  // ascidian mt
    "FFLLSSSSYY*QCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG",  // blepharisma nuclear
};
// One letter for each block of four codons that share their first two bases, so the third base
// never matters under code 11.
constexpr char Code11Blocks[] = "RNDCQEGHILKMFPST";

constexpr int AminoAcidState(char letter) {
  if (letter == '*') return -1;
  for (int i = 0; i < 20; i++)
    if ("ARNDCQEGHILKMFPSTWYV"[i] == letter) return i;
  return -1;
}

constexpr std::array<std::array<int, 64>, 12> BuildCodes() {
  std::array<std::array<int, 64>, 12> t{};
  for (int c = 0; c < 11; c++)
    for (int k = 0; k < 64; k++) t[c][k] = AminoAcidState(CodeLetters[c][k]);
  for (int k = 0; k < 64; k++) t[11][k] = AminoAcidState(Code11Blocks[k / 4]);
  return t;
}

}  // namespace

const std::array<std::array<int, 64>, 12> GeneticCode = BuildCodes();

int CharToIndex(char c, int seqtype) {
  int k = -1;
  if (seqtype == 0 || seqtype == 1) {
    switch (c) {
      case 'T':
      case 'U':
        k = 0;
        break;
      case 'C':
        k = 1;
        break;
      case 'A':
        k = 2;
        break;
      case 'G':
        k = 3;
        break;
      default:
        break;
    }
  } else {
    const char* alpha = seqtype == 2 ? AminoAcidAlphabet : BINs;
    // Stops before '*', '-', '?' and 'x', which therefore give -1 like an unknown letter.
    int n = seqtype == 2 ? 20 : 2;
    for (int i = 0; i < n; i++)
      if (c == alpha[i]) k = i;
  }
  if (k < 0 && noisy > 8) printf("\nwarning: strange character '%c' ", c);
  return k;
}

int ConvertSequence(unsigned char* s, int n, int encode, int seqtype) {
  const char* alpha = (seqtype == 0 || seqtype == 1) ? NucleotideAlphabet
                      : seqtype == 2                 ? AminoAcidAlphabet
                                                     : BINs;
  int status = 0;
  for (int i = 0; i < n; i++) {
    if (encode) {
      int k = CharToIndex(static_cast<char>(s[i]), seqtype);
      // A bad character doesn't stop the loop: the rest is still converted and the result stays
      // -1.
      if (k < 0) status = -1;
      s[i] = static_cast<unsigned char>(k < 0 ? 255 : k);
    } else {
      s[i] = static_cast<unsigned char>(alpha[s[i]]);
    }
  }
  return status;
}

int NucListall(char c, int* count, int list[4]) {
  // Without this test strchr would match the string's own terminator and give index 18, one past
  // the end of NucExpansion.
  if (c == 0) {  // the terminator counts as found, with no bases
    *count = 0;
    return 0;
  }
  const char* p = strchr(NucleotideAlphabet, c);
  if (!p) {
    printf("NucListall: strange character %c\n", c);
    return -1;
  }
  const Expansion& e = NucExpansion[p - NucleotideAlphabet];
  *count = e.n;
  for (int i = 0; i < e.n; i++) list[i] = e.b[i];
  return 0;
}

int CodonToAminoAcid(const char codon[3], char name[3], int icode, int* state) {
  int n[3], b[3][4];
  for (int i = 0; i < 3; i++) {
    // A count of 0 empties the loops below, so an unknown character ends as state 20 with result
    // -1.
    if (NucListall(codon[i], &n[i], b[i]) != 0) n[i] = 0;
  }
  int first = -1, ambiguous = 0;
  for (int i = 0; i < n[0]; i++)
    for (int j = 0; j < n[1]; j++)
      for (int k = 0; k < n[2]; k++) {
        // ATG gives 2*16 + 0*4 + 3 = 35, which is M (state 12) in the standard code.
        int aa = GeneticCode[icode][b[0][i] * 16 + b[1][j] * 4 + b[2][k]];
        // Stops are passed over when sense codons remain: TAN under code 0 covers Y, Y and two
        // stops, and gives Tyr with result 0.
        if (aa == -1) continue;
        if (first == -1)
          first = aa;
        else if (aa != first)
          ambiguous = 1;
      }
  int result = 0;
  if (first == -1) {
    printf("stop codon %c%c%c\n", codon[0], codon[1], codon[2]);
    *state = 20;
    result = -1;
  } else if (ambiguous) {
    *state = 20;
    result = 1;
  } else {
    *state = first;
  }
  // State 20 lands on offset 60, the closing "***", for both stops and ambiguous codons.
  memcpy(name, AminoAcidNames3 + ptrdiff_t{3} * *state, 3);
  return result;
}

char* getcodon(char buf[4], int k) {
  if (k < 0 || k > 63) {
    printf("\ncodon %d\n", k);
    FatalError("getcodon.");
  }
  // Undoes the 16, 4, 1 weighting: 35 gives 2, 0, 3, hence "ATG".
  buf[0] = "TCAG"[k / 16];
  buf[1] = "TCAG"[(k % 16) / 4];
  buf[2] = "TCAG"[k % 4];
  buf[3] = 0;
  return buf;
}
