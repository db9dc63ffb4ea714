// The node update against BEAGLE's CPU SSE kernel and libpll's AVX kernels
// on the same matrices and vectors: a parent from two interior sons and from
// two tip sons (state codes), 4 rate categories, double precision, one
// thread, at three sizes (in L2, in L3, far larger than the caches).
// Throughput is counted as BEAGLE counts it: 4 x patterns x categories x
// operations per second (items_per_second), and 24 bytes per entry for the
// memory rate (two sons read, the parent written). A plain copy loop in the
// same run gives the machine's memory bandwidth. Before timing, each peer's
// output is checked against the portable loops to 1e-12 relative.
//
// Our variants: "best" is the kernel the program picks for this CPU.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "likelihood/kernel/dispatch.h"
#include "likelihood/kernel/kernel.h"

#ifdef TAVORN_HAVE_BEAGLE
#include <libhmsbeagle/beagle.h>
#endif
#ifdef TAVORN_HAVE_PLL
#include <libpll/pll.h>
#endif

namespace {

constexpr int NCAT = 4;

// Pattern counts of the three sizes: 3 vectors x 4 categories x 32 bytes per
// pattern = 192 KB, 6 MB and 384 MB.
constexpr int SIZES[] = {512, 16384, 1000000};

// Inputs shared by all engines: per category a matrix (by rows) for each
// son, the sons' vectors in category blocks, and the tips' state codes.
struct Problem {
  int n = 0;
  std::vector<double> P[2];         // NCAT x 16
  kernel::AlignedVector child[2];   // NCAT x n x 4
  std::vector<unsigned char> z[2];  // n codes 0..3
};

const Problem& GetProblem(int n) {
  // One problem per size, built once for every engine (benchmark fixture).
  static std::deque<Problem> made;
  for (const Problem& p : made)
    if (p.n == n) return p;
  Problem p;
  p.n = n;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.05, 1.0);
  for (int s = 0; s < 2; s++) {
    p.P[s].resize(NCAT * 16);
    for (double& x : p.P[s]) x = u(rng);
    p.child[s].resize(static_cast<size_t>(NCAT) * n * 4);
    for (double& x : p.child[s]) x = u(rng);
    p.z[s].resize(n);
    for (auto& c : p.z[s]) c = static_cast<unsigned char>(rng() % 4);
  }
  made.push_back(std::move(p));
  return made.back();
}

// Our update of all categories into out (NCAT x n x 4).
void OurUpdate(const kernel::KernelSet& k, const Problem& p, bool tips, double* out,
               double* lnscale) {
  const size_t block = static_cast<size_t>(p.n) * 4;
  if (tips && !lnscale && k.updateTipPairs) {
    // All categories in one pass, as the program updates a node with two
    // tip sons.
    kernel::SonInput sons[2 * NCAT];
    double* parents[NCAT];
    for (int r = 0; r < NCAT; r++) {
      parents[r] = out + block * r;
      for (int s = 0; s < 2; s++) {
        sons[2 * r + s].P = p.P[s].data() + 16 * r;
        sons[2 * r + s].states = p.z[s].data();
      }
    }
    k.updateTipPairs(parents, sons, NCAT, 0, p.n);
    return;
  }
  for (int r = 0; r < NCAT; r++) {
    kernel::SonInput sons[2];
    for (int s = 0; s < 2; s++) {
      sons[s].P = p.P[s].data() + 16 * r;
      if (tips)
        sons[s].states = p.z[s].data();
      else
        sons[s].partial = p.child[s].data() + block * r;
    }
    k.update(out + block * r, sons, 2, lnscale ? lnscale + static_cast<size_t>(p.n) * r : nullptr,
             0, p.n);
  }
}

const std::vector<double>& Reference(const Problem& p, bool tips) {
  static std::vector<std::vector<double>> ref[2];
  static std::vector<int> refn[2];
  for (size_t i = 0; i < refn[tips].size(); i++)
    if (refn[tips][i] == p.n) return ref[tips][i];
  std::vector<double> out(static_cast<size_t>(NCAT) * p.n * 4);
  OurUpdate(kernel::PortableKernels(), p, tips, out.data(), nullptr);
  refn[tips].push_back(p.n);
  ref[tips].push_back(std::move(out));
  return ref[tips].back();
}

// Largest relative difference from the portable result.
template <class V>
double MaxRelDiff(const std::vector<double>& want, const V& got) {
  double d = 0;
  for (size_t i = 0; i < want.size(); i++)
    d = std::max(d, std::fabs(got[i] - want[i]) / std::fabs(want[i]));
  return d;
}

void Count(benchmark::State& state, int n) {
  const double partials = 4.0 * n * NCAT;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * partials));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * partials * 24));
  state.counters["patterns"] = n;
}

const kernel::KernelSet* Variant(int v) {
  switch (v) {
    case 0:
      return &kernel::Kernels();
    case 1:
      return &kernel::PortableKernels();
    case 2:
      return kernel::Avx2Kernels();
    default:
      return kernel::Avx512Kernels();
  }
}

// range(0): patterns; range(1): 1 for tip sons; range(2): variant; range(3): scaling.
void BM_Tavorn(benchmark::State& state) {
  const Problem& p = GetProblem(static_cast<int>(state.range(0)));
  const bool tips = state.range(1), scale = state.range(3);
  const kernel::KernelSet* k = Variant(static_cast<int>(state.range(2)));
  if (!k) {
    state.SkipWithError("not available");
    return;
  }
  // Aligned as the program's stores are (a vector starts on 32 bytes at
  // least), so that no store of a pattern straddles two cache lines.
  kernel::AlignedVector out(static_cast<size_t>(NCAT) * p.n * 4);
  std::vector<double> lns(scale ? static_cast<size_t>(NCAT) * p.n : 0);
  OurUpdate(*k, p, tips, out.data(), nullptr);
  const double d = MaxRelDiff(Reference(p, tips), out);
  if (d > 1e-12) {
    state.SkipWithError("outputs differ from the portable loops");
    return;
  }
  for (auto _ : state) {
    OurUpdate(*k, p, tips, out.data(), scale ? lns.data() : nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Count(state, p.n);
  state.SetLabel(k->name);
}

#ifdef TAVORN_HAVE_BEAGLE
void BM_Beagle(benchmark::State& state) {
  const Problem& p = GetProblem(static_cast<int>(state.range(0)));
  const bool tips = state.range(1);
  BeagleInstanceDetails det;
  const long flags = BEAGLE_FLAG_PROCESSOR_CPU | BEAGLE_FLAG_VECTOR_SSE |
                     BEAGLE_FLAG_PRECISION_DOUBLE | BEAGLE_FLAG_THREADING_NONE;
  // Buffers 0, 1: the tips (state codes); 2, 3: interior sons; 4: parent.
  const int inst =
      beagleCreateInstance(2, 5, 2, 4, p.n, 1, 2, NCAT, 0, nullptr, 0, flags,
                           BEAGLE_FLAG_PROCESSOR_CPU | BEAGLE_FLAG_PRECISION_DOUBLE, &det);
  if (inst < 0) {
    state.SkipWithError("not available");
    return;
  }
  for (int s = 0; s < 2; s++) {
    std::vector<int> codes(p.z[s].begin(), p.z[s].end());
    beagleSetTipStates(inst, s, codes.data());
    beagleSetPartials(inst, 2 + s, p.child[s].data());
    beagleSetTransitionMatrix(inst, s, p.P[s].data(), 1.0);
  }
  const BeagleOperation op = {4, BEAGLE_OP_NONE, BEAGLE_OP_NONE, tips ? 0 : 2, 0, tips ? 1 : 3, 1};
  beagleUpdatePartials(inst, &op, 1, BEAGLE_OP_NONE);
  std::vector<double> out(static_cast<size_t>(NCAT) * p.n * 4);
  beagleGetPartials(inst, 4, BEAGLE_OP_NONE, out.data());
  if (MaxRelDiff(Reference(p, tips), out) > 1e-12) {
    state.SkipWithError("outputs differ from ours");
  } else {
    for (auto _ : state) {
      beagleUpdatePartials(inst, &op, 1, BEAGLE_OP_NONE);
      benchmark::ClobberMemory();
    }
    Count(state, p.n);
    state.SetLabel(det.implName);
  }
  beagleFinalizeInstance(inst);
}
#else
void BM_Beagle(benchmark::State& state) { state.SkipWithError("not available"); }
#endif

#ifdef TAVORN_HAVE_PLL
// libpll keeps its vectors site-major (pattern, then category, then state).
void ToSiteMajor(const double* ours, double* pll, int n) {
  for (int r = 0; r < NCAT; r++)
    for (int h = 0; h < n; h++)
      std::memcpy(pll + (static_cast<size_t>(h) * NCAT + r) * 4,
                  ours + (static_cast<size_t>(r) * n + h) * 4, 4 * sizeof(double));
}

void BM_Pll(benchmark::State& state) {
  const Problem& p = GetProblem(static_cast<int>(state.range(0)));
  const bool tips = state.range(1);
  unsigned attrib = 0;
  const char* label = nullptr;
  if (__builtin_cpu_supports("avx2")) {
    attrib = PLL_ATTRIB_ARCH_AVX2;
    label = "libpll AVX2";
  } else if (__builtin_cpu_supports("avx")) {
    attrib = PLL_ATTRIB_ARCH_AVX;
    label = "libpll AVX";
  } else {
    state.SkipWithError("not available");
    return;
  }
  if (tips) attrib |= PLL_ATTRIB_PATTERN_TIP;
  // Tips 0, 1; vectors 2, 3 (sons) and 4 (parent).
  pll_partition_t* part =
      pll_partition_create(2, 3, 4, static_cast<unsigned>(p.n), 1, 2, NCAT, 0, attrib);
  if (!part) {
    state.SkipWithError("not available");
    return;
  }
  for (int s = 0; s < 2; s++) {
    std::string seq(static_cast<size_t>(p.n), 'A');
    for (int h = 0; h < p.n; h++)
      seq[static_cast<size_t>(h)] = "ACGT"[p.z[s][static_cast<size_t>(h)]];
    pll_set_tip_states(part, static_cast<unsigned>(s), pll_map_nt, seq.c_str());
    ToSiteMajor(p.child[s].data(), part->clv[2 + s], p.n);
    for (int r = 0; r < NCAT; r++)
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
          part->pmatrix[s][(r * 4 + i) * part->states_padded + j] = p.P[s][16 * r + 4 * i + j];
  }
  pll_operation_t op;
  op.parent_clv_index = 4;
  op.parent_scaler_index = PLL_SCALE_BUFFER_NONE;
  op.child1_clv_index = tips ? 0 : 2;
  op.child1_matrix_index = 0;
  op.child1_scaler_index = PLL_SCALE_BUFFER_NONE;
  op.child2_clv_index = tips ? 1 : 3;
  op.child2_matrix_index = 1;
  op.child2_scaler_index = PLL_SCALE_BUFFER_NONE;
  pll_update_partials(part, &op, 1);
  const std::vector<double>& ref = Reference(p, tips);
  std::vector<double> want(ref.size());
  ToSiteMajor(ref.data(), want.data(), p.n);
  std::vector<double> got(part->clv[4], part->clv[4] + want.size());
  if (MaxRelDiff(want, got) > 1e-12) {
    state.SkipWithError("outputs differ from ours");
  } else {
    for (auto _ : state) {
      pll_update_partials(part, &op, 1);
      benchmark::ClobberMemory();
    }
    Count(state, p.n);
    state.SetLabel(label);
  }
  pll_partition_destroy(part);
}
#else
void BM_Pll(benchmark::State& state) { state.SkipWithError("not available"); }
#endif

// The machine's memory bandwidth: a plain copy of 256 MB, 16 bytes moved per
// double (read and write). Kept a loop, not a library copy.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void CopyLoop(const double* a,
                                                                            double* b, size_t n) {
  for (size_t i = 0; i < n; i++) b[i] = a[i];
}

void BM_CopyBandwidth(benchmark::State& state) {
  const size_t n = static_cast<size_t>(32) << 20;
  kernel::AlignedVector a(n, 1.0), b(n, 0.0);
  for (auto _ : state) {
    CopyLoop(a.data(), b.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 16));
}

// What one core can move far larger than the caches when its stores skip
// the caches (256-bit stores, as the kernels make them): range(0) 0, a copy
// (bytes read + written counted); 1, writes alone. The ceilings for the
// update from two interior sons (two vectors read, one written) and from
// two tip sons (one vector written).
__attribute__((target("avx"))) void StreamLoop(const double* a, double* b, size_t n, bool copy) {
  const __m256d one = _mm256_set1_pd(1.0);
  if (copy)
    for (size_t i = 0; i < n; i += 4) _mm256_stream_pd(b + i, _mm256_load_pd(a + i));
  else
    for (size_t i = 0; i < n; i += 8) {
      _mm256_stream_pd(b + i, one);
      _mm256_stream_pd(b + i + 4, one);
    }
  _mm_sfence();
}

void BM_StreamBandwidth(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx")) {
    state.SkipWithError("not available");
    return;
  }
  const size_t n = static_cast<size_t>(32) << 20;
  const bool copy = state.range(0) == 0;
  kernel::AlignedVector a(copy ? n : 8, 1.0), b(n, 0.0);
  for (auto _ : state) {
    StreamLoop(a.data(), b.data(), n, copy);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * (copy ? 16 : 8)));
}

void Sizes(benchmark::internal::Benchmark* b, bool variants) {
  for (int tips = 0; tips <= 1; tips++)
    for (int n : SIZES) {
      if (!variants) {
        b->Args({n, tips});
        continue;
      }
      for (int v = 0; v < 4; v++) b->Args({n, tips, v, 0});
    }
  if (variants) {
    // The cost of scaling in the pass, in the cache, for the chosen kernel.
    b->Args({SIZES[0], 0, 0, 1});
    b->Args({SIZES[1], 0, 0, 1});
  }
}

BENCHMARK(BM_Tavorn)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })
    ->UseRealTime();
BENCHMARK(BM_Beagle)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->UseRealTime();
BENCHMARK(BM_Pll)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })->UseRealTime();
BENCHMARK(BM_CopyBandwidth)->UseRealTime();
BENCHMARK(BM_StreamBandwidth)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
