#include "data/genefiles.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/com.h"
#include "util/error.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/timer.h"

namespace {

// Characters per site: three for codon data, one otherwise.
int SiteWidth() { return (com.seqtype == 1 || com.seqtype == 3) ? 3 : 1; }

// Gene of site h; pattern input and single-gene data may carry no marks.
int GeneOf(int h) { return com.pose.size() > static_cast<size_t>(h) ? com.pose[h] : 0; }

// Writes the s characters of site h of sequence i.
void WriteSite(FILE* f, int i, int h, int s) {
  fwrite(&com.seqdata[i][static_cast<size_t>(h) * s], 1, s, f);
}

}  // namespace

void SeparateGeneFiles() {
  const int s = SiteWidth();
  printf("Separating sites in genes into different files.\n\n\n");
  for (int g = 1; g <= com.ngene; g++) {
    std::vector<int> sites;
    for (int h = 0; h < com.ls; h++)
      if (GeneOf(h) == g - 1) sites.push_back(h);
    char name[32];
    snprintf(name, sizeof(name), "Gene%d.seq", g);
    const std::string file = ResultName(name);
    FILE* f = OpenFilePlain(file.c_str(), "w");
    if (!f) FatalError("file creation err.");
    int n = static_cast<int>(sites.size());
    printf("%d sites in gene %d go to file %s\n", n, g, file.c_str());
    fprintf(f, "%8d%8d\n", com.ns, n * s);
    for (int i = 0; i < com.ns; i++) {
      fprintf(f, "%-20s  ", com.seqname[i].c_str());
      for (int h : sites) {
        WriteSite(f, i, h, s);
        if (com.seqtype == 1) fputc(' ', f);
      }
      fputc('\n', f);
    }
    CloseFile(f);
  }
}

int BootstrapSeq(const char* filename) {
  const int s = SiteWidth(), ng = com.ngene;
  FILE* f = OpenFile(filename, "w");
  if (com.readpattern) FatalError("work on bootstrapping pattern data.");
  printf("\nGenerating bootstrap samples in file %s\n", filename);

  // The sites ordered by gene, with each gene's count and start offset. With
  // one gene the order is the input order. Sites whose gene mark lies
  // outside the genes are left out, so that every sampled index is a site.
  std::vector<int> order, ngs(ng, 0), start(ng, 0);
  for (int h = 0; h < com.ls; h++)
    if (ng == 1) {
      ngs[0]++;
    } else if (GeneOf(h) >= 0 && GeneOf(h) < ng) {
      ngs[GeneOf(h)]++;
    }
  for (int g = 0; g < ng; g++) {
    start[g] = g ? start[g - 1] + ngs[g - 1] : 0;
    com.lgene[g] = start[g] + ngs[g];
  }
  const int nsite = com.lgene[ng - 1];
  if (ng == 1) {
    for (int h = 0; h < com.ls; h++) order.push_back(h);
  } else {
    if (noisy) {
      printf("Bootstrap uses stratefied sampling for %d partitions.", ng);
      printf("\nnumber of sites in each partition: ");
      for (int g = 0; g < ng; g++) printf(" %4d", ngs[g]);
      printf("\n");
    }
    order.resize(nsite);
    std::vector<int> next = start;
    for (int h = 0; h < com.ls; h++)
      if (GeneOf(h) >= 0 && GeneOf(h) < ng) order[next[GeneOf(h)]++] = h;
  }

  std::vector<int> sampled(nsite);
  for (int b = 1; b <= com.bootstrap; b++) {
    for (int g = 0; g < ng; g++)
      for (int k = 0; k < ngs[g]; k++)
        sampled[start[g] + k] = order[start[g] + static_cast<int>(RandomUniform() * ngs[g])];
    if (ng == 1) {
      fprintf(f, "%6d %6d\n", com.ns, nsite * s);
    } else {
      fprintf(f, "%6d %6d  G\nG %d  ", com.ns, nsite * s, ng);
      for (int g = 0; g < ng; g++) fprintf(f, " %4d", ngs[g]);
      fprintf(f, "\n\n");
    }
    for (int i = 0; i < com.ns; i++) {
      fprintf(f, "%-20s  ", com.seqname[i].c_str());
      for (int k = 0; k < nsite; k++) {
        WriteSite(f, i, sampled[k], s);
        if (com.seqtype != 0 || (k + 1) % 10 == 0) fputc(' ', f);
      }
      fputc('\n', f);
    }
    // The count rewritten in place on a terminal; into a file its last one.
    if (noisy && b % 10 == 0 && (ScreenIsTerminal() || b + 10 > com.bootstrap)) printf("\rdid sample #%d", b);
    fputc('\n', f);
  }
  CloseFile(f);
  return 0;
}
