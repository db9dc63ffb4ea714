// Reading one data set of a sequence file: the header with its option
// letters, the gene lines, the sequences in sequential or interleaved layout
// (or the data block of a NEXUS file), and, for pattern input, the counts.
//
// Lines are read whole (up to MAX_LINE characters), every sequence grows only with the
// characters actually read, and each character is looked at once, so the
// cost is linear in the size of the file.
#include "data/seqread.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/genefiles.h"
#include "data/patterns.h"
#include "core/com.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/text.h"
#include "util/vecmat.h"

namespace {

std::string Fmt(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A failure of the reading in the layout the header gives. While the usual
// PHYLIP reading of the same lines is still to be tried, the message waits
// (report prints it and ends the run).
// A foreign letter or the end of the file inside a sequence is what a name
// followed by a single blank, interleaved lines or a wrong site count give;
// seq, site and bad locate a foreign letter (0-based sequence, 1-based site).
struct LayoutFailure {
  std::function<void()> report;
  bool layoutHint = false;
  int seq = -1, site = 0, bad = 0;
};

[[noreturn]] void Fail(bool deferred, std::function<void()> report) {
  if (deferred) throw LayoutFailure{std::move(report)};
  report();
  EndRun(FAIL_STATUS);
}

[[noreturn]] void FailWithHint(bool deferred, std::function<void()> report, int seq = -1,
                               int site = 0, int bad = 0) {
  if (deferred) throw LayoutFailure{std::move(report), true, seq, site, bad};
  report();
  EndRun(FAIL_STATUS);
}

// Reads a decimal integer (optional sign), skipping white space before it.
// False when no digit is found; the first character that is not part of the
// number is left in the file. Values beyond the int range are clamped.
bool ReadInt(FILE* f, long long* v) {
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  bool neg = false;
  if (c == '-' || c == '+') {
    neg = c == '-';
    c = getc(f);
  }
  if (c == EOF || !isdigit(c)) {
    if (c != EOF) ungetc(c, f);
    return false;
  }
  long long x = 0;
  for (; c != EOF && isdigit(c); c = getc(f))
    x = std::min<long long>(x * 10 + (c - '0'), 1LL << 40);
  if (c != EOF) ungetc(c, f);
  *v = neg ? -x : x;
  return true;
}

// Reads one blank-separated real number; false at the end of the file or
// when the word is not a finite number.
bool ReadReal(FILE* f, double* v) {
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  std::string word;
  for (; c != EOF && !isspace(c); c = getc(f)) {
    if (word.size() > 400) return false;  // no number is that long
    word.push_back(static_cast<char>(c));
  }
  if (c != EOF) ungetc(c, f);
  if (word.empty()) return false;
  char* end = nullptr;
  *v = strtod(word.c_str(), &end);
  return *end == '\0' && std::isfinite(*v);
}

// What a character of a sequence line stands for.
enum CharKind : unsigned char { SKIP, STORE, DOT, FOREIGN, BYTE255 };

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

CharKind Classify(int c, unsigned char* out) {
  c = static_cast<unsigned char>(c);
  *out = SeqChars.stored[c];
  return SeqChars.kind[c];
}

// Reads one whole line, the line break kept, of at most MAX_LINE characters.
bool GetLine(FILE* f, std::string& line) { return ReadLine(f, line); }

bool IsAmbiguity(unsigned char c) { return c != 'T' && c != 'C' && c != 'A' && c != 'G'; }

// A line that holds a letter or one of ". - ?".
bool HasDataChar(const std::string& line) {
  for (char ch : line)
    if (isalpha(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '?') return true;
  return false;
}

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

// A name that fills the whole name field and runs on, unbroken, into
// characters that cannot be sites (Homo_sapiens_..._sample_1) is a name too
// long for the field, not a name glued to its sequence: taking the rest as
// sites would shift or corrupt the sequence.
void CheckNameLength(const std::string& line, size_t p, size_t end, int j) {
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
  if (end != p + LSPNAME) return;
  size_t k = end;
  unsigned char out;
  for (; k < line.size() && !isspace(static_cast<unsigned char>(line[k])); k++) {
    CharKind kind = Classify(line[k], &out);
    if (kind != STORE && kind != DOT) break;
  }
  if (k == line.size() || isspace(static_cast<unsigned char>(line[k]))) return;
  size_t wordEnd = line.find_first_of(" \t\r\n", end);
  if (wordEnd == std::string::npos) wordEnd = line.size();
  std::string word = line.substr(p, std::min<size_t>(wordEnd - p, 200));
  FatalError(Fmt("the name of seq %d is longer than %d characters: %s (separate the sequence from "
                 "the name by two blanks and keep the name to %d characters)",
                 j + 1, LSPNAME, word.c_str(), LSPNAME));
}

// The result of taking characters from a line into one sequence: stop is
// DOT (a "." in the first sequence), FOREIGN or BYTE255 when the taking
// stopped early, bad the character that stopped it.
struct Take {
  CharKind stop = SKIP;
  int bad = 0;
};

// Takes sequence characters from line[p..] into sequence j until the line
// ends or ls characters are stored; p is left after the last one taken.
Take TakeSites(const std::string& line, size_t& p, int j, bool& ambiguity) {
  Take t;
  std::vector<unsigned char>& z = com.seqdata[j];
  size_t ls = com.ls;
  unsigned char out;
  for (; p < line.size() && z.size() < ls; p++) {
    switch (Classify(line[p], &out)) {
      case SKIP:
        break;
      case STORE:
        z.push_back(out);
        if (IsAmbiguity(out)) ambiguity = true;
        break;
      case DOT:  // resolved once the first sequence is complete (ResolveDots)
        if (j == 0) {
          t.stop = DOT;
          return t;
        }
        z.push_back('.');
        break;
      case FOREIGN:
        t.stop = FOREIGN;
        t.bad = static_cast<unsigned char>(line[p]);
        return t;
      case BYTE255:
        t.stop = BYTE255;
        return t;
    }
  }
  return t;
}

// A "." stands for the first sequence's character at the same site. In the
// interleaved layout the first sequence may not have reached that site yet
// when the "." is read, so dots are replaced after all sequences are read.
void ResolveDots(bool& ambiguity) {
  const std::vector<unsigned char>& z0 = com.seqdata[0];
  for (int j = 1; j < com.ns; j++) {
    for (unsigned char& c : com.seqdata[j]) {
      if (c != '.') continue;
      c = z0[&c - com.seqdata[j].data()];
      if (IsAmbiguity(c)) ambiguity = true;
    }
  }
}

// The end of the sequence file, or a byte 255 in it, where sites of seq j
// (from 0) were expected.
[[noreturn]] void EndOfFileIn(int j, bool byte255) {
  if (byte255) FatalError(Fmt("EOF? a byte 255 in seq %d of the sequence file %s", j + 1, com.seqf.c_str()));
  FatalError(Fmt("EOF? the sequence file %s ends before seq %d is complete", com.seqf.c_str(), j + 1));
}

// hint: the sites may come from the next sequence's line (sequential layout).
void MoreSitesError(int j, bool deferred, bool hint) {
  std::string msg = Fmt("seq %d (%s) holds more sites than the %d of the header", j + 1,
                        com.seqname[j].c_str(), com.ls);
  if (hint) FailWithHint(deferred, [msg] { FatalError(msg); });
  Fail(deferred, [msg] { FatalError(msg); });
}

// Sequential layout (also the NEXUS matrix).
void ReadSequential(FILE* f, bool& ambiguity, bool deferred) {
  std::string line;
  if (noisy) printf("Reading sequences, sequential format..\n");
  for (int j = 0; j < com.ns; j++) {
    if (!GetLine(f, line)) Fail(deferred, [j] { EndOfFileIn(j, false); });
    if (IsBlankLine(line.c_str()) && SkipToDataLine(f, line) != 0) {
      Fail(deferred, [j] {
        printf("error in sequence data file: empty line (seq %d)\n", j + 1);
        EndRun(FAIL_STATUS, "empty line");
      });
    }
    size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
    if (p < line.size() && (line[p] == '=' || line[p] == '>')) p++;
    size_t nameStart = p;
    p = ReadName(line, p, com.seqname[j]);
    CheckNameLength(line, nameStart, p, j);
    if (noisy > 1) printf("Reading seq #%2d: %s     \n", j + 1, com.seqname[j].c_str());
    std::vector<unsigned char>& z = com.seqdata[j];
    for (;;) {
      Take t = TakeSites(line, p, j, ambiguity);
      if (t.stop == DOT) FatalError("Error in sequence data file: . in 1st seq.?");
      if (t.stop == BYTE255) EndOfFileIn(j, true);
      if (t.stop == FOREIGN) {
        int site = static_cast<int>(z.size()) + 1, bad = t.bad;
        FailWithHint(
            deferred,
            [bad, site, j] {
              printf("\nError in sequence data file: %c at %d seq %d.\n", bad, site, j + 1);
              printf("Perhaps you did not separate the sequence from its name by >2 spaces?\n");
              EndRun(FAIL_STATUS, "foreign letter in sequence");
            },
            j, site, bad);
      }
      if (static_cast<int>(z.size()) == com.ls) break;
      if (!GetLine(f, line)) {
        int site = static_cast<int>(z.size()) + 1;
        FailWithHint(deferred, [site, j] {
          printf("\nEOF at site %d, seq %d of the sequence file %s\n", site, j + 1, com.seqf.c_str());
          EndRun(FAIL_STATUS, "end of file inside a sequence");
        });
      }
      p = 0;
    }
    if (HasMoreSites(line, p)) MoreSitesError(j, deferred, true);
  }
}

// Interleaved layout: blocks of one line per sequence, names in the first.
void ReadInterleaved(FILE* f, bool& ambiguity, bool deferred) {
  std::string line;
  int ns = com.ns, ls = com.ls;
  if (noisy) printf("Reading sequences, interleaved format..\n");
  auto count = [](int j) { return static_cast<int>(com.seqdata[j].size()); };
  for (int b = 0;; b++) {
    bool done = true;
    for (int j = 0; j < ns; j++)
      if (count(j) < ls) done = false;
    if (done && b > 0) break;  // the first block is read for the names even without sites
    for (int j = 0; j < ns; j++) {
      if (!GetLine(f, line)) {
        std::vector<int> counts(ns);
        for (int k = 0; k < ns; k++) counts[k] = count(k);
        Fail(deferred, [counts, j, b] {
          printf("\nerr reading site %d, seq %d group %d\nsites read in each seq:", counts[j] + 1,
                 j + 1, b + 1);
          for (int n : counts) printf(" %d", n);
          EndOfFileIn(j, false);
        });
      }
      if (!HasDataChar(line)) {
        if (j == 0) {
          if (SkipToDataLine(f, line) != 0) {
            int site = count(0) + 1;
            Fail(deferred, [site, b] {
              printf("\n%d, seq %d group %d", site, 1, b + 1);
              EndOfFileIn(0, false);
            });
          }
        } else {
          int site = count(j) + 1;
          Fail(deferred, [site, j, b] {
            printf("\n%d, seq %d group %d", site, j + 1, b + 1);
            FatalError("empty line.");
          });
        }
      }
      size_t p = 0;
      if (b == 0) {
        p = ReadName(line, 0, com.seqname[j]);
        CheckNameLength(line, 0, p, j);
        if (noisy > 1) printf("Reading seq #%2d: %s     \r", j + 1, com.seqname[j].c_str());
        // A name alone on its line would make the next line (its data) the
        // next sequence's name line.
        if (ls > 0 && !HasMoreSites(line, p)) {
          std::string msg =
              Fmt("seq %d (%s): no sites after the name on its line in the interleaved format",
                  j + 1, com.seqname[j].c_str());
          Fail(deferred, [msg] { FatalError(msg); });
        }
      }
      Take t = TakeSites(line, p, j, ambiguity);
      if (t.stop == DOT) {
        printf("err: . in 1st seq, group %d.\n", b);
        EndRun(FAIL_STATUS, ". in first sequence");
      }
      if (t.stop == BYTE255) EndOfFileIn(j, true);
      if (t.stop == FOREIGN) {
        int bad = t.bad, site = count(j) + 1;
        FailWithHint(
            deferred,
            [bad, site, j, b] {
              printf("\nerr:%c at %d seq %d block %d.", bad, site, j + 1, b + 1);
              EndRun(FAIL_STATUS, "foreign letter in sequence");
            },
            j, site, bad);
      }
      if (HasMoreSites(line, p)) MoreSitesError(j, deferred, false);
    }
    if (noisy > 2) {
      printf("\nblock %3d:", b + 1);
      for (int j = 0; j < ns; j++) printf(" %6d", count(j));
    }
  }
}

// Lower-case copy of a line.
std::string Lower(const std::string& s) {
  std::string t = s;
  ChangeCase(t, 0);
  return t;
}

// The integer after the "=" that follows key in line; false when absent.
bool NexusValue(const std::string& line, const char* key, long long* v) {
  size_t k = line.find(key);
  if (k == std::string::npos) return false;
  size_t e = line.find('=', k);
  if (e == std::string::npos) return false;
  const char* s = line.c_str() + e + 1;
  char* end;
  *v = strtoll(s, &end, 10);
  return end != s;
}

// The NEXUS data block up to its "matrix" line: ns and ls from the dimensions.
void ReadNexusHead(FILE* f, long long* ns, long long* ls) {
  printf("\nseq file is not vorl/phylip format.  Trying nexus format.");
  std::string line;
  for (;;) {
    if (!ReadLine(f, line)) FatalError("nexus format: end of file before \"begin data\"");
    line = Lower(line);
    if (line.find("begin data") != std::string::npos) break;
  }
  while (line.find("ntax") == std::string::npos) {
    if (!ReadLine(f, line)) FatalError("nexus format: end of file before \"ntax\"");
    line = Lower(line);
  }
  if (!NexusValue(line, "ntax", ns)) FatalError("nexus format: no number after ntax=");
  if (!NexusValue(line, "nchar", ls))
    FatalError("nexus format: nchar= expected on the line of ntax");
  do {
    if (!ReadLine(f, line)) FatalError("nexus format: end of file before \"matrix\"");
  } while (Lower(line).find("matrix") == std::string::npos);
}

// How the sites are given their genes.
enum GeneSource { GENE_ONE, GENE_CODON, GENE_LENGTHS, GENE_MARKS };

// One gene line ("G ngene" and the lengths or the per-site marks).
GeneSource ReadGeneLine(FILE* f, std::vector<int>& marks) {
  int c;
  size_t skipped = 0;
  while ((c = getc(f)) != EOF && !isalnum(c)) {
    SkipGuard(f, skipped, "gene line");
    if (c != '[') continue;
    while ((c = getc(f)) != ']') {
      if (c == EOF) FatalError("expecting ]");
      SkipGuard(f, skipped, "end of the comment");
      if (noisy) putchar(c);
    }
    if (noisy) putchar('\n');
  }
  if (c == EOF) FatalError("end of file where a gene line (G) was expected");
  if (toupper(c) != 'G') {
    printf("Bad option '%c' in option lines in seqfile\n", c);
    EndRun(FAIL_STATUS, "bad option line");
  }
  if (com.coding) FatalError("Error in sequence data file: incorrect option format, use GC?\n");
  long long ng;
  if (!ReadInt(f, &ng)) FatalError("expecting #gene here..");
  if (ng > NGENE) FatalError("raise NGENE?");
  if (ng < 1) FatalError(Fmt("number of genes %lld in the G line?", ng));
  int ngene = com.ngene = static_cast<int>(ng);
  std::string rest;
  ReadLine(f, rest);

  if (!IsBlankLine(rest.c_str())) {
    size_t p = 0;
    bool fromFile = false;
    long long sum = 0;
    for (int g = 0; g < ngene; g++) {
      long long v = 0;
      if (!fromFile) {
        while (p < rest.size() && !isalnum(static_cast<unsigned char>(rest[p]))) p++;
        if (p < rest.size() && isdigit(static_cast<unsigned char>(rest[p]))) {
          for (; p < rest.size() && isdigit(static_cast<unsigned char>(rest[p])); p++)
            v = std::min<long long>(v * 10 + (rest[p] - '0'), 1LL << 40);
        } else {
          fromFile = true;
        }
      }
      if (fromFile && !ReadInt(f, &v)) FatalError("EOF at lgene");
      if (v < 0 || v > INT_MAX) FatalError(Fmt("length %lld of gene %d?", v, g + 1));
      com.lgene[g] = static_cast<int>(v);
      sum += v;
    }
    if (sum != com.ls) {
      MatPrintInt(stdout, com.lgene, 1, ngene);
      printf("\n%6d != %lld", com.ls, sum);
      printf("\nOption G: total length over genes is not correct\n");
      if (com.seqtype == 1) printf("Note: gene length is in number of codons.\n");
      printf("Sequence length in number of nucleotides.\n");
      EndRun(FAIL_STATUS, "gene lengths");
    }
    return GENE_LENGTHS;
  }

  if (com.readpattern)
    FatalError("option PG: use number of patterns in each gene and not site marks");
  marks.clear();
  for (int h = 0; h < com.ls; h++) {
    long long mark;
    if (ngene < 10) {
      size_t skipped = 0;
      while ((c = getc(f)) != EOF && !isdigit(c)) SkipGuard(f, skipped, "gene mark");
      if (c == EOF) FatalError(Fmt("end of file in the gene marks, at site %d", h + 1));
      mark = c - '0';
    } else if (!ReadInt(f, &mark)) {
      FatalError(Fmt("gene mark of site %d missing or not a number", h + 1));
    }
    if (mark < 1 || mark > ngene) {
      printf("\ngene mark %d at %d?\n", static_cast<int>(mark), h + 1);
      EndRun(FAIL_STATUS, "gene mark");
    }
    marks.push_back(static_cast<int>(mark) - 1);
  }
  if (!ReadLine(f, rest)) FatalError("sequence file, gene marks");
  return GENE_MARKS;
}

// After the sequences of a data set only the next data set (its header
// starts with a digit) or the end of the file may follow; in a NEXUS matrix
// the ";" or "end". Anything else means more sequences or sites than the
// header says.
void CheckNothingMore(FILE* f, bool nexus, bool deferred) {
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  if (c == EOF) return;
  ungetc(c, f);
  bool ok = nexus ? (c == ';' || c == 'e' || c == 'E' || c == '[') : isdigit(c) != 0;
  if (!ok) {
    std::string msg =
        Fmt("more sequences or sites in the file than the header says (%d sequences, %d sites)?",
            com.ns, com.ls);
    Fail(deferred, [msg] { FatalError(msg); });
  }
}

// The gene of every site into pose.
void SetGeneMarks(GeneSource src, const std::vector<int>& marks) {
  int ls = com.ls;
  com.pose.assign(ls, 0);
  if (src == GENE_CODON) {
    for (int h = 0; h < ls; h++) com.pose[h] = h % 3;
  } else if (src == GENE_LENGTHS) {
    int h = 0;
    for (int g = 0; g < com.ngene; g++)
      for (int k = 0; k < com.lgene[g]; k++) com.pose[h++] = g;
  } else if (src == GENE_MARKS) {
    for (int h = 0; h < ls; h++) com.pose[h] = marks[h];
  }
}

void PrintAlignment(FILE* fout) {
  std::vector<const unsigned char*> seqs(com.ns);
  for (int j = 0; j < com.ns; j++) seqs[j] = com.seqdata[j].data();
  PrintSequences(fout, &com.seqname, seqs, com.ls, com.ls, 10, com.seqtype, 0, 0, nullptr);
}

// Pattern input: the counts of the n patterns, which follow the sequences.
std::vector<double> ReadCounts(FILE* fseq, int n) {
  std::vector<double> counts(n);
  for (int i = 0; i < n; i++) {
    if (!ReadReal(fseq, &counts[i]))
      FatalError(Fmt("the count of site pattern %d is missing or not a number", i + 1));
    // A negative weight would subtract the pattern from the likelihood.
    if (counts[i] < 0) FatalError(Fmt("the count of site pattern %d is negative", i + 1));
  }
  return counts;
}

// Pattern input: the weights of the patterns. kept[k] is the pattern of the
// file behind pattern k (some may have been removed with their gaps); the
// per-gene pattern numbers in lgene are updated to match.
void SetPatternCounts(const std::vector<double>& counts, const std::vector<int>& kept) {
  int ngene = com.ngene, npatt0 = static_cast<int>(counts.size());
  com.npatt = com.ls;
  try {
    com.fpatt.assign(com.npatt, 0);
  } catch (const std::bad_alloc&) {
    FatalError("oom fpatt");
  }
  if (ngene > 1) {
    // gene of each pattern of the file, from the lengths (in patterns)
    std::vector<int> geneOf(npatt0);
    for (int g = 0, i = 0; g < ngene; g++)
      for (int k = 0; k < com.lgene[g]; k++) geneOf[i++] = g;
    for (int g = 0; g < ngene; g++) com.lgene[g] = 0;
    for (int k = 0; k < com.npatt; k++) com.lgene[geneOf[kept[k]]]++;
  }
  double sum = 0;
  for (int k = 0; k < com.npatt; k++) sum += com.fpatt[k] = counts[kept[k]];
  if (sum > 1.00001) {
    if (sum >= INT_MAX) FatalError(Fmt("site pattern counts add up to %.0f sites, too many", sum));
    com.ls = static_cast<int>(sum);
    if (noisy) printf("\n%d site patterns read, %d sites\n", com.npatt, com.ls);
  }
  com.genePatt[0] = 0;
  if (ngene == 1) {
    com.lgene[0] = com.ls;
    com.genePatt[1] = com.npatt;
  } else {
    for (int g = 0; g < ngene; g++) com.genePatt[g + 1] = com.genePatt[g] + com.lgene[g];
    for (int g = 0; g < ngene; g++) {
      int sites = g ? com.lgene[g - 1] : 0;
      for (int k = com.genePatt[g]; k < com.genePatt[g + 1]; k++)
        sites += static_cast<int>(com.fpatt[k]);
      com.lgene[g] = sites;
    }
  }
}

void PrintAmbiguityTable() {
  printf("\n\nAmbiguity character definition table:\n");
  for (int i = 0; NucleotideAlphabet[i]; i++) {
    int n, list[4];
    NucListall(NucleotideAlphabet[i], &n, list);
    printf("%c (%d): ", NucleotideAlphabet[i], n);
    for (int k = 0; k < n; k++) printf("%c ", "TCAG"[list[k]]);
    printf("\n");
  }
}

// Refuses two sequences with the same name.
void CheckDistinctNames() {
  std::unordered_map<std::string, int> seen;
  for (int i = 0; i < com.ns; i++) {
    auto [it, fresh] = seen.emplace(com.seqname[static_cast<size_t>(i)], i);
    if (!fresh) {
      char msg[160];
      snprintf(msg, sizeof msg, "sequences %d and %d have the same name %.50s", it->second + 1, i + 1,
               it->first.c_str());
      FatalError(msg);
    }
  }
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
std::string CharText(int c) {
  return isgraph(c) ? Fmt("'%c'", c) : Fmt("byte %d", c);
}

// FASTA: a ">" line per sequence (the name is the text up to the first
// blank), followed by its sequence over any number of lines. The file is
// read to its end; all sequences must have the same length.
void ReadFasta(FILE* f, std::vector<std::string>& names,
               std::vector<std::vector<unsigned char>>& seqs, bool& ambiguity) {
  if (noisy) printf("Reading sequences, FASTA format..\n");
  std::string line;
  while (GetLine(f, line)) {
    size_t p = line.find_first_not_of(" \t\r\n");
    if (p == std::string::npos) continue;
    if (line[p] == '>') {
      if (names.size() >= NS) FatalError("too many sequences.. raise NS?");
      size_t e = line.find_first_of(" \t\r\n", ++p);
      if (e == std::string::npos) e = line.size();
      std::string name = line.substr(p, std::min<size_t>(e - p, LSPNAME));
      if (name.empty())
        FatalError(Fmt("sequence %zu of the FASTA file has no name after \">\"", names.size() + 1));
      names.push_back(name);
      seqs.emplace_back();
      if (noisy > 1) printf("Reading seq #%2zu: %s     \n", names.size(), name.c_str());
      continue;
    }
    int j = static_cast<int>(seqs.size()) - 1, bad = 0;
    if (j < 0) FatalError("FASTA file: sequence data before the first \">\" line");
    if (!TakeAll(line, p, j, seqs[j], ambiguity, bad)) {
      if (bad == '.') FatalError("Error in sequence data file: . in 1st seq.?");
      FatalError(Fmt("seq %d (%s): %s at site %zu is not a nucleotide or ambiguity code", j + 1,
                     names[j].c_str(), CharText(bad).c_str(), seqs[j].size() + 1));
    }
  }
  for (size_t j = 1; j < seqs.size(); j++) {
    if (seqs[j].size() != seqs[0].size())
      FatalError(Fmt("seq %zu (%s) has %zu sites and seq 1 (%s) %zu: the sequences of a FASTA file "
                     "must be aligned to the same length",
                     j + 1, names[j].c_str(), seqs[j].size(), names[0].c_str(), seqs[0].size()));
  }
}

// True for a line whose first two words are integers (the header of the
// next data set).
bool IsHeaderLine(const std::string& line) {
  const char* p = line.c_str();
  for (int k = 0; k < 2; k++) {
    while (*p == ' ' || *p == '\t') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    if (*p && !isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// The usual PHYLIP reading of the data lines (blank lines left out): the
// name is the first word of a sequence's first line, the sequence follows
// after a single blank. Interleaved: blocks of one line per sequence.
// Sequential: a sequence runs over as many lines as it needs. Returns true
// when every sequence has exactly ls sites and every line is used.
struct PlainPhylip {
  std::vector<std::string> names;
  std::vector<std::vector<unsigned char>> seqs;
  bool ambiguity = false;
  int longName = -1;  // a sequence whose name is longer than names can be
};

size_t NameWord(const std::string& line, std::string& name) {
  size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos) p = line.size();
  size_t e = line.find_first_of(" \t\r\n", p);
  if (e == std::string::npos) e = line.size();
  name = line.substr(p, e - p);
  return e;
}

bool ReadPlainPhylip(const std::vector<std::string>& lines, bool interleaved, int ns, int ls,
                     PlainPhylip& r) {
  r = PlainPhylip();
  r.names.resize(ns);
  r.seqs.resize(ns);
  size_t n = lines.size(), un = static_cast<size_t>(ns), uls = static_cast<size_t>(ls);
  int bad = 0;
  if (interleaved) {
    if (n == 0 || n % un != 0) return false;
    for (size_t i = 0; i < n; i++) {
      int j = static_cast<int>(i % un);
      size_t p = i < un ? NameWord(lines[i], r.names[j]) : 0;
      if (i < un && uls > 0 && !HasMoreSites(lines[i], p)) return false;
      if (i < un && r.names[j].size() > LSPNAME) {
        r.longName = j;
        return false;
      }
      if (!TakeAll(lines[i], p, j, r.seqs[j], r.ambiguity, bad) || r.seqs[j].size() > uls) return false;
    }
  } else {
    size_t i = 0;
    for (int j = 0; j < ns; j++, i++) {
      if (i >= n) return false;
      size_t p = NameWord(lines[i], r.names[j]);
      if (uls > 0 && !HasMoreSites(lines[i], p)) return false;
      if (r.names[j].size() > LSPNAME) {
        r.longName = j;
        return false;
      }
      for (;;) {
        if (!TakeAll(lines[i], p, j, r.seqs[j], r.ambiguity, bad) || r.seqs[j].size() > uls)
          return false;
        if (r.seqs[j].size() == uls || i + 1 >= n) break;
        i++;
        p = 0;
      }
    }
    if (i != n) return false;
  }
  for (int j = 0; j < ns; j++)
    if (r.seqs[j].size() != uls || r.names[j].empty()) return false;
  return true;
}

// After the reading in the header's layout failed: the data lines read the
// usual PHYLIP way. When that gives every sequence the header's number of
// sites, the sequences are taken from it; otherwise the run ends with the
// message that names the fault.
void ReadPhylipAgain(FILE* f, long pos, bool interleaved, bool& ambiguity,
                     const LayoutFailure& failure) {
  if (fseek(f, pos, SEEK_SET) != 0) Fail(false, failure.report);
  std::vector<std::string> lines;
  long end = pos;
  std::string line;
  for (long here = pos; GetLine(f, line); here = ftell(f)) {
    if (IsHeaderLine(line)) {
      end = here;
      break;
    }
    end = ftell(f);
    if (!IsBlankLine(line.c_str())) lines.push_back(line);
  }
  int ns = com.ns, ls = com.ls;
  PlainPhylip r;
  bool used = interleaved;
  bool ok = ReadPlainPhylip(lines, used, ns, ls, r);
  int longName = r.longName;
  if (!ok) ok = ReadPlainPhylip(lines, used = !used, ns, ls, r);
  if (!ok && longName >= 0 && failure.layoutHint) {
    std::string name;
    NameWord(lines[static_cast<size_t>(longName)], name);
    FatalError(Fmt("the name of seq %d (%.80s) is longer than %d characters", longName + 1,
                   name.c_str(), static_cast<int>(LSPNAME)));
  }
  if (ok) {
    bool asInterleaved = used && lines.size() > static_cast<size_t>(ns);
    printf("\nSequences read as PHYLIP%s with each name ending at its first blank.\n",
           asInterleaved ? " (interleaved)" : "");
    com.seqname = std::move(r.names);
    com.seqdata = std::move(r.seqs);
    ambiguity = r.ambiguity;
    if (fseek(f, end, SEEK_SET) != 0) FatalError("cannot go back in the sequence file");
    return;
  }
  // Lines in blocks of one per sequence, each of the first block a name and
  // sites: the fault is a letter that is no nucleotide, or the number of
  // sites of the first sequence whose count differs. Other failures were
  // named rightly by the first reading.
  if (failure.layoutHint && !lines.empty() && lines.size() % static_cast<size_t>(ns) == 0) {
    PlainPhylip b;
    b.names.resize(ns);
    b.seqs.resize(ns);
    int bad = 0;
    bool blocks = true, clean = true;
    // Each line of the first block a name and sites after it.
    for (int j = 0; j < ns && blocks; j++)
      blocks = HasMoreSites(lines[j], NameWord(lines[j], b.names[j]));
    for (size_t i = 0; i < lines.size() && blocks && clean; i++) {
      int j = static_cast<int>(i % static_cast<size_t>(ns));
      size_t p = i < static_cast<size_t>(ns) ? NameWord(lines[i], b.names[j]) : 0;
      clean = TakeAll(lines[i], p, j, b.seqs[j], b.ambiguity, bad);
      if (!clean && bad != '.') {
        size_t site = b.seqs[j].size() + 1;
        // the letter the first reading stopped at: its message stands
        if (j == failure.seq && static_cast<int>(site) == failure.site && bad == failure.bad) break;
        FatalError(Fmt("seq %d (%s): %s at site %zu is not a nucleotide or ambiguity code", j + 1,
                       b.names[j].c_str(), CharText(bad).c_str(), site));
      }
    }
    for (int j = 0; blocks && clean && j < ns; j++) {
      if (static_cast<int>(b.seqs[j].size()) != ls)
        FatalError(Fmt("seq %d (%s) has %zu sites, the header of the sequence file says %d", j + 1,
                       b.names[j].c_str(), b.seqs[j].size(), ls));
    }
  }
  Fail(false, failure.report);
}

}  // namespace

int ReadSeq(FILE* fout, FILE* fseq, int cleandata) {
  if (com.seqtype == 4) FatalError("seqtype==BINs, check with author");
  com.cleandata = cleandata;
  if (noisy > 8) PrintAmbiguityTable();

  // 2. the header, or the NEXUS data block
  long long ns, ls;
  bool nexus = false, fasta = false, fastaAmbiguity = false;
  std::vector<std::string> fastaNames;
  std::vector<std::vector<unsigned char>> fastaSeqs;
  const bool haveNs = ReadInt(fseq, &ns);
  if (!haveNs || !ReadInt(fseq, &ls)) {
    int c = getc(fseq);
    // A file cut inside the header is not a file without further data sets.
    if (c == EOF && haveNs)
      FatalError("the header of the sequence file ends after the number of sequences");
    if (c == EOF)
      FatalError("no data set left in the sequence file (ndata larger than the data sets in it?)");
    ungetc(c, fseq);
    if (c == '>' && !haveNs) {
      fasta = true;
      ReadFasta(fseq, fastaNames, fastaSeqs, fastaAmbiguity);
      ns = static_cast<long long>(fastaNames.size());
      ls = fastaSeqs.empty() ? 0 : static_cast<long long>(fastaSeqs[0].size());
    } else {
      nexus = true;
      ReadNexusHead(fseq, &ns, &ls);
    }
  }
  if (ns > NS) FatalError("too many sequences.. raise NS?");
  if (ns < 1) FatalError(Fmt("%lld sequences in the header of the sequence file?", ns));
  if (ls < 0 || ls >= INT_MAX)
    FatalError(Fmt("%lld sites in the header of the sequence file?", ls));
  com.ns = static_cast<int>(ns);
  com.ls = static_cast<int>(ls);
  if (noisy) printf("\nns = %d  \tls = %d\n", com.ns, com.ls);

  // 3. names and sequence buffers
  com.seqname.assign(com.ns, std::string());
  try {
    com.seqdata.resize(com.ns);
    // Room for the sequences the header announces, at most 64 MB in all
    // before any site is read (a header can promise far more than follows).
    const int room = std::min(com.ls, std::max(1, (1 << 26) / com.ns));
    for (auto& z : com.seqdata) {
      z.clear();
      z.reserve(room);
    }
  } catch (const std::bad_alloc&) {
    FatalError("oom z");
  }
  if (fasta) {
    com.seqname = std::move(fastaNames);
    com.seqdata = std::move(fastaSeqs);
  }
  com.rgene[0] = 1;
  com.ngene = 1;
  com.pose.clear();
  com.readpattern = 0;

  // 4-7. option letters and gene lines
  GeneSource genes = GENE_ONE;
  std::vector<int> marks;
  bool interleaved = false;
  if (!nexus && !fasta) {
    std::string opt;
    if (!ReadLine(fseq, opt)) FatalError("ReadSeq: first line");
    com.readpattern = opt.find_first_of("Pp") != std::string::npos;
    int nG = 0;
    bool codon = false;
    for (char ch : opt) {
      int c = toupper(static_cast<unsigned char>(ch));
      if (!isalnum(c)) continue;
      if (c == 'G')
        nG++;
      else if (c == 'C')
        codon = true;
      else if (c == 'I')
        interleaved = true;
      else if (c == 'S')
        interleaved = false;
      else if (c != 'P') {
        printf("\nBad option '%c' in first line of seqfile\n", c);
        EndRun(FAIL_STATUS, "bad option letter");
      }
    }
    if (codon) {
      if (com.seqtype == 2 || com.ls % 3 != 0 || nG == 0) FatalError("option C?");
      com.ngene = 3;
      for (int g = 0; g < 3; g++) com.lgene[g] = com.ls / 3;
      com.coding = 1;
      if (com.readpattern) FatalError("partterns for coding sequences (G C P) not implemented.");
      genes = GENE_CODON;
      nG--;
    }
    for (; nG > 0; nG--) genes = ReadGeneLine(fseq, marks);
  }

  // 8. the sequences
  bool ambiguity = false;
  std::vector<double> counts;
  try {
    // Files in the PHYLIP layout of other programs get a second reading
    // when the first one fails (pattern input keeps the first).
    long pos = nexus || fasta || com.readpattern ? -1 : ftell(fseq);
    bool deferred = pos >= 0;
    if (fasta) {
      ambiguity = fastaAmbiguity;
    } else {
      try {
        if (interleaved)
          ReadInterleaved(fseq, ambiguity, deferred);
        else
          ReadSequential(fseq, ambiguity, deferred);
        if (!com.readpattern) CheckNothingMore(fseq, nexus, deferred);
      } catch (const LayoutFailure& failure) {
        for (auto& z : com.seqdata) z.clear();
        ambiguity = false;
        ReadPhylipAgain(fseq, pos, interleaved, ambiguity, failure);
      }
    }
    ResolveDots(ambiguity);
    if (com.readpattern) {
      counts = ReadCounts(fseq, com.ls);
    } else {
      SetGeneMarks(genes, marks);
    }
  } catch (const std::bad_alloc&) {
    FatalError("oom z");
  }

  // Names identify the sequences in trees and results: two sequences under
  // one name could only be told apart by their order.
  CheckDistinctNames();

  // 9. gap and ambiguity columns
  const int lsRead = com.ls;
  std::vector<int> kept(com.ls);  // pattern input: the patterns left after the removal of gaps
  for (int k = 0; k < com.ls; k++) kept[k] = k;
  if (!ambiguity) {
    com.cleandata = 1;
  } else if (com.cleandata) {
    if (noisy > 2) printf("\nSites with gaps or missing data are removed.");
    if (fout) {
      fprintf(fout, "\nBefore deleting alignment gaps\n");
      fprintf(fout, " %6d %6d\n", com.ns, com.ls);
      PrintAlignment(fout);
    }
    if (com.readpattern) com.pose = kept;  // moved with the columns
    RemoveIndel();
    if (com.readpattern) {
      kept.swap(com.pose);
      com.pose.clear();
    }
    if (fout) fprintf(fout, "\nAfter deleting gaps. %d sites\n", com.ls);
  }

  // 10-12. echo, gene files, bootstrap samples
  if (fout && !com.readpattern) {
    fprintf(fout, " %6d %6d\n", com.ns, com.ls);
    PrintAlignment(fout);
  }
  if (com.ngene == 1 && com.Mgene == 1) com.Mgene = 0;
  if (com.ngene > 1 && com.Mgene == 1 && com.verbose) SeparateGeneFiles();
  if (com.bootstrap) {
    BootstrapSeq("boot.txt");
    EndRun(0, "bootstrap samples written");
  }

  // 13-15. state codes
  if (com.cleandata) {
    for (auto& z : com.seqdata)
      if (ConvertSequence(z.data(), com.ls, 1, com.seqtype) != 0) FatalError("when coding data.");
  }
  if (noisy > 1) printf("\nSequences read..\n");
  // Nothing to fit: an error, so that no run passes for one with results.
  // With several data sets (loci) the screen has just named the one read.
  const char* which = com.ndata > 1 ? "this data set of the sequence file" : "the sequence file";
  if (com.ls == 0 && lsRead > 0)
    FatalError(Fmt("cleandata = 1 removed all %d %s of %s %s: each holds a gap or an ambiguity character, "
                   "and nothing is left to fit (use cleandata = 0 to keep them)",
                   lsRead, com.readpattern ? "site patterns" : "columns", which, com.seqf.c_str()));
  if (com.ls == 0) FatalError(Fmt("%s %s has no sites: nothing to fit", which, com.seqf.c_str()));

  // 16-17. patterns
  if (!com.readpattern)
    CountPatterns();
  else
    SetPatternCounts(counts, kept);
  if (fout) {
    fprintf(fout, "\nPrinting out site pattern counts\n\n");
    PrintPatternData(fout);
  }
  return 0;
}
