// Choice of the node-update kernels, and the portable update built from the
// reference loops of kernel.h.
#include "likelihood/kernel/dispatch.h"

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
void UpdatePortable(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1) {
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

const KernelSet portable = {"portable", UpdatePortable};

// The x87 build (no SSE arithmetic) keeps to the portable loops.
#ifdef __SSE2_MATH__
const KernelSet avx2 = {"AVX2", UpdateAvx2, TipPairsAvx2};
// On the two-tip nodes a pattern's work is a pair of loads and one store,
// which AVX2 already does in one register.
const KernelSet avx512 = {"AVX-512", UpdateAvx512, TipPairsAvx2};
const bool hasAvx2 = __builtin_cpu_supports("avx2");
const bool hasAvx512 = hasAvx2 && __builtin_cpu_supports("avx512f");
#endif

const KernelSet* Best() {
#ifdef __SSE2_MATH__
  if (hasAvx512) return &avx512;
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

const KernelSet& Kernels() { return *activeKernels; }

void UseKernels(const KernelSet& k) { activeKernels = &k; }

}  // namespace kernel
