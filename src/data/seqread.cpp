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

void MoreSitesError(int j) {
  FatalError(Fmt("seq %d (%s) holds more sites than the %d of the header", j + 1,
                 com.seqname[j].c_str(), com.ls));
}

// Sequential layout (also the NEXUS matrix).
void ReadSequential(FILE* f, bool& ambiguity) {
  std::string line;
  if (noisy) printf("Reading sequences, sequential format..\n");
  for (int j = 0; j < com.ns; j++) {
    if (!GetLine(f, line)) FatalError("EOF?");
    if (IsBlankLine(line.c_str()) && SkipToDataLine(f, line) != 0) {
      printf("error in sequence data file: empty line (seq %d)\n", j + 1);
      EndRun(FAIL_STATUS, "empty line");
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
      if (t.stop == BYTE255) FatalError("EOF?");
      if (t.stop == FOREIGN) {
        printf("\nError in sequence data file: %c at %d seq %d.\n", t.bad,
               static_cast<int>(z.size()) + 1, j + 1);
        printf("Perhaps you did not separate the sequence from its name by >2 spaces?\n");
        EndRun(FAIL_STATUS, "foreign letter in sequence");
      }
      if (static_cast<int>(z.size()) == com.ls) break;
      if (!GetLine(f, line)) {
        printf("\nEOF at site %d, seq %d\n", static_cast<int>(z.size()) + 1, j + 1);
        EndRun(FAIL_STATUS, "end of file inside a sequence");
      }
      p = 0;
    }
    if (HasMoreSites(line, p)) MoreSitesError(j);
  }
}

// Interleaved layout: blocks of one line per sequence, names in the first.
void ReadInterleaved(FILE* f, bool& ambiguity) {
  std::string line;
  int ns = com.ns, ls = com.ls;
  if (noisy) printf("Reading sequences, interlaved format..\n");
  auto count = [](int j) { return static_cast<int>(com.seqdata[j].size()); };
  for (int b = 0;; b++) {
    bool done = true;
    for (int j = 0; j < ns; j++)
      if (count(j) < ls) done = false;
    if (done && b > 0) break;  // the first block is read for the names even without sites
    for (int j = 0; j < ns; j++) {
      if (!GetLine(f, line)) {
        printf("\nerr reading site %d, seq %d group %d\nsites read in each seq:", count(j) + 1,
               j + 1, b + 1);
        for (int k = 0; k < ns; k++) printf(" %d", count(k));
        FatalError("EOF?");
      }
      if (!HasDataChar(line)) {
        if (j == 0) {
          if (SkipToDataLine(f, line) != 0) {
            printf("\n%d, seq %d group %d", count(0) + 1, 1, b + 1);
            FatalError("EOF?");
          }
        } else {
          printf("\n%d, seq %d group %d", count(j) + 1, j + 1, b + 1);
          FatalError("empty line.");
        }
      }
      size_t p = 0;
      if (b == 0) {
        p = ReadName(line, 0, com.seqname[j]);
        CheckNameLength(line, 0, p, j);
        if (noisy > 1) printf("Reading seq #%2d: %s     \r", j + 1, com.seqname[j].c_str());
        // A name alone on its line would make the next line (its data) the
        // next sequence's name line.
        if (ls > 0 && !HasMoreSites(line, p))
          FatalError(
              Fmt("seq %d (%s): no sites after the name on its line in the interleaved format",
                  j + 1, com.seqname[j].c_str()));
      }
      Take t = TakeSites(line, p, j, ambiguity);
      if (t.stop == DOT) {
        printf("err: . in 1st seq, group %d.\n", b);
        EndRun(FAIL_STATUS, ". in first sequence");
      }
      if (t.stop == BYTE255) FatalError("EOF");
      if (t.stop == FOREIGN) {
        printf("\nerr:%c at %d seq %d block %d.", t.bad, count(j) + 1, j + 1, b + 1);
        EndRun(FAIL_STATUS, "foreign letter in sequence");
      }
      if (HasMoreSites(line, p)) MoreSitesError(j);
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
void CheckNothingMore(FILE* f, bool nexus) {
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  if (c == EOF) return;
  ungetc(c, f);
  bool ok = nexus ? (c == ';' || c == 'e' || c == 'E' || c == '[') : isdigit(c) != 0;
  if (!ok)
    FatalError(
        Fmt("more sequences or sites in the file than the header says (%d sequences, %d sites)?",
            com.ns, com.ls));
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

}  // namespace

int ReadSeq(FILE* fout, FILE* fseq, int cleandata) {
  if (com.seqtype == 4) FatalError("seqtype==BINs, check with author");
  com.cleandata = cleandata;
  if (noisy > 8) PrintAmbiguityTable();

  // 2. the header, or the NEXUS data block
  long long ns, ls;
  bool nexus = false;
  const bool haveNs = ReadInt(fseq, &ns);
  if (!haveNs || !ReadInt(fseq, &ls)) {
    int c = getc(fseq);
    // A file cut inside the header is not a file without further data sets.
    if (c == EOF && haveNs)
      FatalError("the header of the sequence file ends after the number of sequences");
    if (c == EOF)
      FatalError("no data set left in the sequence file (ndata larger than the data sets in it?)");
    ungetc(c, fseq);
    nexus = true;
    ReadNexusHead(fseq, &ns, &ls);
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
    for (auto& z : com.seqdata) {
      z.clear();
      z.reserve(std::min(com.ls, 1 << 20));
    }
  } catch (const std::bad_alloc&) {
    FatalError("oom z");
  }
  com.rgene[0] = 1;
  com.ngene = 1;
  com.pose.clear();
  com.readpattern = 0;

  // 4-7. option letters and gene lines
  GeneSource genes = GENE_ONE;
  std::vector<int> marks;
  bool interleaved = false;
  if (!nexus) {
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
    if (interleaved)
      ReadInterleaved(fseq, ambiguity);
    else
      ReadSequential(fseq, ambiguity);
    ResolveDots(ambiguity);
    if (com.readpattern) {
      counts = ReadCounts(fseq, com.ls);
    } else {
      CheckNothingMore(fseq, nexus);
      SetGeneMarks(genes, marks);
    }
  } catch (const std::bad_alloc&) {
    FatalError("oom z");
  }

  // Names identify the sequences in trees and results: two sequences under
  // one name could only be told apart by their order.
  CheckDistinctNames();

  // 9. gap and ambiguity columns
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
  if (com.ls == 0) {
    printf("no sites. Got nothing to do\n");
    return 1;
  }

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
