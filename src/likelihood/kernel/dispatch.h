// The node update of the pruning recursion in one call, with a variant per
// instruction set chosen once at start-up from the CPU.
//
// Layout as in kernel.h: npatt x 4 doubles per vector, pattern-major, states
// T C A G innermost; P is 16 doubles by rows. An update computes
//   parent[h][i] = prod over sons s of (sum over j of P_s[i][j] son_s[h][j])
// for the patterns [n0, n1), a tip son known by its state codes contributing
// column state[h] of P (codes above 3: missing data, a column of ones). The
// result is the same, to the last bit, as the portable loops of kernel.h
// applied one son after the other on a vector of ones: the SIMD variants
// keep their order of multiplications and additions and use no fused
// multiply-add, so results do not depend on the machine.
//
// With lnscale non-null the finished vector is scaled as ScalePatterns does
// (each pattern divided by its largest entry f, log(f) stored in lnscale[h];
// f < 1e-300 gives ones and -800), inside the same pass.
//
// The variants read the sons and write the parent once (24 bytes per entry
// for two interior sons), allocate nothing and do not branch on the kind of
// son inside the pattern loop.
#pragma once
#include <cmath>

namespace kernel {

// One son's contribution: P times its vector, or, when partial is null, the
// columns of P picked by its state codes.
struct SonInput {
  const double* P = nullptr;              // 16 doubles by rows
  const double* partial = nullptr;        // the son's vector, or null
  const unsigned char* states = nullptr;  // the son's state codes (partial null)
};

// The kernels of one instruction set.
struct KernelSet {
  const char* name;
  void (*update)(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1);
};

// The portable loops (always present).
const KernelSet& PortableKernels();
// The AVX2 and AVX-512 variants, or null when this build has none or the
// CPU lacks the instructions.
const KernelSet* Avx2Kernels();
const KernelSet* Avx512Kernels();

// The kernels in use: the best the CPU runs (AVX-512, then AVX2, then the
// portable loops), chosen once at start-up; only the portable loops in the
// x87 build. UseKernels switches them (tests and benchmarks compare the
// variants on the same inputs).
const KernelSet& Kernels();
void UseKernels(const KernelSet& k);

// The variants themselves, defined in the instruction-set files; call them
// only through the sets above, which check the CPU first.
void UpdateAvx2(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1);
void UpdateAvx512(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1);

// The walk over the sons shared by the instruction-set files. T supplies
// the register type V holding T::W patterns, the son readers
// T::PartialSon (an interior son) and T::TableSon<I> (rows of a table of
// precomputed columns of P picked by I), and static Mul, Load, Store, Ones
// and Scale (which leaves the f of each pattern in lns[h] for the logarithms
// taken after the last pass). n1 - n0 must be a multiple of T::W. The first
// two sons go in one pass; two tip sons through the table of products of
// their columns. Products commute exactly, so a tip son and an interior son
// are taken in either order.
namespace simd {

// Column k of P for every state code k, row 4 (codes above 3, missing data)
// all ones. (static: each instruction-set file keeps its own copy, compiled
// for its instructions.)
static inline void TipColumns(const double* P, double col[5][4]) {
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < 4; i++) col[k][i] = P[i * 4 + k];
  for (int i = 0; i < 4; i++) col[4][i] = 1.0;
}

static inline int TipRow(unsigned char z) { return z < 4 ? z : 4; }

// Table row of pattern h: one tip son's code, or the pair of two tip sons'.
struct OneTip {
  const unsigned char* z;
  int operator()(long h) const { return TipRow(z[h]); }
};
struct TwoTips {
  const unsigned char *z1, *z2;
  int operator()(long h) const { return TipRow(z1[h]) * 5 + TipRow(z2[h]); }
};

template <class T, bool S, class F>
void Pass(double* o, double* lns, long n0, long n1, F f) {
  for (long h = n0; h < n1; h += T::W) {
    typename T::V v = f(h);
    if constexpr (S) v = T::Scale(v, lns + h);
    T::Store(o + 4 * h, v);
  }
}

// One pass over the patterns, scaling when lns is non-null.
template <class T, class F>
void PassScaled(double* o, double* lns, long n0, long n1, F f) {
  if (lns)
    Pass<T, true>(o, lns, n0, n1, f);
  else
    Pass<T, false>(o, lns, n0, n1, f);
}

template <class T>
void Update(double* o, const SonInput* sons, int nson, double* lnscale, long n0, long n1) {
  using PS = typename T::PartialSon;
  using ZS = typename T::template TableSon<OneTip>;
  alignas(64) double col[5][4];
  double* lns = nson <= 2 ? lnscale : nullptr;
  if (nson == 0) {
    PassScaled<T>(o, lns, n0, n1, [](long) { return T::Ones(); });
  } else if (nson == 1 && sons[0].partial) {
    const PS a(sons[0]);
    PassScaled<T>(o, lns, n0, n1, [&](long h) { return a.At(h); });
  } else if (nson == 1) {
    TipColumns(sons[0].P, col);
    const ZS a(col[0], {sons[0].states});
    PassScaled<T>(o, lns, n0, n1, [&](long h) { return a.At(h); });
  } else if (sons[0].partial && sons[1].partial) {
    const PS a(sons[0]), b(sons[1]);
    PassScaled<T>(o, lns, n0, n1, [&](long h) { return T::Mul(a.At(h), b.At(h)); });
  } else if (sons[0].partial || sons[1].partial) {
    const SonInput& tip = sons[0].partial ? sons[1] : sons[0];
    TipColumns(tip.P, col);
    const ZS a(col[0], {tip.states});
    const PS b(sons[0].partial ? sons[0] : sons[1]);
    PassScaled<T>(o, lns, n0, n1, [&](long h) { return T::Mul(a.At(h), b.At(h)); });
  } else {
    alignas(64) double col2[5][4], pair[25][4];
    TipColumns(sons[0].P, col);
    TipColumns(sons[1].P, col2);
    for (int a = 0; a < 5; a++)
      for (int b = 0; b < 5; b++)
        for (int i = 0; i < 4; i++) pair[a * 5 + b][i] = col[a][i] * col2[b][i];
    const typename T::template TableSon<TwoTips> a(pair[0], {sons[0].states, sons[1].states});
    PassScaled<T>(o, lns, n0, n1, [&](long h) { return a.At(h); });
  }
  for (int i = 2; i < nson; i++) {
    double* l = i == nson - 1 ? lnscale : nullptr;
    if (sons[i].partial) {
      const PS a(sons[i]);
      PassScaled<T>(o, l, n0, n1, [&](long h) { return T::Mul(T::Load(o + 4 * h), a.At(h)); });
    } else {
      TipColumns(sons[i].P, col);
      const ZS a(col[0], {sons[i].states});
      PassScaled<T>(o, l, n0, n1, [&](long h) { return T::Mul(T::Load(o + 4 * h), a.At(h)); });
    }
  }
  if (lnscale)
    for (long h = n0; h < n1; h++) lnscale[h] = lnscale[h] < 1e-300 ? -800 : std::log(lnscale[h]);
}

}  // namespace simd

}  // namespace kernel
