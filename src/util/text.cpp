/*
 * Reads text input line by line, cuts it into fields, and writes sequences and number columns. The
 * two line readers share one character loop, which takes its stream without locking and stops a
 * line that would outgrow MAX_LINE; SkipGuard puts the same bound on loops that skip characters.
 * The printers turn encoded sites into characters through an alphabet chosen by seqtype, and can
 * reach the sites through a map.
 */
#include "util/text.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/com.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"

// The cast keeps bytes above 127 from reaching isalnum as negative values, which it does not
// accept. A line of punctuation only, such as "---", counts as blank.
int IsBlankLine(const char* text) {
  for (const char* p = text; *p; p++)
    if (isalnum(static_cast<unsigned char>(*p))) return 0;
  return 1;
}

namespace {

// One line of f; with anyEnd a lone "\r" ends it too ("\r\n" stays one end).
// what: the file for the message when f has no registered name.
bool ReadOneLine(FILE* f, std::string& line, bool anyEnd, const char* what) {
  line.clear();
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    // Tested before the character is stored, so a line of exactly MAX_LINE characters passes and
    // one more ends the run.
    if (line.size() == MAX_LINE) {
      std::string name = FileName(f);
      FatalError("a line of " + (name.empty() ? std::string(what) : name) + " is longer than " +
                 std::to_string(MAX_LINE) + " characters (no line breaks?)");
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
    if (anyEnd && c == '\r') {
      // One character of lookahead tells "\r\n" from a lone "\r". Anything else goes back to the
      // stream, or the next line would lose its first character.
      int d = getc_unlocked(f);
      if (d == '\n')
        line.push_back('\n');
      else if (d != EOF)
        ungetc(d, f);
      break;
    }
  }
  // A last line without a break still counts as read; false comes only when end of file is met
  // before any character.
  return !line.empty();
}

}  // namespace

bool ReadLine(FILE* f, std::string& line) { return ReadOneLine(f, line, false, "a file"); }

bool ReadLineAnyEnd(FILE* f, std::string& line, const char* what) {
  return ReadOneLine(f, line, true, what);
}

void SkipGuard(FILE* f, size_t& skipped, const char* lookingFor) {
  if (++skipped <= MAX_LINE) return;
  std::string name = FileName(f);
  FatalError(std::string("no ") + lookingFor + " in " + std::to_string(MAX_LINE) +
             " characters of " + (name.empty() ? std::string("a file") : name));
}

// A field starts where a nonblank follows a blank or the start of the text: "ab  c" gives offsets
// 0 and 4. Fields past MAXNFIELDS are counted but not stored, so the return value never exceeds
// pos.size().
int SplitFields(const char* text, std::vector<int>& pos) {
  pos.clear();
  int total = 0;
  bool inblank = true;
  for (int i = 0; text[i] && text[i] != '\n' && i < 640000; i++) {
    bool blank = isspace(static_cast<unsigned char>(text[i])) != 0;
    if (!blank && inblank) {
      if (total < MAXNFIELDS) pos.push_back(i);
      total++;
    }
    inblank = blank;
  }
  if (total > MAXNFIELDS) printf("raise MAXNFIELDS?\n");
  return static_cast<int>(pos.size());
}

void ChangeCase(char* text, int upper) {
  for (char* p = text; *p; p++)
    *p = static_cast<char>(upper ? toupper(static_cast<unsigned char>(*p))
                                 : tolower(static_cast<unsigned char>(*p)));
}

void ChangeCase(std::string& text, int upper) {
  for (char& c : text)
    c = static_cast<char>(upper ? toupper(static_cast<unsigned char>(c))
                                : tolower(static_cast<unsigned char>(c)));
}

static const char* AlphabetFor(int seqtype) {
  return (seqtype == 0 || seqtype == 1) ? NucleotideAlphabet
         : seqtype == 2                 ? AminoAcidAlphabet
                                        : BINs;
}

int PrintSequences(FILE* f, const std::vector<std::string>* names,
                   const std::vector<const unsigned char*>& seqs, int nsites, int lline, int gap,
                   int seqtype, int encoded, int dot, const int* sitemap) {
  const char* alpha = AlphabetFor(seqtype);
  if (nsites == 0) return 1;
  if (lline <= 0) lline = nsites;
  // Rounded up: 130 sites in lines of 60 make 3 blocks, the last holding sites 120 to 129.
  int nblocks = (nsites - 1) / lline + 1;
  int n = static_cast<int>(seqs.size());
  for (int b = 0; b < nblocks; b++) {
    fputc('\n', f);
    int h0 = b * lline, h1 = std::min(nsites, h0 + lline);
    for (int j = 0; j < n; j++) {
      if (names) fprintf(f, "%-41s  ", (*names)[j].c_str());
      for (int h = h0; h < h1; h++) {
        int site = sitemap ? sitemap[h] : h;
        int c = encoded ? alpha[seqs[j][site]] : seqs[j][site];
        if (j > 0 && dot) {
          int c0 = encoded ? alpha[seqs[0][site]] : seqs[0][site];
          // A dot marks agreement with the first sequence at this site; gaps and question marks
          // stay visible even when they agree.
          if (c == c0 && c != '-' && c != '?') c = '.';
        }
        fputc(c, f);
        // Counted from the start of the alignment, not of the block: with gap 10 and lline 25 the
        // second block has its first blank after 5 characters.
        if (gap && (h + 1) % gap == 0) fputc(' ', f);
      }
      fputc('\n', f);
    }
  }
  fputc('\n', f);
  return 0;
}

// For seqtype 1, n and sitemap count codons: an encoded codon is one byte, an unencoded one three,
// so codon 2 starts at z[6].
int PrintSeqLine(FILE* f, const unsigned char* z, int n, int encoded, const int* sitemap,
                 int seqtype) {
  const char* alpha = seqtype == 0 ? NucleotideAlphabet : seqtype == 2 ? AminoAcidAlphabet : BINs;
  char codon[4];
  for (int i = 0; i < n; i++) {
    int h = sitemap ? sitemap[i] : i;
    if (seqtype == 1) {
      if (encoded)
        fputs(getcodon(codon, z[h]), f);
      else
        fprintf(f, "%c%c%c", z[ptrdiff_t{3} * h], z[ptrdiff_t{3} * h + 1], z[ptrdiff_t{3} * h + 2]);
      fputc(' ', f);
    } else {
      fputc(encoded ? alpha[z[h]] : z[h], f);
      if ((i + 1) % 10 == 0) fputc(' ', f);
    }
  }
  return 0;
}

std::string FixedColumn(double v, int width, int prec) {
  char buf[400];
  const int n = snprintf(buf, sizeof buf, "%*.*f", width, prec, v);
  // A value that fills the width leaves no leading blank, so one is added: -5235275.637546 takes
  // 15 characters in a 14-wide column and comes out as 16.
  std::string s(n >= width && buf[0] != ' ' ? 1 : 0, ' ');
  s.append(buf);
  return s;
}

std::string IntColumn(long long n, int width) {
  char buf[40];
  const int k = snprintf(buf, sizeof buf, "%*lld", width, n);
  std::string s(k >= width && buf[0] != ' ' ? 1 : 0, ' ');
  s.append(buf);
  return s;
}
