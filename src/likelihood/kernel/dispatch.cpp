// Choice of the node-update kernels, and the portable update built from the
// reference loops of kernel.h.
#include "likelihood/kernel/dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2_MATH__
#include <cpuid.h>
#endif

#include "likelihood/kernel/kernel.h"

namespace kernel {

namespace {

// A tip son given by sets of states: the columns of its table.
void UpdateFromMasks(double* parent, const SonInput& son, int n0, int n1) {
  const simd::TipTable t(son);
  for (int h = n0; h < n1; h++) {
    const double* c = t.col[t.Row(h)];
    double* o = parent + 4 * static_cast<long>(h);
    for (int i = 0; i < 4; i++) o[i] *= c[i];
  }
}

// The reference: a vector of ones multiplied by one son after the other,
// then scaled.
void UpdatePortable(double* parent, const SonInput* sons, int nson, double* lnscale, int n0,
                    int n1) {
  FillOnes(parent, n0, n1);
  for (int i = 0; i < nson; i++) {
    if (sons[i].partial)
      UpdateFromPartial(parent, sons[i].P, sons[i].partial, n0, n1);
    else if (sons[i].masks)
      UpdateFromMasks(parent, sons[i], n0, n1);
    else
      UpdateFromStates(parent, sons[i].P, sons[i].states, n0, n1);
  }
  if (lnscale) ScalePatterns(parent, lnscale, n0, n1);
}

const KernelSet portable = {"portable", UpdatePortable, nullptr, BranchSums};

// The x87 build (no SSE arithmetic) keeps to the portable loops.
#ifdef __SSE2_MATH__
const KernelSet avx2 = {"AVX2", UpdateAvx2, TipPairsAvx2, BranchSumsAvx2};
// On the two-tip nodes a pattern's work is a pair of loads and one store,
// which AVX2 already does in one register; the branch sums take four
// patterns in AVX2 registers.
const KernelSet avx512 = {"AVX-512", UpdateAvx512, TipPairsAvx2, BranchSumsAvx2};
const bool hasAvx2 = __builtin_cpu_supports("avx2");
const bool hasAvx512 = hasAvx2 && __builtin_cpu_supports("avx512f");
#endif

#ifdef __SSE2_MATH__
// Whether AVX-512 updates faster than AVX2: the fastest of several node
// updates each (two interior sons, 512 patterns, in cache), taken in turns
// so that a change of clock speed falls on both alike; AVX-512 must win by
// a fifth (a start-up trial is noisy).
bool Avx512Faster() {
  constexpr int N = 512;
  AlignedVector a(size_t{4} * N, 0.5), b(size_t{4} * N, 0.25), o(size_t{4} * N);
  double P[16];
  for (int i = 0; i < 16; i++) P[i] = 0.01 * (i + 1);
  SonInput sons[2];
  sons[0].P = sons[1].P = P;
  sons[0].partial = a.data();
  sons[1].partial = b.data();
  const KernelSet* k[2] = {&avx2, &avx512};
  double best[2] = {1e30, 1e30};
  for (int rep = 0; rep < 16; rep++)  // warm-up: caches, clock speed
    for (int v = 0; v < 2; v++) k[v]->update(o.data(), sons, 2, nullptr, 0, N);
  for (int round = 0; round < 12; round++)
    for (int v = 0; v < 2; v++) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int rep = 0; rep < 4; rep++) k[v]->update(o.data(), sons, 2, nullptr, 0, N);
      best[v] = std::min(
          best[v], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  return best[1] < 0.8 * best[0];
}

// AMD processors up to family 19h (Zen 4) run a 512-bit operation as two
// 256-bit halves: there AVX-512 gains nothing in cache and loses about a
// third far beyond it (kernel benchmarks, interior sons: 1.31 against 1.35,
// 1.24 against 1.31 and 0.60 against 0.88 x 10^9 partials per second in L2,
// L3 and memory), and a trial in cache, where the two are within a few per
// cent, would pick either from run to run. These take AVX2 without a trial.
bool HalvesWideOperations() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
  char vendor[13] = {};
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  if (std::strcmp(vendor, "AuthenticAMD") != 0 || !__get_cpuid(1, &a, &b, &c, &d)) return false;
  unsigned family = (a >> 8) & 0xf;
  if (family == 0xf) family += (a >> 20) & 0xff;
  return family <= 0x19;
}
#endif

// Every variant gives the same bits, so the choice is one of speed alone:
// the set TAVORN_KERNELS names; else AVX-512 only where it runs full-width
// operations and a short trial shows it faster than AVX2 (CPUs that run
// 512-bit operations as two halves gain nothing from it, and its spreading
// of the sons' entries then costs more than it saves); else AVX2.
const KernelSet* Best() {
  if (const char* v = std::getenv("TAVORN_KERNELS"))
    if (const KernelSet* k = KernelsNamed(v)) return k;
#ifdef __SSE2_MATH__
  if (hasAvx512 && !HalvesWideOperations() && Avx512Faster()) return &avx512;
  if (hasAvx2) return &avx2;
#endif
  return &portable;
}

}  // namespace

// The kernels in use. Set at start-up from the CPU; switched only by
// UseKernels (tests and benchmarks). Read by every node update.
const KernelSet* activeKernels = Best();

const KernelSet& PortableKernels() { return portable; }

const KernelSet* Avx2Kernels() {
#ifdef __SSE2_MATH__
  if (hasAvx2) return &avx2;
#endif
  return nullptr;
}

const KernelSet* Avx512Kernels() {
#ifdef __SSE2_MATH__
  if (hasAvx512) return &avx512;
#endif
  return nullptr;
}

const KernelSet* KernelsNamed(const char* name) {
  if (std::strcmp(name, "portable") == 0) return &portable;
  if (std::strcmp(name, "avx2") == 0) return Avx2Kernels();
  if (std::strcmp(name, "avx512") == 0) return Avx512Kernels();
  return nullptr;
}

const KernelSet& Kernels() { return *activeKernels; }

void UseKernels(const KernelSet& k) { activeKernels = &k; }

}  // namespace kernel
