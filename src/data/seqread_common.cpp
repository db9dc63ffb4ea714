// The pieces the readers of the sequence formats share: lines, sequence
// characters, names and the advice given about a letter that is no
// nucleotide.
#include "data/seqread_common.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace seqread {

std::string Fmt(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

namespace {

// The kind of every byte and the character stored for it: letters in upper
// case, U as T, "-" and "?" as they are.
struct CharTable {
  CharKind kind[256] = {};
  unsigned char stored[256] = {};
};

constexpr CharTable MakeCharTable() {
  CharTable t;
  const char* alphabet = "TCAGUYRMKSWHBVDN?-";
  for (int c = 0; c < 256; c++) {
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    int u = lower ? c - 'a' + 'A' : c;
    if (u == 'U') u = 'T';
    bool inAlphabet = false;
    for (const char* a = alphabet; *a; a++)
      if (*a == u) inAlphabet = true;
    t.kind[c] = c == 255           ? BYTE255
                : c == '.'         ? DOT
                : inAlphabet       ? STORE
                : (upper || lower) ? FOREIGN
                                   : SKIP;
    t.stored[c] = static_cast<unsigned char>(u);
  }
  return t;
}

constexpr CharTable SeqChars = MakeCharTable();

}  // namespace

CharKind Classify(int c, unsigned char* out) {
  c = static_cast<unsigned char>(c);
  *out = SeqChars.stored[c];
  return SeqChars.kind[c];
}

bool GetLine(FILE* f, std::string& line) { return ReadLineAnyEnd(f, line, "the sequence file"); }

bool SkipToDataLine(FILE* f, std::string& line) {
  while (GetLine(f, line)) {
    for (char ch : line)
      if (isalpha(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '?')
        return true;
  }
  return false;
}

bool IsAmbiguity(unsigned char c) { return c != 'T' && c != 'C' && c != 'A' && c != 'G'; }

// True when line[p..] holds a character that would be read as a site.
bool HasMoreSites(const std::string& line, size_t p) {
  unsigned char out;
  for (; p < line.size(); p++) {
    CharKind k = Classify(line[p], &out);
    if (k == STORE || k == DOT) return true;
  }
  return false;
}

// Reads the name starting at line[p]: leading blanks skipped; the name ends
// where two blanks (or a tab) begin within its first 49 characters, else it
// is the first 50 characters; it never runs past the end of the line.
// Returns the position where the sequence begins.
size_t ReadName(const std::string& line, size_t p, std::string& name) {
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
  size_t start = p;
  size_t lineEnd = line.find_first_of("\r\n", start);
  if (lineEnd == std::string::npos) lineEnd = line.size();
  size_t end = std::min(lineEnd, start + LSPNAME);
  for (size_t k = start; k < end; k++) {
    if (line[k] == '\t' ||
        (line[k] == ' ' && k + 1 < lineEnd && line[k + 1] == ' ' && k - start < 49)) {
      end = k;
      break;
    }
  }
  size_t e = end;
  while (e > start && (line[e - 1] == ' ' || line[e - 1] == '\t')) e--;
  name.assign(line, start, e - start);
  return end;
}

// Takes the sequence characters of text into z as the other layouts do;
// false at a character that is no nucleotide (bad is set to it) or a "."
// in the first sequence (bad is set to '.').
bool TakeAll(const std::string& text, size_t p, int j, std::vector<unsigned char>& z,
             bool& ambiguity, int& bad) {
  unsigned char out;
  for (; p < text.size(); p++) {
    CharKind k = Classify(text[p], &out);
    if (k == SKIP) continue;
    if (k == STORE) {
      z.push_back(out);
      if (IsAmbiguity(out)) ambiguity = true;
    } else if (k == DOT && j > 0) {
      z.push_back('.');
    } else {
      bad = static_cast<unsigned char>(text[p]);
      return false;
    }
  }
  return true;
}

// A character of a message: itself when printable, else its code.
std::string CharText(int c) { return isgraph(c) ? Fmt("'%c'", c) : Fmt("byte %d", c); }

std::string ForeignLetterAdvice(const std::vector<std::string>& lines, int bad, bool inName) {
  // Letters that stand for amino acids and for no nucleotide, counted in the
  // lines after their first word (the name).
  size_t letters = 0, amino = 0;
  std::set<char> kinds;
  for (const std::string& line : lines) {
    size_t p = line.find_first_not_of(" \t");
    if (p != std::string::npos) p = line.find_first_of(" \t", p);
    for (; p < line.size(); p++) {
      int c = toupper(static_cast<unsigned char>(line[p]));
      if (!isalpha(c)) continue;
      letters++;
      if (strchr("EFILPQ", c)) {
        amino++;
        kinds.insert(static_cast<char>(c));
      }
    }
  }
  // In proteins these letters are about a third of all; names of a few
  // words (Homo sapiens) bring far fewer.
  if (kinds.size() >= 3 && amino * 5 >= letters)
    return "; the file looks like protein data (letters such as E, F, I, L, P, Q), and tavorn "
           "reads nucleotides only (DNA or RNA)";
  if (inName)
    return "; it looks like part of a name: end each name with two blanks (a name may then hold "
           "single blanks) or with one blank (names without blanks); strict PHYLIP names of 10 "
           "characters are read when every sequence then has the header's number of sites";
  return Fmt("; change %s to a nucleotide or ambiguity code (N or ? for missing data, - for a gap)",
             CharText(bad).c_str());
}

}  // namespace seqread
