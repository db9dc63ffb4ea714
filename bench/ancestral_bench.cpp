// The cost of the marginal reconstruction in full likelihood evaluations:
// the posterior at every interior node of a 100-tip tree (sim100 of
// scripts/bench.sh, 10,000 sites) against one evaluation that recomputes
// every vector. With one rate for all sites and with rate categories by
// method 1 only the vectors on the path between consecutive roots are
// redone; by method 0 every category's vectors are redone for every node.
// Counter "evals_per_node": time of the reconstruction / (interior nodes x
// time of a full evaluation).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "data/seqread.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "likelihood/treescore.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treeread.h"

namespace {

// sim100 under HKY85 (kappa 4, T C A G .22 .28 .30 .20), with gamma (alpha
// 0.5, 4 categories) when K > 1; the branch lengths are parameters under
// method 1 so that the vectors are kept per category.
bool LoadSim100(int K, int method, std::vector<double>& x) {
  const char* dir = std::getenv("TAVORN_BENCH_DATA");
  if (!dir) return false;
  const std::string base = std::string(dir) + "/sim100";
  FILE* fa = fopen((base + ".phy").c_str(), "r");
  FILE* ft = fopen((base + ".nwk").c_str(), "r");
  if (!fa || !ft) {
    if (fa) fclose(fa);
    if (ft) fclose(ft);
    return false;
  }
  ResetSettings();
  noisy = 0;
  cond.conPPerCat = 0;
  ReadSeq(nullptr, fa, 1);
  int haslength = 0, haslabel = 0;
  ReadTreeP(ft, haslength, haslabel, 0, 1);
  fclose(fa);
  fclose(ft);
  for (int g = 0; g < NGENE; g++) com.rgene[g] = 1;
  const double pi[4] = {0.22, 0.28, 0.30, 0.20};
  for (int j = 0; j < 4; j++) com.pi[j] = pi[j];
  com.model = HKY85;
  com.kappa = 4;
  com.fix_kappa = 1;
  com.alpha = K > 1 ? 0.5 : 0;
  com.ncatG = K;
  com.method = method;
  com.fix_blength = method == 1 ? 1 : 2;
  AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  AllocatefhK(com.ncatG, com.npatt);
  conPValid.assign(static_cast<size_t>(tree.nnode), 0);
  InitTipConditionals();
  AssignConP(cond.conP1.data());
  x.assign(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root && com.ntime > 0) x[nodes[i].ibranch] = nodes[i].branch;
  return true;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// range(0): 0 one rate, 1 gamma by method 1, 2 gamma by method 0.
void BM_AncestralMarginal(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  std::vector<double> x;
  if (!LoadSim100(variant == 0 ? 1 : 4, variant == 1 ? 1 : 0, x)) {
    state.SkipWithError("sim100 not generated (scripts/bench.sh)");
    return;
  }
  double* px = x.data();
  const int nint = tree.nnode - com.ns;
  const size_t cells = static_cast<size_t>(nint) * com.npatt;
  anc.fhsiteAnc.assign(com.npatt, 0.0);
  anc.ScaleC.assign(std::max(com.ncatG, com.npatt), 0.0);
  anc.post.assign(4 * static_cast<size_t>(com.npatt), 0.0);
  anc.pnode.assign(cells, 0.0);
  anc.charNode.assign(cells, 0);
  double full = 0, marginal = 0;
  for (auto _ : state) {
    // One evaluation from nothing.
    ForgetConditionals();
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lnLFunction(px, com.np));
    full += Seconds(t0);
    // The reconstruction, starting from the vectors of that evaluation.
    t0 = std::chrono::steady_clock::now();
    double L = 0;
    const int root0 = tree.root;
    if (!MarginalByCategoryBlocks())
      RootSiteLikelihoods(px, &L, anc.fhsiteAnc.data(), anc.ScaleC.data());
    for (int i = com.ns; i < tree.nnode; i++)
      PostProbNode(i, px, anc.fhsiteAnc.data(), anc.ScaleC.data(), &L, anc.post.data(),
                   anc.charNode.data(), anc.pnode.data());
    std::fill(conPValid.begin(), conPValid.end(), 0);
    MoveRoot(root0);
    marginal += Seconds(t0);
  }
  state.counters["interior_nodes"] = nint;
  state.counters["evals_per_node"] = marginal / (full * nint);
}
BENCHMARK(BM_AncestralMarginal)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
