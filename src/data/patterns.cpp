// Site patterns: removal of gap and ambiguity columns, compression of the
// alignment into distinct columns with weights (gene by gene), the JC69
// relabelling of patterns, and the printing of the compressed data.
//
// Patterns are numbered by first occurrence, gene by gene. They are found
// through a hash of the column, so the cost is linear in the size of the
// alignment; the numbering is the same as a scan over the gene's patterns
// would give.
#include "data/patterns.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/com.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timer.h"

namespace {

// Hash of one column of ns bytes, mixed with the gene so that a column that
// occurs in two genes lands in two places.
uint64_t ColumnHash(const unsigned char* col, int ns, int gene) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(gene) * 0xC2B2AE3D27D4EB4Full);
  int i = 0;
  for (; i + 8 <= ns; i += 8) {
    uint64_t w;
    memcpy(&w, col + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  memcpy(&w, col + i, ns - i);
  h = (h ^ w ^ static_cast<uint64_t>(ns - i)) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 32;
  return h;
}

// Distinct columns of ns bytes, stored one after the other, with an open
// addressing table over them. A lookup only accepts patterns numbered from
// `first` on: those of the gene being processed.
class PatternTable {
 public:
  explicit PatternTable(int ns) : ns_(ns) { Rehash(1024); }

  int Size() const { return n_; }
  const unsigned char* Column(int k) const { return store_.data() + static_cast<size_t>(k) * ns_; }
  std::vector<unsigned char>& Store() { return store_; }

  // Index of the column among patterns first.. , appending it when absent.
  // added is set when the column became a new pattern.
  int FindOrAdd(const unsigned char* col, int gene, int first, bool* added) {
    uint64_t h = ColumnHash(col, ns_, gene);
    uint32_t tag = static_cast<uint32_t>(h);
    size_t mask = slots_.size() - 1;
    for (size_t s = tag & mask;; s = (s + 1) & mask) {
      Slot& slot = slots_[s];
      if (slot.idx < 0) {
        *added = true;
        slot.idx = n_;
        slot.tag = tag;
        store_.insert(store_.end(), col, col + ns_);
        int k = n_++;
        if (2 * static_cast<size_t>(n_) > slots_.size()) Rehash(2 * slots_.size());
        return k;
      }
      if (slot.tag == tag && slot.idx >= first && memcmp(Column(slot.idx), col, ns_) == 0) {
        *added = false;
        return slot.idx;
      }
    }
  }

 private:
  struct Slot {
    int idx = -1;
    uint32_t tag = 0;
  };
  void Rehash(size_t nslots) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(nslots, Slot());
    size_t mask = nslots - 1;
    for (const Slot& o : old) {
      if (o.idx < 0) continue;
      size_t s = o.tag & mask;
      while (slots_[s].idx >= 0) s = (s + 1) & mask;
      slots_[s] = o;
    }
  }
  int ns_;
  int n_ = 0;
  std::vector<unsigned char> store_;
  std::vector<Slot> slots_;
};

// Sites taken a block at a time, so that the rows are read in order.
constexpr int SITE_BLOCK = 256;

// Copies the columns of the given sites (site[0..nb-1]) into buf, ns bytes each.
void GatherColumns(const int* site, int nb, unsigned char* buf) {
  int ns = com.ns;
  for (int j = 0; j < ns; j++) {
    const unsigned char* row = com.seqdata[j].data();
    for (int b = 0; b < nb; b++) buf[static_cast<size_t>(b) * ns + j] = row[site[b]];
  }
}

// Replaces every sequence by its bytes of the npatt columns of store.
void ScatterPatterns(const unsigned char* store, int npatt) {
  int ns = com.ns;
  for (int j = 0; j < ns; j++) {
    com.seqdata[j].assign(npatt, 0);
  }
  for (int k0 = 0; k0 < npatt; k0 += SITE_BLOCK) {
    int k1 = std::min(npatt, k0 + SITE_BLOCK);
    for (int j = 0; j < ns; j++) {
      unsigned char* row = com.seqdata[j].data();
      for (int k = k0; k < k1; k++) row[k] = store[static_cast<size_t>(k) * ns + j];
    }
  }
  for (int j = 0; j < ns; j++) com.seqdata[j].shrink_to_fit();
}

// The bound on the number of patterns: the sites, or, with few sequences,
// the number of columns the alphabet allows in each gene.
int PatternBound() {
  int L = com.ls;
  if (com.ns < 7) {
    // state codes 0..3 with cleandata; otherwise any of the alphabet's characters
    double b = com.cleandata ? com.nstate + 1 : static_cast<double>(strlen(NucleotideAlphabet));
    double maxcols = com.ngene * std::round(std::pow(b, com.ns)) + (com.cleandata ? 0 : 1);
    if (maxcols < L) L = static_cast<int>(maxcols);
  }
  return L;
}

}  // namespace

void RemoveIndel() {
  int ns = com.ns, ls = com.ls;
  std::vector<char> miss;
  try {
    miss.assign(ls, 0);
  } catch (const std::bad_alloc&) {
    FatalError("oom miss");
  }
  for (int j = 0; j < ns; j++) {
    int k = 0;
    const unsigned char* z = com.seqdata[j].data();
    for (int h = 0; h < ls; h++) {
      int c = toupper(z[h]);
      if (c != 'T' && c != 'C' && c != 'A' && c != 'G') {
        miss[h] = 1;
        k++;
      }
    }
    if (noisy > 2 && k > 0) printf("\n%6d ambiguity characters in seq. %d", k, j + 1);
  }
  int nmiss = 0;
  for (int h = 0; h < ls; h++) nmiss += miss[h];
  if (noisy > 2) {
    printf("\n%d sites are removed. ", nmiss);
    if (nmiss < 1000) {
      for (int h = 0; h < ls; h++)
        if (miss[h]) printf(" %2d", h + 1);
    }
  }
  // each row compacted in turn (the kept sites in their order)
  auto compact = [&](auto& row) {
    int w = 0;
    for (int h = 0; h < ls; h++)
      if (!miss[h]) row[w++] = row[h];
    row.resize(w);
  };
  for (int j = 0; j < ns; j++) compact(com.seqdata[j]);
  if (static_cast<int>(com.pose.size()) >= ls) compact(com.pose);
  int kept = ls - nmiss;
  com.ls = kept;
}

void CountPatterns() {
  int ns = com.ns, ls = com.ls, ngene = com.ngene;
  char timestr[32];
  if (noisy) printf("Counting site patterns.. %s\n", ElapsedTime(timestr));

  com.fpatt.clear();
  com.fpatt.shrink_to_fit();
  int L = PatternBound();

  // The sites of each gene in order (a stable sort by gene mark).
  std::vector<int> order, start(ngene + 1, 0);
  std::vector<int> count;  // sites per pattern
  try {
    order.resize(ls);
    count.reserve(L > 0 ? std::min(L, 1 << 20) : 0);
  } catch (const std::bad_alloc&) {
    FatalError("oom poset");
  }
  if (static_cast<int>(com.pose.size()) < ls) FatalError("CountPatterns: gene marks missing");
  for (int h = 0; h < ls; h++) {
    if (com.pose[h] < 0 || com.pose[h] >= ngene) FatalError("CountPatterns: bad gene mark");
    start[com.pose[h] + 1]++;
  }
  for (int g = 0; g < ngene; g++) start[g + 1] += start[g];
  {
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int h = 0; h < ls; h++) order[next[com.pose[h]]++] = h;
  }

  PatternTable table(ns);
  std::vector<unsigned char> buf(static_cast<size_t>(SITE_BLOCK) * ns);
  std::vector<int> siteGene(ngene, 0);
  com.npatt = 0;
  try {
    for (int g = 0; g < ngene; g++) {
      com.genePatt[g] = table.Size();
      for (int i0 = start[g]; i0 < start[g + 1]; i0 += SITE_BLOCK) {
        int nb = std::min(SITE_BLOCK, start[g + 1] - i0);
        GatherColumns(order.data() + i0, nb, buf.data());
        for (int b = 0; b < nb; b++) {
          const unsigned char* col = buf.data() + static_cast<size_t>(b) * ns;
          int h = order[i0 + b];
          if (noisy > 8) {
            int j = 0;
            while (j < ns && (col[j] == '-' || col[j] == '?')) j++;
            if (j == ns) printf("Some sites have no data (no harm).\n");
          }
          bool added;
          int k = table.FindOrAdd(col, g, com.genePatt[g], &added);
          if (added) {
            if (table.Size() > L) {
              printf("npatt = %d > lst = %d.. Contact author.\n", table.Size(), L);
              FatalError("more site patterns than sites in the sequence file " + com.seqf +
                         ": a fault of tavorn; please report it with the file");
            }
            count.push_back(0);
          }
          count[k]++;
          siteGene[g]++;
          com.pose[h] = k;  // the gene mark of h is not needed any more
          if (noisy && ((h + 1) % 10000 == 0 || h + 1 == ls))
            printf("\r%12d site patterns at %3d sites, %s", table.Size(), h + 1,
                   ElapsedTime(timestr));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    FatalError("oom fpatti");
  }
  int npatt = table.Size();
  com.npatt = npatt;
  if (noisy) printf("\n");

  com.genePatt[ngene] = npatt;
  int total = 0;
  for (int g = 0; g < ngene; g++) {
    total += siteGene[g];
    com.lgene[g] = total;
  }
  if (total != ls) printf("\algene vs. ls, missing data\n");

  try {
    com.fpatt.assign(count.begin(), count.end());
    std::vector<int>().swap(count);
    ScatterPatterns(table.Column(0), npatt);
  } catch (const std::bad_alloc&) {
    FatalError("oom fpatt");
  }
}

namespace {

// The JC69 form of one pattern column: bases relabelled in order of first
// appearance, so that columns differing only by a renaming of the bases agree.
void CanonicalColumnJC69(unsigned char* col, int ns) {
  if (com.cleandata) {
    int label[256];
    for (int& l : label) l = -1;
    int next = 0;
    for (int j = 0; j < ns; j++) {
      if (label[col[j]] < 0) label[col[j]] = next++;
      col[j] = static_cast<unsigned char>(label[col[j]]);
    }
    return;
  }
  for (int j = 0; j < ns; j++) {
    int c = col[j];
    if (c == '-' || c == '?' || c == 'N') {
      col[j] = '-';
      continue;
    }
    if (c == 'T' || c == 'C' || c == 'A' || c == 'G') continue;
    if (!strchr(NucleotideAlphabet, c) || c == 0) printf("strange character %c in seq.", c);
    return;  // an ambiguity code: the column stays as it is from here on
  }
  const char* letters = "TCAG";
  unsigned char given[256] = {};
  int next = 0;
  for (int j = 0; j < ns; j++) {
    if (col[j] == '-') continue;
    if (!given[col[j]]) given[col[j]] = static_cast<unsigned char>(letters[next++]);
    col[j] = given[col[j]];
  }
}

}  // namespace

void RecountPatternsJC69(FILE* fout) {
  int ns = com.ns, npatt = com.npatt, ngene = com.ngene;
  if (noisy) printf("Counting site patterns again, for JC69.");

  std::vector<unsigned char> col(ns);
  std::vector<int> newIndex(npatt);
  std::vector<double> fnew;
  PatternTable table(ns);
  // The old boundaries; gene g holds the old patterns oldStart[g] .. oldStart[g+1]-1.
  std::vector<int> oldStart(com.genePatt, com.genePatt + ngene + 1);
  int g = 0, gnext = 0;
  try {
    for (int i = 0; i < npatt; i++) {
      while (gnext < ngene && oldStart[gnext] <= i) {
        com.genePatt[gnext] = table.Size();
        g = gnext++;
      }
      for (int j = 0; j < ns; j++) col[j] = com.seqdata[j][i];
      CanonicalColumnJC69(col.data(), ns);
      bool added;
      int k = table.FindOrAdd(col.data(), g, com.genePatt[g], &added);
      if (added) fnew.push_back(0);
      fnew[k] += com.fpatt[i];
      newIndex[i] = k;
    }
  } catch (const std::bad_alloc&) {
    FatalError("oom fpatt");
  }
  for (; gnext < ngene; gnext++) com.genePatt[gnext] = table.Size();  // genes without patterns
  int nnew = table.Size();
  for (int& p : com.pose) p = newIndex[p];
  com.npatt = nnew;
  com.genePatt[ngene] = nnew;
  com.fpatt = std::move(fnew);
  ScatterPatterns(table.Column(0), nnew);
  if (noisy) printf(" new no. site patterns:%7d\n", nnew);
  if (fout) PrintPatternData(fout);
}

void PrintPatternData(FILE* f) {
  int n31 = com.seqtype == 1 ? 3 : 1;
  int gap = n31 == 3 ? 3 : 10;
  fprintf(f, "\n%10d %10d  P", com.ns, com.npatt * n31);
  if (com.ngene > 1) {
    fprintf(f, " G\nG %d  ", com.ngene);
    for (int g = 0; g < com.ngene; g++) fprintf(f, "%7d", com.genePatt[g + 1] - com.genePatt[g]);
  }
  fprintf(f, "\n");
  if (!(com.seqtype == 1 && com.cleandata)) {
    std::vector<const unsigned char*> seqs(com.ns);
    for (int j = 0; j < com.ns; j++) seqs[j] = com.seqdata[j].data();
    PrintSequences(f, &com.seqname, seqs, com.npatt, com.npatt, gap, com.seqtype, com.cleandata, 0,
                   nullptr);
  }
  // The counts are printed for every non-empty data set, so that the output
  // always reads back as pattern input (also for a single site).
  if (com.npatt > 0) {
    fprintf(f, "\n");
    for (int h = 0; h < com.npatt; h++) {
      fprintf(f, " %4.0f", com.fpatt[h]);
      if ((h + 1) % 15 == 0) fprintf(f, "\n");
    }
    fprintf(f, "\n\n");
  }
}
