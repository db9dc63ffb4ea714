// One likelihood, step by step, from the program's own rooms: an alignment
// (data), its site patterns (data), a fixed HKY85 + 4-category gamma model
// (likelihood/models, numerics), the transition matrices of the branches
// (likelihood/pmatrix), the conditional vectors of the nodes from the tips to
// the root (likelihood/kernel) and the log-likelihood of the tree.
//
//   one_likelihood ALIGNMENT TREE [kappa alpha piT piC piA piG]
//
// TREE is a Newick tree with branch lengths (a head line "ns ntree" may come
// first). Gaps and ambiguity codes stand for the bases they allow. The
// defaults are those of the test beside IQ-TREE 2 (tests/e2e/example_e2e_test.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/seqread.h"
#include "likelihood/kernel/kernel.h"
#include "likelihood/models.h"
#include "likelihood/pmatrix.h"
#include "numerics/distributions.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"

namespace {

constexpr int K = 4;  // gamma categories

// The tip vector of sequence j: 1 for each base its letter at a pattern
// allows. Data without gaps and ambiguities come as state codes 0..3.
void TipVector(int j, double* v) {
  if (com.cleandata) return kernel::SetTipStates(v, com.seqdata[j].data(), 0, com.npatt);
  for (int h = 0; h < com.npatt; h++) {
    int n = 0, list[4];
    NucListall(static_cast<char>(com.seqdata[j][h]), &n, list);
    for (int s = 0; s < 4; s++) v[4 * h + s] = 0;
    for (int k = 0; k < n; k++) v[4 * h + list[k]] = 1;
  }
}

// The conditional vector of node i for branch lengths times rate: a tip's
// data, or the product over the sons of P(t) times the son's vector.
// lnscale gathers the logarithms of the factors the scaling took out.
void Conditional(int i, double rate, std::vector<std::vector<double>>& v,
                 std::vector<double>& lnscale) {
  v[i].assign(4 * static_cast<size_t>(com.npatt), 1.0);
  if (i < com.ns) return TipVector(i, v[i].data());
  std::vector<double> f(static_cast<size_t>(com.npatt));
  for (int k = 0; k < nodes[i].nson; k++) {
    const int s = nodes[i].sons[k];
    Conditional(s, rate, v, lnscale);
    double P[16];
    EigenPMatrices(nodes[s].branch, rate, false, P);  // P(t) from the eigen system of Q
    kernel::UpdateFromPartial(v[i].data(), P, v[s].data(), 0, com.npatt);
  }
  // Keeps a deep tree's products clear of underflow.
  kernel::ScalePatterns(v[i].data(), f.data(), 0, com.npatt);
  for (int h = 0; h < com.npatt; h++) lnscale[h] += f[h];
}

// A parameter given on the command line: a positive number.
double Parameter(const char* text) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || !std::isfinite(v))
    FatalError(std::string("the parameter ") + text + " is not a positive number");
  return v;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 9) {
    fprintf(stderr, "usage: %s ALIGNMENT TREE [kappa alpha piT piC piA piG]\n", argv[0]);
    return 2;
  }
  try {
    double kappa = 4.5, alpha = 0.35, pi[4] = {0.25, 0.3, 0.35, 0.1};  // pi: T C A G
    if (argc == 9) {
      kappa = Parameter(argv[3]);
      alpha = Parameter(argv[4]);
      for (int j = 0; j < 4; j++) pi[j] = Parameter(argv[5 + j]);
      if (std::fabs(pi[0] + pi[1] + pi[2] + pi[3] - 1) > 1e-6)
        FatalError("the frequencies do not sum to 1");
    }
    // 1. The alignment, compressed into site patterns (com.seqdata, com.fpatt).
    ResetSettings();
    noisy = 0;
    FILE* fseq = OpenFile(argv[1], "r");
    ReadSeq(nullptr, fseq, 0);
    CloseFile(fseq);
    // 2. The tree, its tips matched to the sequences by name.
    AllocateNodes(2 * com.ns - 1);
    FILE* ftree = OpenFile(argv[2], "r");
    int ntree = -1, isnexus = 0, haslength = 0, haslabel = 0;
    ReadTreeFileHeader(ftree, ntree, isnexus);
    if (ReadTreeP(ftree, haslength, haslabel, 0, 1) || !haslength)
      FatalError("no tree with branch lengths");
    CloseFile(ftree);
    // 3. The model: the eigen system of HKY85's Q (mean rate 1) and the
    // rates of the gamma categories (their means).
    EigenTN93(HKY85, kappa, kappa, pi, &nRoots, Root, Cijk);
    double freqK[K], rK[K];
    DiscreteGammaRates(freqK, rK, alpha, alpha, K, 0);
    // 4-5. Per category the conditionals from the tips to the root, whose
    // pi-weighted sums are the pattern likelihoods.
    const size_t npatt = static_cast<size_t>(com.npatt);
    std::vector<std::vector<double>> lnscale(K, std::vector<double>(npatt, 0.0)), fk(K);
    std::vector<std::vector<double>> v(static_cast<size_t>(tree.nnode));
    for (int r = 0; r < K; r++) {
      Conditional(tree.root, rK[r], v, lnscale[r]);
      fk[r].resize(npatt);
      kernel::RootLikelihoods(v[tree.root].data(), pi, fk[r].data(), 0, com.npatt);
    }
    // 6. lnL = sum over patterns of weight x log(sum over categories).
    double lnL = 0;
    for (int h = 0; h < com.npatt; h++) {
      double m = lnscale[0][h];
      for (int r = 1; r < K; r++) m = std::max(m, lnscale[r][h]);
      double s = 0;
      for (int r = 0; r < K; r++) s += freqK[r] * fk[r][h] * std::exp(lnscale[r][h] - m);
      lnL += com.fpatt[h] * (std::log(s) + m);
    }
    printf("%d sequences, %d sites, %d patterns\nlnL = %.6f\n", com.ns, com.ls, com.npatt, lnL);
  } catch (const std::exception&) {
    return 255;  // the message is printed already
  }
  return 0;
}
