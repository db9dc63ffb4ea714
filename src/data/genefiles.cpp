/*
 * Turns the alignment held in com back into sequence text, either one file per gene or one file of
 * resampled alignments. Both writers find a site's gene through its mark in com.pose and copy its
 * characters straight out of com.seqdata. CountPatterns overwrites those marks with pattern
 * numbers and the rows with pattern columns, so either writer has to run before it. For
 * resampling, the sampler is built once from the marks, and each sample then needs only a new draw
 * of site numbers.
 */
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
  // Sites are counted in units of s characters: with s = 3, site 2 is bytes 6 to 8 of the row.
  fwrite(&com.seqdata[i][static_cast<size_t>(h) * s], 1, s, f);
}

}  // namespace

BootstrapSampler::BootstrapSampler(const std::vector<int>& gene, int ngene)
    : ngs_(static_cast<size_t>(ngene), 0), start_(static_cast<size_t>(ngene), 0) {
  for (int g : gene)
    if (g >= 0 && g < ngene) ngs_[static_cast<size_t>(g)]++;
  // Running sums of the counts: genes of 3, 2 and 4 sites start at places 0, 3 and 5.
  for (size_t g = 1; g < ngs_.size(); g++) start_[g] = start_[g - 1] + ngs_[g - 1];
  // back() must not be called on an empty vector, hence the test for zero genes.
  order_.resize(ngene ? static_cast<size_t>(start_.back() + ngs_.back()) : 0);
  // A stable order by gene: with one gene the input order.
  std::vector<int> next = start_;
  // Marks 0, 1, 0, -1, 1 give the order 0, 2, 1, 4; site 3 gets no place and so can never be
  // drawn.
  for (size_t h = 0; h < gene.size(); h++) {
    const int g = gene[h];
    if (g >= 0 && g < ngene)
      order_[static_cast<size_t>(next[static_cast<size_t>(g)]++)] = static_cast<int>(h);
  }
}

// One random number is used per place, so changing the loop order would change the samples a given
// random stream yields. A gene without sites uses none. Truncation picks the place within the
// gene: 0.5 with 5 sites gives place 2.
void BootstrapSampler::Draw(std::vector<int>& sampled) const {
  sampled.resize(order_.size());
  for (size_t g = 0; g < ngs_.size(); g++)
    for (int k = 0; k < ngs_[g]; k++)
      sampled[static_cast<size_t>(start_[g]) + k] =
          order_[static_cast<size_t>(start_[g]) +
                 static_cast<size_t>(static_cast<int>(RandomUniform() * ngs_[g]))];
}

void SeparateGeneFiles() {
  const int s = SiteWidth();
  printf("Separating sites in genes into different files.\n\n\n");
  for (int g = 1; g <= com.ngene; g++) {
    std::vector<int> sites;
    // A site whose mark matches no gene goes into no file; without marks all sites fall to gene 1.
    for (int h = 0; h < com.ls; h++)
      if (GeneOf(h) == g - 1) sites.push_back(h);
    char name[32];
    snprintf(name, sizeof(name), "Gene%d.seq", g);
    const std::string file = ResultName(name);
    FILE* f = OpenFilePlain(file.c_str(), "w");
    if (!f) FatalError("file creation err.");
    int n = static_cast<int>(sites.size());
    printf("%d sites in gene %d go to file %s\n", n, g, file.c_str());
    // The header gives the length in characters, so 100 codon sites are announced as 300.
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

  // With one gene every site is drawn from; with several, the sites whose
  // gene mark lies outside the genes are left out.
  std::vector<int> gene(static_cast<size_t>(com.ls), 0);
  for (int h = 0; h < com.ls; h++)
    if (ng > 1) gene[static_cast<size_t>(h)] = GeneOf(h) >= 0 && GeneOf(h) < ng ? GeneOf(h) : -1;
  const BootstrapSampler sampler(gene, ng);
  const std::vector<int>& ngs = sampler.GeneSites();
  // com.lgene is cumulative and is rewritten to cover just the sites kept: counts of 3 and 2 give
  // 3 and 5.
  for (int g = 0; g < ng; g++) com.lgene[g] = (g ? com.lgene[g - 1] : 0) + ngs[g];
  const int nsite = sampler.Sites();
  if (ng > 1 && noisy) {
    printf("Bootstrap uses stratefied sampling for %d partitions.", ng);
    printf("\nnumber of sites in each partition: ");
    for (int g = 0; g < ng; g++) printf(" %4d", ngs[g]);
    printf("\n");
  }

  std::vector<int> sampled(nsite);
  // Each sample repeats the full header, so the alignments can follow one another in one file.
  for (int b = 1; b <= com.bootstrap; b++) {
    sampler.Draw(sampled);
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
        // Every sequence uses the same sampled sites, which keeps the alignment's columns whole.
        WriteSite(f, i, sampled[k], s);
        if (com.seqtype != 0 || (k + 1) % 10 == 0) fputc(' ', f);
      }
      fputc('\n', f);
    }
    // The count rewritten in place on a terminal; into a file its last one.
    if (noisy && b % 10 == 0 && (ScreenIsTerminal() || b + 10 > com.bootstrap))
      printf("\rdid sample #%d", b);
    fputc('\n', f);
  }
  CloseFile(f);
  return 0;
}
