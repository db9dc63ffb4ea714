// The PHYLIP reader: the sequences after the header and the gene lines, in
// the layout the header gives (sequential, or interleaved with the letter
// I), names ending at two blanks. When that reading fails, the same lines
// are read the usual PHYLIP way of other programs (a name ends at its first
// blank, sequential or interleaved whatever the header says), and then as
// strict PHYLIP (names of 10 characters); only when all fail does the run
// end, with the message that names the fault.
//
// Lines are read whole, every sequence grows only with the characters
// actually read, and each character is looked at once, so the cost is linear
// in the size of the file.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/seqread_common.h"
#include "util/error.h"
#include "util/text.h"

namespace seqread {

namespace {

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
  bool inName = false;      // the letter stands in the first word of its line
  bool sequential = false;  // the letter was met in the sequential layout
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

// A line that holds a letter or one of ". - ?".
bool HasDataChar(const std::string& line) {
  for (char ch : line)
    if (isalpha(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '?') return true;
  return false;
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
  FatalError(
      Fmt("the name of seq %d is longer than %d characters: %s (separate the sequence from "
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

// The end of the sequence file, or a byte 255 in it, where sites of seq j
// (from 0) were expected.
[[noreturn]] void EndOfFileIn(int j, bool byte255) {
  if (byte255)
    FatalError(Fmt("EOF? a byte 255 in seq %d of the sequence file %s", j + 1, com.seqf.c_str()));
  FatalError(
      Fmt("EOF? the sequence file %s ends before seq %d is complete", com.seqf.c_str(), j + 1));
}

// True when line[p] stands in the first word of the line (a name).
bool InFirstWord(const std::string& line, size_t p) {
  size_t w = line.find_first_not_of(" \t");
  size_t e = line.find_first_of(" \t\r\n", w);
  return w != std::string::npos && p >= w && p < e;
}

// True when the first word after the name that holds the letter bad is
// followed by more words: the letter stands where a name of several words
// would, not among the sites.
bool BeforeSites(const std::string& line, int bad) {
  size_t p = line.find_first_not_of(" \t");
  p = line.find_first_of(" \t", p);
  size_t at = line.find(static_cast<char>(bad), p == std::string::npos ? line.size() : p);
  if (at == std::string::npos) return false;
  size_t e = line.find_first_of(" \t", at);
  return e != std::string::npos && HasMoreSites(line, e);
}

// A letter that is no nucleotide at site (1-based) of seq j (0-based) in the
// sequential layout; lines: the data read so far, for what they look like.
[[noreturn]] void ForeignLetter(int j, const std::string& name, size_t site, int bad,
                                const std::vector<std::string>& lines, bool inName) {
  std::string file = com.seqf.empty() ? "" : " " + com.seqf;
  FatalError(Fmt("%s at site %zu of seq %d (%.60s) in the sequence file%s is not a nucleotide or "
                 "ambiguity code",
                 CharText(bad).c_str(), site, j + 1, name.c_str(), file.c_str()) +
             ForeignLetterAdvice(lines, bad, inName));
}

[[noreturn]] void ForeignInSequential(int j, int site, int bad,
                                      const std::vector<std::string>& lines, bool inName) {
  ForeignLetter(j, com.seqname[static_cast<size_t>(j)], static_cast<size_t>(site), bad, lines,
                inName);
}

// hint: the sites may come from the next sequence's line (sequential layout).
void MoreSitesError(int j, bool deferred, bool hint) {
  std::string msg = Fmt("seq %d (%s) holds more sites than the %d of the header", j + 1,
                        com.seqname[j].c_str(), com.ls);
  if (hint) FailWithHint(deferred, [msg] { FatalError(msg); });
  Fail(deferred, [msg] { FatalError(msg); });
}

// Sequential layout.
void ReadSequential(FILE* f, bool& ambiguity, bool deferred) {
  std::string line;
  if (noisy) printf("Reading sequences, sequential format..\n");
  for (int j = 0; j < com.ns; j++) {
    if (!GetLine(f, line)) Fail(deferred, [j] { EndOfFileIn(j, false); });
    if (IsBlankLine(line.c_str()) && !seqread::SkipToDataLine(f, line)) {
      Fail(deferred, [j] {
        printf("error in sequence data file: empty line (seq %d)\n", j + 1);
        FatalError(
            Fmt("the sequence file %s ends where seq %d should start: the header gives %d "
                "sequences; check the header or add the missing sequences",
                com.seqf.c_str(), j + 1, com.ns));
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
        bool inName = InFirstWord(line, p);
        std::vector<std::string> here{line};
        auto report = [=] { ForeignInSequential(j, site, bad, here, inName); };
        if (deferred) throw LayoutFailure{report, true, j, site, bad, inName, true};
        report();
      }
      if (static_cast<int>(z.size()) == com.ls) break;
      if (!GetLine(f, line)) {
        int site = static_cast<int>(z.size()) + 1;
        FailWithHint(deferred, [site, j] {
          printf("\nEOF at site %d, seq %d of the sequence file %s\n", site, j + 1,
                 com.seqf.c_str());
          FatalError(
              Fmt("the sequence file %s ends inside seq %d, at site %d of the %d the header "
                  "gives: check the number of sites in the header or the sequence",
                  com.seqf.c_str(), j + 1, site, com.ls));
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
          if (!seqread::SkipToDataLine(f, line)) {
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
        FatalError(
            Fmt("'.' (the base of the first sequence) in the first sequence itself, block %d of "
                "the sequence file %s: write out the first sequence's bases",
                b + 1, com.seqf.c_str()));
      }
      if (t.stop == BYTE255) EndOfFileIn(j, true);
      if (t.stop == FOREIGN) {
        int bad = t.bad, site = count(j) + 1;
        FailWithHint(
            deferred,
            [bad, site, j, b] {
              printf("\nerr:%c at %d seq %d block %d.", bad, site, j + 1, b + 1);
              FatalError(
                  Fmt("'%c' at site %d of seq %d (%s), block %d of the sequence file %s, is "
                      "not a nucleotide or ambiguity code: change it to one (N or ? for "
                      "missing data, - for a gap)",
                      bad, site, j + 1,
                      static_cast<size_t>(j) < com.seqname.size() ? com.seqname[j].c_str() : "",
                      b + 1, com.seqf.c_str()));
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

// After the sequences of a data set only the next data set (its header
// starts with a digit) or the end of the file may follow. Anything else
// means more sequences or sites than the header says.
void CheckNothingMore(FILE* f, bool deferred) {
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  if (c == EOF) return;
  ungetc(c, f);
  if (!isdigit(c)) {
    std::string msg =
        Fmt("more sequences or sites in the file than the header says (%d sequences, %d sites)?",
            com.ns, com.ls);
    Fail(deferred, [msg] { FatalError(msg); });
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

// Strict PHYLIP: the name is the first 10 characters of the line (blanks
// around it cut off), the sites may follow without a blank.
constexpr size_t STRICT_NAME = 10;

size_t StrictName(const std::string& line, std::string& name) {
  size_t e = std::min(line.find_first_of("\r\n"), std::min(line.size(), STRICT_NAME));
  size_t b = line.find_first_not_of(" \t");
  name.clear();
  if (b < e) {
    size_t t = line.find_last_not_of(" \t", e - 1);
    name = line.substr(b, t + 1 - b);
  }
  return e;
}

bool ReadPlainPhylip(const std::vector<std::string>& lines, bool interleaved, int ns, int ls,
                     PlainPhylip& r, bool strict = false) {
  auto nameOf = [strict](const std::string& line, std::string& name) {
    return strict ? StrictName(line, name) : NameWord(line, name);
  };
  r = PlainPhylip();
  r.names.resize(ns);
  r.seqs.resize(ns);
  size_t n = lines.size(), un = static_cast<size_t>(ns), uls = static_cast<size_t>(ls);
  int bad = 0;
  if (interleaved) {
    if (n == 0 || n % un != 0) return false;
    for (size_t i = 0; i < n; i++) {
      int j = static_cast<int>(i % un);
      size_t p = i < un ? nameOf(lines[i], r.names[j]) : 0;
      if (i < un && uls > 0 && !HasMoreSites(lines[i], p)) return false;
      if (i < un && r.names[j].size() > LSPNAME) {
        r.longName = j;
        return false;
      }
      if (!TakeAll(lines[i], p, j, r.seqs[j], r.ambiguity, bad) || r.seqs[j].size() > uls)
        return false;
    }
  } else {
    size_t i = 0;
    for (int j = 0; j < ns; j++, i++) {
      if (i >= n) return false;
      size_t p = nameOf(lines[i], r.names[j]);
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
  bool strict = false;
  if (!ok) ok = strict = ReadPlainPhylip(lines, used = interleaved, ns, ls, r, true);
  if (!ok) ok = strict = ReadPlainPhylip(lines, used = !interleaved, ns, ls, r, true);
  if (ok) {
    bool asInterleaved = used && lines.size() > static_cast<size_t>(ns);
    if (strict)
      printf(
          "\nSequences read as strict PHYLIP%s, each name the first 10 characters of its line.\n",
          asInterleaved ? " (interleaved)" : "");
    else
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
        ForeignLetter(j, b.names[j], site, bad, lines,
                      i < static_cast<size_t>(ns) && BeforeSites(lines[i], bad));
      }
    }
    for (int j = 0; blocks && clean && j < ns; j++) {
      if (static_cast<int>(b.seqs[j].size()) != ls)
        FatalError(Fmt("seq %d (%s) has %zu sites, the header of the sequence file says %d", j + 1,
                       b.names[j].c_str(), b.seqs[j].size(), ls));
    }
  }
  // A letter that no reading takes: the message says what the whole file
  // looks like.
  if (failure.sequential)
    ForeignInSequential(failure.seq, failure.site, failure.bad, lines, failure.inName);
  Fail(false, failure.report);
}

}  // namespace

void ReadPhylipSequences(FILE* f, bool interleaved, bool& ambiguity) {
  // Files in the PHYLIP layout of other programs get a second reading when
  // the first one fails (pattern input keeps the first).
  long pos = com.readpattern ? -1 : ftell(f);
  bool deferred = pos >= 0;
  try {
    if (interleaved)
      ReadInterleaved(f, ambiguity, deferred);
    else
      ReadSequential(f, ambiguity, deferred);
    if (!com.readpattern) CheckNothingMore(f, deferred);
  } catch (const LayoutFailure& failure) {
    for (auto& z : com.seqdata) z.clear();
    ambiguity = false;
    ReadPhylipAgain(f, pos, interleaved, ambiguity, failure);
  }
}

}  // namespace seqread
