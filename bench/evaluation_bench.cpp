// One log-likelihood of a fixed tree with fixed parameters, HKY85+G4 and
// REV+G4, against BEAGLE (CPU SSE) and libpll (AVX2) doing the same
// post-order pass with the same matrices, on a real alignment (primates,
// 12 x 898, gaps as missing data) and on simulated ones (100 and 1000 tips x
// 10,000 sites, clean data; made by bench/simulate.py into the folder named
// by TAVORN_BENCH_DATA, see scripts/bench.sh). Every engine's lnL is checked
// against ours to 1e-9 relative before timing.
//
// Ours: "full" recomputes every vector (what the first evaluation of a
// parameter point costs); "one branch" changes one tip branch between
// evaluations, as a numerical derivative does, and recomputes only its path
// to the root. BEAGLE is handed our matrices (its own matrix computation is
// not timed); libpll computes its matrices from the rates itself.
// Scaling curves: time per full evaluation of HKY85+G4 as patterns grow
// (20 tips, 10^2 .. 10^6 sites) and as tips grow (10 .. 2000 tips, 1000
// sites).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/seqread.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/pmatrix.h"
#include "likelihood/treescore.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treeread.h"

#ifdef TAVORN_HAVE_BEAGLE
#include <libhmsbeagle/beagle.h>
#endif
#ifdef TAVORN_HAVE_PLL
#include <libpll/pll.h>
#endif

namespace {

constexpr double PI_SIM[4] = {0.22, 0.28, 0.30, 0.20};  // T C A G, as simulated
constexpr double KAPPA = 4.0, ALPHA = 0.5;
constexpr double REV_RATES[5] = {3.0, 0.6, 0.8, 0.5, 1.2};  // T-C T-A T-G C-A C-G

std::string SourceFile(const std::string& rel) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../" + rel;
}

// Alignment and tree of data set d (0 primates, 1 sim100, 2 sim1000, 10+k
// the pattern series, 20+k the tip series), or "" when not generated.
std::string DataPath(int d, const char* ext) {
  if (d == 0)
    return SourceFile(std::string("tests/data/lik_primates.") + (ext[0] == 'p' ? "phy" : "tre"));
  const char* dir = std::getenv("TAVORN_BENCH_DATA");
  if (!dir) return "";
  std::string name;
  if (d == 1) name = "sim100";
  if (d == 2) name = "sim1000";
  if (d >= 10 && d < 20) name = "patt" + std::to_string(d - 10);
  if (d >= 20) name = "tips" + std::to_string(d - 20);
  std::string p = std::string(dir) + "/" + name + (ext[0] == 'p' ? ".phy" : ".nwk");
  FILE* f = fopen(p.c_str(), "r");
  if (!f) return "";
  fclose(f);
  return p;
}

// Reads data set d and installs the model (0 HKY85+G4, 1 REV+G4) with fixed
// parameters; returns x, or an empty vector when the data are missing. With
// percat the branch lengths are parameters (x[0 .. ntime-1]) and the vectors
// kept per rate category, as the branch-by-branch method keeps them.
std::vector<double> Load(int d, int model, bool percat = false) {
  const std::string aln = DataPath(d, "phy"), tre = DataPath(d, "tre");
  if (aln.empty() || tre.empty()) return {};
  ResetSettings();
  noisy = 0;
  cond.conPPerCat = percat;
  const int cleandata = d == 0 ? 0 : 1;
  FILE* f = fopen(aln.c_str(), "r");
  ReadSeq(nullptr, f, cleandata);
  fclose(f);
  for (int g = 0; g < NGENE; g++) com.rgene[g] = 1;
  f = fopen(tre.c_str(), "r");
  int haslength = 0, haslabel = 0;
  ReadTreeP(f, haslength, haslabel, 0, 1);
  fclose(f);
  com.model = model == 0 ? HKY85 : REV;
  com.kappa = KAPPA;
  com.fix_kappa = 0;
  com.fix_blength = percat ? 1 : 2;
  com.method = percat ? 1 : 0;
  com.alpha = ALPHA;
  com.fix_alpha = 1;
  com.ncatG = 4;
  for (int j = 0; j < 4; j++) com.pi[j] = PI_SIM[j];
  AllocateConditionals(com.ns, com.npatt, com.cleandata, com.ncatG);
  AllocatefhK(com.ncatG, com.npatt);
  conPValid.assign(static_cast<size_t>(tree.nnode), 0);
  InitTipConditionals();
  AssignConP(cond.conP1.data());
  std::vector<double> x(NP, 0.0);
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  AssignConP(cond.conP1.data());
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root && com.ntime > 0) x[nodes[i].ibranch] = nodes[i].branch;
  if (model == 0)
    x[com.ntime] = KAPPA;
  else
    for (int k = 0; k < 5; k++) x[com.ntime + k] = REV_RATES[k];
  return x;
}

// Post-order list of interior nodes below the root (the root last).
void PostOrder(int v, std::vector<int>& out) {
  for (int i = 0; i < nodes[v].nson; i++)
    if (nodes[nodes[v].sons[i]].nson > 0) PostOrder(nodes[v].sons[i], out);
  out.push_back(v);
}

// Our matrices for every node's branch and category (after SetPar).
std::vector<double> OurMatrices(double* x) {
  SetPar(x);
  std::vector<double> P(static_cast<size_t>(tree.nnode) * 4 * 16, 0.0);
  for (int v = 0; v < tree.nnode; v++) {
    if (v == tree.root) continue;
    for (int r = 0; r < 4; r++)
      BranchPMatrix(P.data() + (static_cast<size_t>(v) * 4 + r) * 16, x,
                    nodes[v].branch * ratecat.catRate[r], v);
  }
  return P;
}

void Label(benchmark::State& state, double lnL) {
  state.counters["patterns"] = com.npatt;
  state.counters["tips"] = com.ns;
  state.counters["lnL"] = lnL;
}

// A peer's lnL checked against ours, then the peer timed.
template <class F>
void TimeChecked(benchmark::State& state, double want, F evaluate, const char* label) {
  const double got = evaluate();
  if (std::fabs(got - want) > 1e-9 * std::fabs(want)) {
    state.SkipWithError("lnL differs from ours");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(evaluate());
  Label(state, got);
  state.SetLabel(label);
}

// The price of the scaling rule: full evaluations with the scaling nodes
// and with them switched off, in turns (so that drifts of the machine fall
// on both alike), the fastest of each; only where nothing underflows even
// without scaling (the lnL must agree to 1e-9). Counters scaled_ms,
// plain_ms and cost_pct.
void PriceScaling(benchmark::State& state, std::vector<double>& x, double lnL) {
  const int nscale = cond.nscale;
  state.counters["nscale"] = nscale;
  if (nscale == 0) {
    state.SkipWithError("no scaling nodes");
    return;
  }
  const std::vector<char> flags = cond.scaleNode;
  const std::vector<char> none(flags.size(), 0);
  auto evaluate = [&](bool scaled) {
    cond.nscale = scaled ? nscale : 0;
    cond.scaleNode = scaled ? flags : none;
    ForgetConditionals();
    const auto t0 = std::chrono::steady_clock::now();
    const double f = lnLFunction(x.data(), com.np);
    return std::pair{
        f,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()};
  };
  const double plain = -evaluate(false).first;
  if (!(std::fabs(plain - lnL) <= 1e-9 * std::fabs(lnL))) {
    state.SkipWithError("underflows without scaling");
    return;
  }
  double best[2] = {1e30, 1e30};
  for (auto _ : state)
    for (int scaled = 0; scaled < 2; scaled++)
      best[scaled] = std::min(best[scaled], evaluate(scaled).second);
  cond.nscale = nscale;
  cond.scaleNode = flags;
  state.counters["scaled_ms"] = best[1];
  state.counters["plain_ms"] = best[0];
  state.counters["cost_pct"] = 100 * (best[1] / best[0] - 1);
  Label(state, lnL);
}

// range(0): data set; range(1): model; range(2): 0 full, 1 one branch
// changed, 2 one branch changed with vectors per category, 3 the price of
// the scaling rule (above).
void BM_EvalTavorn(benchmark::State& state) {
  const int how = static_cast<int>(state.range(2));
  std::vector<double> x =
      Load(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), how == 2);
  if (x.empty()) {
    state.SkipWithError("not available");
    return;
  }
  double lnL = -lnLFunction(x.data(), com.np);
  if (how == 3) {
    PriceScaling(state, x, lnL);
    return;
  }
  // A tip's branch, moved back and forth as a numerical derivative moves it.
  const int tip = 0;
  double* t = com.ntime > 0 ? &x[nodes[tip].ibranch] : &nodes[tip].branch;
  const double t0 = *t;
  int k = 0;
  for (auto _ : state) {
    if (how > 0)
      *t = t0 * (1 + 1e-6 * (++k % 2));
    else
      ForgetConditionals();
    benchmark::DoNotOptimize(lnLFunction(x.data(), com.np));
  }
  *t = t0;
  Label(state, lnL);
  cond.conPPerCat = 0;
}

#ifdef TAVORN_HAVE_BEAGLE
void BM_EvalBeagle(benchmark::State& state) {
  std::vector<double> x = Load(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (x.empty()) {
    state.SkipWithError("not available");
    return;
  }
  const double want = -lnLFunction(x.data(), com.np);
  const std::vector<double> P = OurMatrices(x.data());
  const int ns = com.ns, nn = tree.nnode, np = com.npatt;
  const bool scale = cond.nscale > 0;
  BeagleInstanceDetails det;
  const long flags = BEAGLE_FLAG_PROCESSOR_CPU | BEAGLE_FLAG_VECTOR_SSE |
                     BEAGLE_FLAG_PRECISION_DOUBLE | BEAGLE_FLAG_THREADING_NONE |
                     BEAGLE_FLAG_SCALING_MANUAL;
  // Buffers by node number; one extra buffer for the root's first two sons.
  const int inst = beagleCreateInstance(
      ns, nn + 1, com.cleandata ? ns : 0, 4, np, 1, nn, 4, scale ? nn + 1 : 0, nullptr, 0, flags,
      BEAGLE_FLAG_PROCESSOR_CPU | BEAGLE_FLAG_PRECISION_DOUBLE, &det);
  if (inst < 0) {
    state.SkipWithError("not available");
    return;
  }
  for (int i = 0; i < ns; i++) {
    if (com.cleandata) {
      std::vector<int> z(com.seqdata[i].begin(), com.seqdata[i].begin() + np);
      beagleSetTipStates(inst, i, z.data());
    } else {
      beagleSetTipPartials(inst, i, nodes[i].conP);
    }
  }
  beagleSetPatternWeights(inst, com.fpatt.data());
  beagleSetStateFrequencies(inst, 0, com.pi);
  const double w[4] = {0.25, 0.25, 0.25, 0.25};
  beagleSetCategoryWeights(inst, 0, w);
  std::vector<int> order;
  PostOrder(tree.root, order);
  const int root = tree.root;
  if (nodes[root].nson != 3) {
    state.SkipWithError("not available for this root");
    beagleFinalizeInstance(inst);
    return;
  }
  std::vector<BeagleOperation> ops;
  std::vector<int> scaleIdx;
  for (int v : order) {
    const int* s = nodes[v].sons;
    const int dest = v == root ? nn : v;
    if (nodes[v].nson != 2 && v != root) {
      state.SkipWithError("not available for this tree");
      beagleFinalizeInstance(inst);
      return;
    }
    // Rescaled at our scaling nodes, as our engine does.
    const bool sc = scale && v != root && cond.scaleNode[static_cast<size_t>(v)];
    const int sw = sc ? dest : BEAGLE_OP_NONE;
    if (sc) scaleIdx.push_back(dest);
    ops.push_back({dest, sw, BEAGLE_OP_NONE, s[0], s[0], s[1], s[1]});
  }
  const int s2 = nodes[root].sons[2];
  const int catIdx = 0, freqIdx = 0;
  auto evaluate = [&]() {
    for (int v = 0; v < nn; v++)
      if (v != root)
        beagleSetTransitionMatrix(inst, v, P.data() + static_cast<size_t>(v) * 64, 1.0);
    beagleUpdatePartials(inst, ops.data(), static_cast<int>(ops.size()), BEAGLE_OP_NONE);
    // The root's own number is free as a scale buffer: it holds the sum.
    int cum = BEAGLE_OP_NONE;
    if (scale) {
      beagleResetScaleFactors(inst, root);
      beagleAccumulateScaleFactors(inst, scaleIdx.data(), static_cast<int>(scaleIdx.size()), root);
      cum = root;
    }
    const int parent = nn, child = s2, mat = s2;
    double lnL = 0;
    beagleCalculateEdgeLogLikelihoods(inst, &parent, &child, &mat, nullptr, nullptr, &catIdx,
                                      &freqIdx, &cum, 1, &lnL, nullptr, nullptr);
    return lnL;
  };
  TimeChecked(state, want, evaluate, det.implName);
  beagleFinalizeInstance(inst);
}
#else
void BM_EvalBeagle(benchmark::State& state) { state.SkipWithError("not available"); }
#endif

#ifdef TAVORN_HAVE_PLL
void BM_EvalPll(benchmark::State& state) {
  const int model = static_cast<int>(state.range(1));
  std::vector<double> x = Load(static_cast<int>(state.range(0)), model);
  if (x.empty() || !__builtin_cpu_supports("avx2")) {
    state.SkipWithError("not available");
    return;
  }
  const double want = -lnLFunction(x.data(), com.np);
  SetPar(x.data());
  const int ns = com.ns, nn = tree.nnode, np = com.npatt, root = tree.root;
  const unsigned ninner = static_cast<unsigned>(nn - ns) + 1;
  const bool scale = cond.nscale > 0;
  unsigned attrib = PLL_ATTRIB_ARCH_AVX2 | (com.cleandata ? PLL_ATTRIB_PATTERN_TIP : 0);
  // Vectors by node number (tips first), one extra for the root's first two sons.
  pll_partition_t* part =
      pll_partition_create(static_cast<unsigned>(ns), ninner, 4, static_cast<unsigned>(np), 1,
                           static_cast<unsigned>(nn), 4, scale ? ninner : 0, attrib);
  if (!part || nodes[root].nson != 3) {
    if (part) pll_partition_destroy(part);
    state.SkipWithError("not available");
    return;
  }
  for (int i = 0; i < ns; i++) {
    if (com.cleandata) {
      std::string seq(static_cast<size_t>(np), 'A');
      for (int h = 0; h < np; h++)
        seq[static_cast<size_t>(h)] = "ACGT"[com.seqdata[i][static_cast<size_t>(h)] & 3];
      pll_set_tip_states(part, static_cast<unsigned>(i), pll_map_nt, seq.c_str());
    } else {
      pll_set_tip_clv(part, static_cast<unsigned>(i), nodes[i].conP, 0);
    }
  }
  std::vector<unsigned> wts(static_cast<size_t>(np));
  for (int h = 0; h < np; h++)
    wts[static_cast<size_t>(h)] = static_cast<unsigned>(com.fpatt[static_cast<size_t>(h)]);
  pll_set_pattern_weights(part, wts.data());
  pll_set_frequencies(part, 0, com.pi);
  // Exchangeabilities in the order TC TA TG CA CG AG (our states 0..3).
  double sub[6] = {KAPPA, 1, 1, 1, 1, KAPPA};
  if (model == 1)
    for (int k = 0; k < 5; k++) sub[k] = REV_RATES[k], sub[5] = 1;
  pll_set_subst_params(part, 0, sub);
  pll_set_category_rates(part, ratecat.catRate);
  std::vector<int> order;
  PostOrder(root, order);
  std::vector<pll_operation_t> ops;
  auto clv = [&](int v) { return static_cast<unsigned>(v == root ? nn : v); };
  auto scaler = [&](int v) {
    return (scale && v >= ns) ? static_cast<int>(clv(v)) - ns : PLL_SCALE_BUFFER_NONE;
  };
  for (int v : order) {
    const int* s = nodes[v].sons;
    pll_operation_t op;
    op.parent_clv_index = clv(v);
    op.parent_scaler_index = scaler(v);
    op.child1_clv_index = clv(s[0]);
    op.child1_matrix_index = static_cast<unsigned>(s[0]);
    op.child1_scaler_index = scaler(s[0]);
    op.child2_clv_index = clv(s[1]);
    op.child2_matrix_index = static_cast<unsigned>(s[1]);
    op.child2_scaler_index = scaler(s[1]);
    ops.push_back(op);
  }
  std::vector<unsigned> params(static_cast<size_t>(nn), 0), mats;
  std::vector<double> lengths;
  for (int v = 0; v < nn; v++)
    if (v != root) mats.push_back(static_cast<unsigned>(v)), lengths.push_back(nodes[v].branch);
  const unsigned freqs[4] = {0, 0, 0, 0};  // frequency set of each category
  const int s2 = nodes[root].sons[2];
  auto evaluate = [&]() {
    pll_update_prob_matrices(part, params.data(), mats.data(), lengths.data(),
                             static_cast<unsigned>(mats.size()));
    pll_update_partials(part, ops.data(), static_cast<unsigned>(ops.size()));
    return pll_compute_edge_loglikelihood(part, clv(root), scaler(root), clv(s2), scaler(s2),
                                          static_cast<unsigned>(s2), freqs, nullptr);
  };
  TimeChecked(state, want, evaluate, "libpll AVX2");
  pll_partition_destroy(part);
}
#else
void BM_EvalPll(benchmark::State& state) { state.SkipWithError("not available"); }
#endif

void Cases(benchmark::internal::Benchmark* b, bool ours) {
  for (int d : {0, 1, 2})
    for (int m : {0, 1}) {
      if (ours) {
        for (int how = 0; how < 3; how++) b->Args({d, m, how});

      } else {
        b->Args({d, m});
      }
    }
}

BENCHMARK(BM_EvalTavorn)
    ->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true); })
    ->Unit(benchmark::kMillisecond);
// The price of the scaling rule: 500 tips x 1000 sites, HKY85+G4, full
// evaluations with and without the scaling nodes (nothing underflows there
// even without them).
BENCHMARK(BM_EvalTavorn)->Args({23, 0, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalBeagle)
    ->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalPll)
    ->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false); })
    ->Unit(benchmark::kMillisecond);

// Scaling curves (ours, HKY85+G4, full evaluation): data sets 10..14 hold
// 10^2..10^6 sites of 20 tips, 20..25 hold 10, 50, 100, 500, 1000, 2000 tips
// of 1000 sites.
void BM_ScalingTavorn(benchmark::State& state) {
  std::vector<double> x = Load(static_cast<int>(state.range(0)), 0);
  if (x.empty()) {
    state.SkipWithError("not available");
    return;
  }
  const double lnL = -lnLFunction(x.data(), com.np);
  for (auto _ : state) {
    ForgetConditionals();
    benchmark::DoNotOptimize(lnLFunction(x.data(), com.np));
  }
  Label(state, lnL);
}
BENCHMARK(BM_ScalingTavorn)->DenseRange(10, 14)->DenseRange(20, 25)->Unit(benchmark::kMillisecond);

}  // namespace
