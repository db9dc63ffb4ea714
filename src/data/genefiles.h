// Writing the genes into files of their own, and bootstrap samples. Both work
// on the sites as read (before the patterns are counted) and write the
// sequential layout the sequence reader accepts.
#pragma once
#include <vector>

void SeparateGeneFiles();                // "Gene%d.seq" for genes 1..ngene
int BootstrapSeq(const char* filename);  // com.bootstrap samples into filename

// The bootstrap's draw of sites: each gene keeps its number of sites, and
// every site of a sample is drawn from the sites of its own gene (one gene:
// from all of them). gene[h] is the gene of site h, or -1 for a site left
// out. The draws come from the shared random stream, in the order the
// sampled sites are laid out: gene after gene.
class BootstrapSampler {
 public:
  BootstrapSampler(const std::vector<int>& gene, int ngene);
  // Fills sampled (one site number per site of the sample, gene after gene).
  void Draw(std::vector<int>& sampled) const;
  int Sites() const { return static_cast<int>(order_.size()); }
  const std::vector<int>& GeneSites() const { return ngs_; }

 private:
  std::vector<int> order_, ngs_, start_;  // sites by gene; per gene the count and first place
};
