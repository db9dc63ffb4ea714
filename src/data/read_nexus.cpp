// The NEXUS reader: the sizes from a DATA block, or from a TAXA block and a
// CHARACTERS block (as DendroPy writes them), and the matrix, sequential or
// interleaved, with names quoted or bare.
//
// NEXUS names end at the first blank unless quoted ('Homo sapiens', the
// quote doubled inside: 'o''c'); the sites may be split by blanks and lines.
// A matrix that cannot be read so is tried in the other layout, and then
// with the PHYLIP names of this program (ending at two blanks), which files
// written for it before have; the message names the fault of the layout the
// file declares.
#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/com.h"
#include "data/seqread_common.h"
#include "util/error.h"
#include "util/text.h"

namespace seqread {

namespace {

std::string Lower(std::string s) {
  ChangeCase(s, 0);
  return s;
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

// "interleave", "interleave=yes" or "interleave = no" in a format line.
bool InterleaveValue(const std::string& lower) {
  size_t k = lower.find("interleave");
  size_t p = k + 10;
  while (p < lower.size() && isspace(static_cast<unsigned char>(lower[p]))) p++;
  if (p >= lower.size() || lower[p] != '=') return true;
  p++;
  while (p < lower.size() && isspace(static_cast<unsigned char>(lower[p]))) p++;
  return p < lower.size() && lower[p] != 'n' && lower[p] != 'f';
}

// A word of the matrix: a name in quotes (quoted), or a run of characters
// without blanks.
struct Word {
  std::string text;
  bool quoted = false;
};

// A line of the matrix: its text (comments left out) and its words.
struct Line {
  std::string raw;
  std::vector<Word> words;
};

// The matrix up to its closing ";", line by line, comments in square
// brackets left out. closed: the ";" was found.
std::vector<Line> MatrixWords(FILE* f, bool& closed) {
  std::vector<Line> lines;
  std::string text;
  int depth = 0;  // of nested comments
  closed = false;
  while (!closed && GetLine(f, text)) {
    Line line;
    std::vector<Word>& words = line.words;
    Word w;
    bool inWord = false;
    for (size_t p = 0; p < text.size() && !closed; p++) {
      char c = text[p];
      if (depth > 0) {
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        continue;
      }
      if (c != '[' && c != ';') line.raw.push_back(c);
      if (c == '\'' && !inWord) {
        // a quoted name, to the closing quote on this line
        Word q;
        q.quoted = true;
        for (p++; p < text.size(); p++) {
          if (text[p] == '\'') {
            if (p + 1 < text.size() && text[p + 1] == '\'') {
              q.text.push_back('\'');
              p++;
              continue;
            }
            break;
          }
          q.text.push_back(text[p]);
        }
        line.raw.append(q.text).push_back('\'');
        words.push_back(q);
        continue;
      }
      bool blank = isspace(static_cast<unsigned char>(c)) != 0;
      if (c == '[' || c == ';' || blank) {
        if (inWord) words.push_back(w);
        w = Word();
        inWord = false;
        if (c == '[') depth = 1;
        if (c == ';') closed = true;
        continue;
      }
      w.text.push_back(c);
      inWord = true;
    }
    if (inWord) words.push_back(w);
    if (!words.empty()) lines.push_back(line);
  }
  return lines;
}

// One reading of the matrix; message says why it failed.
struct Reading {
  std::vector<std::string> names;
  std::vector<std::vector<unsigned char>> seqs;
  bool ambiguity = false;
  std::string message;
  bool Fail(std::string m) {
    message = std::move(m);
    return false;
  }
};

// Sites of word into sequence j; false with the message set.
bool TakeWord(Reading& r, const std::vector<Line>& lines, const std::string& word, int j) {
  int bad = 0;
  std::vector<unsigned char>& z = r.seqs[static_cast<size_t>(j)];
  if (TakeAll(word, 0, j, z, r.ambiguity, bad)) return true;
  if (bad == '.') return r.Fail("Error in sequence data file: . in 1st seq.?");
  std::vector<std::string> text;
  text.reserve(text.size() + lines.size());
  for (const Line& l : lines) text.push_back(l.raw);
  return r.Fail(Fmt("%s at site %zu of seq %d (%.60s) in the NEXUS file %s is not a nucleotide or "
                    "ambiguity code",
                    CharText(bad).c_str(), z.size() + 1, j + 1,
                    r.names[static_cast<size_t>(j)].c_str(), com.seqf.c_str()) +
                ForeignLetterAdvice(text, bad, false));
}

std::string MoreSites(const Reading& r, int j) {
  return Fmt("seq %d (%s) of the NEXUS matrix holds more sites than nchar = %d", j + 1,
             r.names[static_cast<size_t>(j)].c_str(), com.ls);
}

std::string Incomplete(int j, bool closed) {
  if (!closed)
    return Fmt("EOF? the sequence file %s ends before seq %d is complete", com.seqf.c_str(), j + 1);
  return Fmt("the NEXUS matrix of %s ends (;) before seq %d is complete (ntax = %d, nchar = %d)",
             com.seqf.c_str(), j + 1, com.ns, com.ls);
}

// Each sequence a name and then its sites, over as many words and lines as
// it needs.
bool Sequential(const std::vector<Line>& lines, bool closed, Reading& r) {
  std::vector<const Word*> words;
  for (const Line& l : lines)
    for (const Word& w : l.words) words.push_back(&w);
  size_t t = 0, ls = static_cast<size_t>(com.ls);
  for (int j = 0; j < com.ns; j++) {
    if (t >= words.size()) return r.Fail(Incomplete(j, closed));
    r.names[static_cast<size_t>(j)] = words[t++]->text;
    std::vector<unsigned char>& z = r.seqs[static_cast<size_t>(j)];
    while (z.size() < ls) {
      if (t >= words.size()) return r.Fail(Incomplete(j, closed));
      const Word& w = *words[t++];
      if (w.quoted)
        return r.Fail(Fmt("seq %d (%s) of the NEXUS matrix has %zu sites, nchar says %d", j + 1,
                          r.names[static_cast<size_t>(j)].c_str(), z.size(), com.ls));
      if (!TakeWord(r, lines, w.text, j)) return false;
      if (z.size() > ls) return r.Fail(MoreSites(r, j));
    }
  }
  if (t < words.size())
    return r.Fail(
        Fmt("more sequences or sites in the NEXUS matrix of %s than ntax = %d and nchar = %d",
            com.seqf.c_str(), com.ns, com.ls));
  return true;
}

// Blocks of lines, each line a name and sites; the names of the first block
// give the order.
bool Interleaved(const std::vector<Line>& lines, bool closed, Reading& r) {
  std::unordered_map<std::string, int> index;
  for (const Line& line : lines) {
    const std::vector<Word>& l = line.words;
    auto [it, fresh] = index.emplace(l[0].text, static_cast<int>(index.size()));
    int j = it->second;
    if (fresh) {
      if (j >= com.ns)
        return r.Fail(Fmt("the NEXUS matrix of %s holds more names than ntax = %d (%s)",
                          com.seqf.c_str(), com.ns, l[0].text.c_str()));
      r.names[static_cast<size_t>(j)] = l[0].text;
    }
    for (size_t k = 1; k < l.size(); k++) {
      if (l[k].quoted) return r.Fail("a quoted word among the sites of " + l[0].text);
      if (!TakeWord(r, lines, l[k].text, j)) return false;
    }
    if (r.seqs[static_cast<size_t>(j)].size() > static_cast<size_t>(com.ls))
      return r.Fail(MoreSites(r, j));
  }
  for (int j = 0; j < com.ns; j++) {
    size_t n = r.seqs[static_cast<size_t>(j)].size();
    if (j >= static_cast<int>(index.size())) return r.Fail(Incomplete(j, closed));
    if (n != static_cast<size_t>(com.ls))
      return r.Fail(Fmt("seq %d (%s) of the NEXUS matrix has %zu sites, nchar says %d", j + 1,
                        r.names[static_cast<size_t>(j)].c_str(), n, com.ls));
  }
  return true;
}

// The names of this program's PHYLIP files: a name ends where two blanks
// begin, so that it may hold single blanks; the sites follow over as many
// lines as they need.
bool TwoBlankNames(const std::vector<Line>& lines, Reading& r) {
  size_t i = 0, ls = static_cast<size_t>(com.ls);
  for (int j = 0; j < com.ns; j++, i++) {
    if (i >= lines.size()) return false;
    size_t p = ReadName(lines[i].raw, 0, r.names[static_cast<size_t>(j)]);
    std::vector<unsigned char>& z = r.seqs[static_cast<size_t>(j)];
    int bad = 0;
    for (;;) {
      if (!TakeAll(lines[i].raw, p, j, z, r.ambiguity, bad)) return false;
      if (z.size() >= ls || i + 1 >= lines.size()) break;
      i++;
      p = 0;
    }
    if (z.size() != ls) return false;
  }
  return i == lines.size();
}

}  // namespace

NexusHead ReadNexusHead(FILE* f) {
  printf("\nseq file is not vorl/phylip format.  Trying nexus format.");
  enum { OTHER, TAXA, CHARS } block = OTHER;
  bool data = false;
  long long ntaxa = -1, v;
  NexusHead h;
  std::string line;
  for (;;) {
    if (!GetLine(f, line)) {
      if (!data) FatalError("nexus format: end of file before \"begin data\"");
      if (h.ns < 0 && ntaxa < 0) FatalError("nexus format: end of file before \"ntax\"");
      if (h.ls < 0) FatalError("nexus format: nchar= expected on the line of ntax");
      FatalError("nexus format: end of file before \"matrix\"");
    }
    std::string lower = Lower(line);
    if (lower.find("begin taxa") != std::string::npos) block = TAXA;
    if (lower.find("begin data") != std::string::npos ||
        lower.find("begin characters") != std::string::npos) {
      block = CHARS;
      data = true;
    }
    if (block == TAXA && NexusValue(lower, "ntax", &v)) ntaxa = v;
    if (block != CHARS) continue;
    if (NexusValue(lower, "ntax", &v)) h.ns = v;
    if (NexusValue(lower, "nchar", &v)) h.ls = v;
    if (lower.find("interleave") != std::string::npos) h.interleave = InterleaveValue(lower);
    size_t dt = lower.find("datatype");
    if (dt != std::string::npos && lower.find("protein", dt) != std::string::npos)
      FatalError(
          Fmt("the NEXUS file %s holds protein data (datatype=protein): tavorn reads "
              "nucleotides only (DNA or RNA)",
              com.seqf.c_str()));
    if (lower.find("matrix") == std::string::npos) continue;
    if (h.ns < 0) h.ns = ntaxa;
    if (h.ns < 0) FatalError("nexus format: no ntax= in the dimensions of the data");
    if (h.ls < 0) FatalError("nexus format: nchar= expected on the line of ntax");
    return h;
  }
}

void ReadNexusMatrix(FILE* f, bool interleave, bool& ambiguity) {
  bool closed = false;
  std::vector<Line> lines = MatrixWords(f, closed);
  if (noisy)
    printf(interleave ? "Reading sequences, interleaved format..\n"
                      : "Reading sequences, sequential format..\n");
  auto fresh = [] {
    Reading r;
    r.names.resize(static_cast<size_t>(com.ns));
    r.seqs.resize(static_cast<size_t>(com.ns));
    return r;
  };
  Reading declared = fresh();
  bool ok = interleave ? Interleaved(lines, closed, declared) : Sequential(lines, closed, declared);
  Reading r = declared;
  if (!ok) {
    r = fresh();
    ok = interleave ? Sequential(lines, closed, r) : Interleaved(lines, closed, r);
  }
  if (!ok) {
    r = fresh();
    ok = TwoBlankNames(lines, r);
  }
  if (!ok) FatalError(declared.message);
  if (noisy > 1)
    for (int j = 0; j < com.ns; j++)
      printf("Reading seq #%2d: %s     \n", j + 1, r.names[static_cast<size_t>(j)].c_str());
  com.seqname = std::move(r.names);
  com.seqdata = std::move(r.seqs);
  ambiguity = r.ambiguity;
}

}  // namespace seqread
