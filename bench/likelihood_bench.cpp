// One full likelihood evaluation (all conditional vectors recomputed) on a
// real alignment and on a large simulated one with scaling: primates
// (12 x 898, gaps as missing data) under HKY85+G4, and 1000 tips x 24 sites
// under HKY85 with clean data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/patterns.h"
#include "data/seqread.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/treescore.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treeread.h"

namespace {

std::string DataFile(const char* name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../tests/data/" + name;
}

// Reads the alignment and tree, sets HKY85 (kappa 3.5, frequencies .3 .2 .2
// .3) with the given gamma shape, and returns x.
std::vector<double> Prepare(const char* aln, const char* tre, int cleandata, double alpha) {
  ResetSettings();
  noisy = 0;
  FILE* f = fopen(DataFile(aln).c_str(), "r");
  ReadSeq(nullptr, f, cleandata);
  fclose(f);
  for (int g = 0; g < NGENE; g++) com.rgene[g] = 1;
  f = fopen(DataFile(tre).c_str(), "r");
  int haslength = 0, haslabel = 0;
  ReadTreeP(f, haslength, haslabel, 0, 1);
  fclose(f);
  com.model = HKY85;
  com.kappa = 3.5;
  com.fix_kappa = 0;
  com.fix_blength = 2;
  com.alpha = alpha;
  com.ncatG = alpha > 0 ? 4 : 1;
  const double pi[4] = {0.3, 0.2, 0.2, 0.3};
  for (int j = 0; j < 4; j++) com.pi[j] = pi[j];
  AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  AllocatefhK(com.ncatG, com.npatt);
  conPValid.assign(static_cast<size_t>(tree.nnode), 0);
  InitTipConditionals();
  AssignConP(cond.conP1.data());
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  x[0] = 3.5;
  return x;
}

void BM_PrimatesHKYGamma(benchmark::State& state) {
  std::vector<double> x = Prepare("lik_primates.phy", "lik_primates.tre", 0, 0.5);
  for (auto _ : state) benchmark::DoNotOptimize(lnLFunction(x.data(), com.np));
  state.counters["patterns"] = com.npatt;
}
BENCHMARK(BM_PrimatesHKYGamma);

void BM_Tips1000Scaled(benchmark::State& state) {
  std::vector<double> x = Prepare("lik_tips1000.phy", "lik_tips1000.tre", 1, 0);
  for (auto _ : state) benchmark::DoNotOptimize(lnLFunction(x.data(), com.np));
  state.counters["scaling nodes"] = cond.nscale;
}
BENCHMARK(BM_Tips1000Scaled);

}  // namespace
