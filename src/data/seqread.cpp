// Reading one data set of a sequence file: the header with its option
// letters and the gene lines, the sequences through the reader of the file's
// format (read_phylip.cpp, read_fasta.cpp, read_nexus.cpp), and, for pattern
// input, the counts; then the removal of gap columns and the patterns.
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

#include "core/com.h"
#include "data/genefiles.h"
#include "data/patterns.h"
#include "data/seqread_common.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "util/vecmat.h"

namespace {

using namespace seqread;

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
    FatalError(
        Fmt("the line after the header of the sequence file %s starts with '%c' where the gene "
            "line (G and the gene lengths) was expected: give it, or remove G from the header",
            com.seqf.c_str(), c));
  }
  if (com.coding) FatalError("Error in sequence data file: incorrect option format, use GC?\n");
  long long ng;
  if (!ReadInt(f, &ng)) FatalError("expecting #gene here..");
  if (ng > NGENE) FatalError("raise NGENE?");
  if (ng < 1) FatalError(Fmt("number of genes %lld in the G line?", ng));
  int ngene = com.ngene = static_cast<int>(ng);
  std::string rest;
  GetLine(f, rest);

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
      FatalError(
          Fmt("the gene lengths of the G line of the sequence file %s add up to %lld, not to the "
              "%d sites of the sequences: correct the lengths",
              com.seqf.c_str(), sum, com.ls));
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
      FatalError(
          Fmt("gene mark %d at site %d of the sequence file %s: the marks run from 1 to %d, the "
              "number of genes of the G line",
              static_cast<int>(mark), h + 1, com.seqf.c_str(), ngene));
    }
    marks.push_back(static_cast<int>(mark) - 1);
  }
  if (!GetLine(f, rest)) FatalError("sequence file, gene marks");
  return GENE_MARKS;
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
      snprintf(msg, sizeof msg, "sequences %d and %d have the same name %.50s", it->second + 1,
               i + 1, it->first.c_str());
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
  bool nexus = false, nexusInterleave = false, fasta = false, fastaAmbiguity = false;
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
      NexusHead h = ReadNexusHead(fseq);
      ns = h.ns;
      ls = h.ls;
      nexusInterleave = h.interleave;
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
    if (!GetLine(fseq, opt)) FatalError("ReadSeq: first line");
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
        FatalError(
            Fmt("'%c' after the numbers of sequences and sites in the first line of the sequence "
                "file %s is no option letter (I, S, G, C or P): remove it",
                c, com.seqf.c_str()));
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
    if (fasta) {
      ambiguity = fastaAmbiguity;
    } else if (nexus) {
      ReadNexusMatrix(fseq, nexusInterleave, ambiguity);
    } else {
      ReadPhylipSequences(fseq, interleaved, ambiguity);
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
    BootstrapSeq(ResultName("boot.txt").c_str());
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
    FatalError(
        Fmt("cleandata = 1 removed all %d %s of %s %s: each holds a gap or an ambiguity character, "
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
