// What the readers of the sequence formats share: the lines of the file, the
// kinds of sequence characters, and the messages about them. Internal to
// data/: ReadSeq (seqread.cpp) and the format readers (read_*.cpp).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace seqread {

// printf into a string (messages of up to 511 characters).
std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads one whole line, the line end kept. A line ends at "\n", "\r\n" or a
// lone "\r" (files from old Mac programs), as in the control file. False at
// the end of the file with nothing read.
bool GetLine(FILE* f, std::string& line);

// Reads lines until one holds a letter or one of ". - ?"; false at the end of
// the file.
bool SkipToDataLine(FILE* f, std::string& line);

// What a character of a sequence line stands for.
enum CharKind : unsigned char { SKIP, STORE, DOT, FOREIGN, BYTE255 };

// The kind of c; out is the character stored for it (letters in upper case,
// U as T).
CharKind Classify(int c, unsigned char* out);

bool IsAmbiguity(unsigned char c);

// True when text[p..] holds a character that would be read as a site.
bool HasMoreSites(const std::string& text, size_t p);

// Takes the sequence characters of text[p..] into z; false at a character
// that is no nucleotide (bad is set to it) or a "." in the first sequence
// (j == 0; bad is set to '.').
bool TakeAll(const std::string& text, size_t p, int j, std::vector<unsigned char>& z,
             bool& ambiguity, int& bad);

// A character of a message: 'c' when printable, else "byte n".
std::string CharText(int c);

// What a file whose sequences hold the letter bad looks like, and what to
// change: text is the data part of the file (names included). Begins with
// "; " so that it follows the message about the letter.
std::string ForeignLetterAdvice(const std::vector<std::string>& lines, int bad, bool inName);

// Reads the name starting at line[p] as the PHYLIP files of this program
// have it: leading blanks skipped; the name ends where two blanks (or a tab)
// begin within its first 49 characters, else it is the first 50 characters.
// Returns the position where the sequence begins.
size_t ReadName(const std::string& line, size_t p, std::string& name);

// PHYLIP: reads the sequences after the header and the gene lines into
// com.seqdata and com.seqname (com.ns, com.ls and com.readpattern set).
void ReadPhylipSequences(FILE* f, bool interleaved, bool& ambiguity);

// FASTA: reads the whole file from the first ">" line on; every sequence
// must have the same number of sites.
void ReadFasta(FILE* f, std::vector<std::string>& names,
               std::vector<std::vector<unsigned char>>& seqs, bool& ambiguity);

// NEXUS: the sizes of the data and the layout of its matrix.
struct NexusHead {
  long long ns = -1, ls = -1;
  bool interleave = false;
};

// Reads the NEXUS blocks up to the matrix (TAXA, DATA or CHARACTERS).
NexusHead ReadNexusHead(FILE* f);

// Reads the NEXUS matrix, up to its ";", into com.seqname and com.seqdata
// (com.ns and com.ls set).
void ReadNexusMatrix(FILE* f, bool interleave, bool& ambiguity);

}  // namespace seqread
