#include "data/frequencies.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "util/alphabet.h"
#include "util/files.h"
#include "util/vecmat.h"

namespace {

constexpr int NAMEWIDTH = 30;  // width of the name column of the table
constexpr int MAXROUNDS = 20;  // rounds of the ambiguity iteration
constexpr double CONVERGED = 1e-8;

// Sites of gene g (lgene is cumulative).
int GeneLength(int g) { return com.lgene[g] - (g ? com.lgene[g - 1] : 0); }

// Scales f to sum 1. A sum of (almost) nothing means no site was counted;
// after the warning the frequencies are taken as uniform, so that the table
// and the averages stay defined.
void NormaliseCounts(double* f, int n) {
  double s = VecSum(f, n);
  if (s < 1e-10) {
    printf("empty sequences?\n");
    VecFill(f, 1.0 / n, n);
    return;
  }
  VecScale(1.0 / s, f, n);
}

// The summed count of patterns in which every sequence holds the same byte,
// that byte being neither a gap nor "?".
double ConstantSites() {
  double nconst = 0;
  for (int h = 0; h < com.npatt; h++) {
    unsigned char b = com.seqdata[0][h];
    if (b == '-' || b == '?') continue;
    int j = 1;
    while (j < com.ns && com.seqdata[j][h] == b) j++;
    if (j == com.ns) nconst += com.fpatt[h];
  }
  return nconst;
}

// Frequencies of the sequences in seqs within the genes in genes, summed,
// iterated from prior until stable when ambiguity characters are in use.
// Used for the overall gene and data-set frequencies.
void IterateFrequencies(const std::vector<int>& genes, double prior[4], double f[4],
                        int* ambiguityUsed) {
  const int n = com.nstate;
  for (int round = 0; round < MAXROUNDS; round++) {
    VecZero(f, n);
    for (int g : genes)
      for (int i = 0; i < com.ns; i++) CountSequenceFreqs(i, g, prior, f, ambiguityUsed);
    NormaliseCounts(f, n);
    if (VecDistance(f, prior, n) < CONVERGED) break;
    VecCopy(f, prior, n);
  }
}

}  // namespace

void CountSequenceFreqs(int is, int ig, const double prior[4], double fobs[4], int* ambiguityUsed) {
  const int n = com.nstate;
  const std::vector<unsigned char>& z = com.seqdata[is];
  for (int h = com.genePatt[ig]; h < com.genePatt[ig + 1]; h++) {
    double c = com.fpatt[h];
    if (com.cleandata) {  // state codes; the reader leaves no other byte
      if (z[h] < n) fobs[z[h]] += c;
      continue;
    }
    const char* p = z[h] ? strchr(NucleotideAlphabet, z[h]) : nullptr;
    if (p && p - NucleotideAlphabet < n) {
      fobs[p - NucleotideAlphabet] += c;
      continue;
    }
    *ambiguityUsed = 1;
    int nb = 0, b[4];
    if (NucListall(static_cast<char>(z[h]), &nb, b) != 0) continue;
    double t = 0;
    for (int k = 0; k < nb; k++) t += prior[b[k]];
    for (int k = 0; k < nb; k++) fobs[b[k]] += c * prior[b[k]] / t;
  }
}

void HomogeneityStatistics(const double* fseq, int ns, int nstate, double x2g[2]) {
  std::vector<double> mean(nstate, 0.0);
  for (int i = 0; i < ns; i++)
    for (int j = 0; j < nstate; j++) mean[j] += fseq[i * nstate + j] / ns;
  x2g[0] = x2g[1] = 0;
  for (int i = 0; i < ns; i++)
    for (int j = 0; j < nstate; j++) {
      double f = fseq[i * nstate + j], m = mean[j];
      if (m <= 1e-50) continue;
      x2g[0] += (f - m) * (f - m) / m;
      if (f != 0) x2g[1] += 2 * f * log(f / m);
    }
}

void CountFrequencies(FILE* fout) {
  const int n = com.nstate, ns = com.ns, ng = com.ngene;
  int ambiguityUsed = 0;
  std::vector<double> fseq(static_cast<size_t>(ns) * n);
  double prior[4], f[4];

  // 1-2.
  if (noisy) printf("Counting frequencies..");
  fprintf(fout, "\nFrequencies..");
  double nconst = ConstantSites();

  // 3. The table of each gene.
  VecZero(com.pi, n);
  for (int g = 0; g < ng; g++) {
    if (ng > 1) fprintf(fout, "\n\nGene %2d (len %4d)", g + 1, GeneLength(g));
    fprintf(fout, "\n%*s", NAMEWIDTH, "");
    for (int j = 0; j < n; j++) fprintf(fout, "%7c", NucleotideAlphabet[j]);
    VecZero(com.piGene[g], n);
    for (int i = 0; i < ns; i++) {
      VecFill(prior, 1.0 / n, n);
      for (int round = 0; round < MAXROUNDS; round++) {
        VecZero(f, n);
        CountSequenceFreqs(i, g, prior, f, &ambiguityUsed);
        NormaliseCounts(f, n);
        if (com.cleandata || !ambiguityUsed || VecDistance(f, prior, n) < CONVERGED) break;
        VecCopy(f, prior, n);
      }
      fprintf(fout, "\n%-*s", NAMEWIDTH, com.seqname[i].c_str());
      for (int j = 0; j < n; j++) fprintf(fout, "%7.4f", f[j]);
      for (int j = 0; j < n; j++) com.piGene[g][j] += f[j] / ns;
      VecCopy(f, &fseq[static_cast<size_t>(i) * n], n);
    }
    if (ng > 1) {
      fprintf(fout, "\n\n%-*s", NAMEWIDTH, "Mean");
      for (int j = 0; j < n; j++) fprintf(fout, "%7.4f", com.piGene[g][j]);
    }
    double x2g[2];
    HomogeneityStatistics(fseq.data(), ns, n, x2g);
    fprintf(fout, "\n\nHomogeneity statistic: X2 = %.5f G = %.5f ", x2g[0], x2g[1]);
  }
  if (noisy) printf("\n");

  // 5. Overall frequencies.
  if (ambiguityUsed) {
    std::vector<int> all;
    for (int g = 0; g < ng; g++) {
      VecCopy(com.piGene[g], prior, n);
      IterateFrequencies({g}, prior, com.piGene[g], &ambiguityUsed);
      all.push_back(g);
    }
    VecZero(prior, n);
    for (int g = 0; g < ng; g++)
      for (int j = 0; j < n; j++) prior[j] += com.piGene[g][j] / ng;
    IterateFrequencies(all, prior, com.pi, &ambiguityUsed);
  } else {
    for (int g = 0; g < ng; g++)
      for (int j = 0; j < n; j++)
        com.pi[j] += com.piGene[g][j] * GeneLength(g) / static_cast<double>(com.ls);
  }

  // 6-7.
  fprintf(fout, "\n\n%-*s", NAMEWIDTH, "Average");
  for (int j = 0; j < n; j++) fprintf(fout, " %7.6f", com.pi[j]);
  if (ambiguityUsed) fprintf(fout, "\n(Ambiguity characters are used to calculate freqs.)\n");
  fprintf(fout, "\n\n# constant sites: %6d (%.2f%%)", static_cast<int>(nconst),
          nconst * 100.0 / com.ls);

  // 8-9. Model frequencies.
  if (com.model == JC69 || com.model == K80 || com.nhomo == -1) {
    VecFill(com.pi, 1.0 / n, n);
    for (int g = 0; g < ng; g++) VecFill(com.piGene[g], 1.0 / n, n);
  }
  if (com.model == T92) {
    auto symmetrise = [](double* p) {
      p[0] = p[2] = (p[0] + p[2]) / 2;
      p[1] = p[3] = (p[1] + p[3]) / 2;
    };
    symmetrise(com.pi);
    for (int g = 0; g < ng; g++) symmetrise(com.piGene[g]);
  }

  // 10. The unconstrained log-likelihood.
  if (!ambiguityUsed && ng == 1) {
    double lmax = -com.ls * log(static_cast<double>(com.ls));
    for (int h = 0; h < com.npatt; h++)
      if (com.fpatt[h] > 1) lmax += com.fpatt[h] * log(com.fpatt[h]);
    if (lmax != 0) fprintf(fout, "\nln Lmax (unconstrained) = %.6f\n", lmax);
  }
  FlushFile(fout);
}
