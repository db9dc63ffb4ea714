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
#include <cstdint>

namespace kernel {

// One son's contribution: P times its vector, or, when partial is null, the
// columns of P picked by its state codes.
struct SonInput {
  const double* P = nullptr;              // 16 doubles by rows
  const double* partial = nullptr;        // the son's vector, or null
  const unsigned char* states = nullptr;  // the son's state codes (partial null)
  // With masks the codes are sets of states (bit j: state j), standing for
  // a vector of ones and zeros; the son's contribution is then the sum of
  // the columns of P in the set, added in the order of the interior loop,
  // so that it is bit-identical to passing that vector as partial.
  bool masks = false;
};

// The kernels of one instruction set.
struct KernelSet {
  const char* name;
  void (*update)(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1);
  // A node whose two sons are tips, in ncat rate categories at once:
  // parents[r] from sons[2r] and sons[2r + 1], unscaled. The sons of every
  // category are the same two tips (the same codes), only their matrices
  // differ, so each pattern's table rows are found once for all
  // categories. Each category's vector is bit-identical to update() on it.
  // Null in a set without it: the caller then updates category by category.
  void (*updateTipPairs)(double* const* parents, const SonInput* sons, int ncat, int n0,
                         int n1) = nullptr;
  // BranchSums of kernel.h, bit-identical to it; null: use that one.
  void (*branchSums)(const double* M, int nmat, const double* pi, const double* root,
                     const double* a, double* out, int n0, int n1) = nullptr;
};

// The portable loops (always present).
const KernelSet& PortableKernels();
// The AVX2 and AVX-512 variants, or null when this build has none or the
// CPU lacks the instructions.
const KernelSet* Avx2Kernels();
const KernelSet* Avx512Kernels();

// The set of a name as TAVORN_KERNELS gives it: "portable", "avx2" or
// "avx512"; null for any other name and for a set this CPU or build lacks.
const KernelSet* KernelsNamed(const char* name);

// The kernels in use: chosen once at start-up among those the CPU runs: the
// set TAVORN_KERNELS names when it is one the CPU runs; else AVX-512 when the
// CPU runs 512-bit operations at full width (not AMD up to family 19h) and a
// short trial finds it a fifth faster than AVX2; else AVX2; else the
// portable loops. Only the portable loops in the x87 build. UseKernels
// switches them (tests and benchmarks compare the variants on the same
// inputs).
const KernelSet& Kernels();
void UseKernels(const KernelSet& k);

// The variants themselves, defined in the instruction-set files; call them
// only through the sets above, which check the CPU first.
void UpdateAvx2(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1);
void UpdateAvx512(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1);
void TipPairsAvx2(double* const* parents, const SonInput* sons, int ncat, int n0, int n1);
void BranchSumsAvx2(const double* M, int nmat, const double* pi, const double* root,
                    const double* a, double* out, int n0, int n1);

// The walk over the sons shared by the instruction-set files. T supplies
// the register type V holding T::W patterns, the son readers
// T::PartialSon (an interior son) and T::TableSon<I> (rows of a table of
// precomputed columns of P picked by I(h)), and static Mul, Load, Store, Ones
// and Scale (which leaves the f of each pattern in lns[h] for the logarithms
// taken after the last pass); with CAN_STREAM, Stream (a store past the
// caches) and Fence (which orders the streamed stores before later loads).
// n1 - n0 must be a multiple of T::W. The first two sons go in one pass; two
// tip sons through the table of products of their columns. Products commute
// exactly, so a tip son and an interior son are taken in either order.
namespace simd {

// A tip son's table: for every code, the column of P it picks (4 doubles,
// by row of P). State codes: rows 0..3, and row 4 of ones for codes above 3
// (missing data). Masks: row m holds the sum over the states j in m of
// P[i][j], added as the interior loop adds (P[i][0] x b0 + P[i][1] x b1) +
// ... with bits b. Row of code z: min(z & keep, last).
struct TipTable {
  alignas(64) double col[16][4];
  const unsigned char* z = nullptr;
  unsigned keep = 255, last = 4;
  TipTable() = default;
  explicit TipTable(const SonInput& s) { Set(s); }
  void Set(const SonInput& s) {
    z = s.states;
    keep = s.masks ? 15 : 255;
    last = s.masks ? 15 : 4;
    const double* P = s.P;
    if (s.masks) {
      for (int m = 0; m < 16; m++) {
        const double b0 = m & 1, b1 = (m >> 1) & 1, b2 = (m >> 2) & 1, b3 = (m >> 3) & 1;
        for (int i = 0; i < 4; i++)
          col[m][i] = P[i * 4] * b0 + P[i * 4 + 1] * b1 + P[i * 4 + 2] * b2 + P[i * 4 + 3] * b3;
      }
    } else {
      for (int k = 0; k < 4; k++)
        for (int i = 0; i < 4; i++) col[k][i] = P[i * 4 + k];
      for (int i = 0; i < 4; i++) col[4][i] = 1.0;
    }
  }
  int Row(long h) const {
    const unsigned r = z[h] & keep;
    return static_cast<int>(r < last ? r : last);
  }
};

// Table row of pattern h: one tip son's, or the pair of two tip sons' (state
// codes only) in the table of products of their columns.
struct OneTip {
  const TipTable* t;
  int operator()(long h) const { return t->Row(h); }
};

// The 25 products of a row of a (state codes, rows 0..4) and a row of b,
// entry x * 5 + y for rows x and y.
inline void PairTable(const TipTable& a, const TipTable& b, double (*pair)[4]) {
  for (int x = 0; x < 5; x++)
    for (int y = 0; y < 5; y++)
      for (int i = 0; i < 4; i++) pair[x * 5 + y][i] = a.col[x][i] * b.col[y][i];
}

struct TwoTips {
  const TipTable *a, *b;
  int operator()(long h) const { return a->Row(h) * 5 + b->Row(h); }
};

template <class T, bool S, bool NT, class F>
void Pass(double* o, double* lns, long n0, long n1, F f) {
  for (long h = n0; h < n1; h += T::W) {
    typename T::V v = f(h);
    if constexpr (S) v = T::Scale(v, lns + h);
    if constexpr (NT)
      T::Stream(o + 4 * h, v);
    else
      T::Store(o + 4 * h, v);
  }
}

// Vectors of at least this many patterns (4 MB) are written past the
// caches: they would not stay there until their father reads them, and
// streaming saves reading each line before it is overwritten.
constexpr long STREAM_PATTERNS = 131072;

// One pass over the patterns, scaling when lns is non-null, streaming the
// stores when nt is set.
template <class T, class F>
void PassScaled(double* o, double* lns, long n0, long n1, bool nt, F f) {
  if (lns && nt)
    Pass<T, true, true>(o, lns, n0, n1, f);
  else if (lns)
    Pass<T, true, false>(o, lns, n0, n1, f);
  else if (nt)
    Pass<T, false, true>(o, lns, n0, n1, f);
  else
    Pass<T, false, false>(o, lns, n0, n1, f);
}

template <class T>
void Update(double* o, const SonInput* sons, int nson, double* lnscale, long n0, long n1) {
  using PS = typename T::PartialSon;
  using ZS = typename T::template TableSon<OneTip>;
  double* lns = nson <= 2 ? lnscale : nullptr;
  const bool nt = T::CAN_STREAM && nson <= 2 && n1 - n0 >= STREAM_PATTERNS &&
                  reinterpret_cast<std::uintptr_t>(o + 4 * n0) % (8 * 4 * T::W) == 0;
  if (nson == 0) {
    PassScaled<T>(o, lns, n0, n1, nt, [](long) { return T::Ones(); });
  } else if (nson == 1 && sons[0].partial) {
    const PS a(sons[0]);
    PassScaled<T>(o, lns, n0, n1, nt, [&](long h) { return a.At(h); });
  } else if (nson == 1) {
    const TipTable ta(sons[0]);
    const ZS a(ta.col[0], {&ta});
    PassScaled<T>(o, lns, n0, n1, nt, [&](long h) { return a.At(h); });
  } else if (sons[0].partial && sons[1].partial) {
    const PS a(sons[0]), b(sons[1]);
    PassScaled<T>(o, lns, n0, n1, nt, [&](long h) { return T::Mul(a.At(h), b.At(h)); });
  } else if (sons[0].partial || sons[1].partial) {
    const TipTable ta(sons[0].partial ? sons[1] : sons[0]);
    const ZS a(ta.col[0], {&ta});
    const PS b(sons[0].partial ? sons[0] : sons[1]);
    PassScaled<T>(o, lns, n0, n1, nt, [&](long h) { return T::Mul(a.At(h), b.At(h)); });
  } else if (sons[0].masks || sons[1].masks) {
    const TipTable ta(sons[0]), tb(sons[1]);
    const ZS a(ta.col[0], {&ta}), b(tb.col[0], {&tb});
    PassScaled<T>(o, lns, n0, n1, nt, [&](long h) { return T::Mul(a.At(h), b.At(h)); });
  } else {
    const TipTable ta(sons[0]), tb(sons[1]);
    alignas(64) double pair[25][4];
    PairTable(ta, tb, pair);
    const typename T::template TableSon<TwoTips> a(pair[0], {&ta, &tb});
    PassScaled<T>(o, lns, n0, n1, nt, [&](long h) { return a.At(h); });
  }
  for (int i = 2; i < nson; i++) {
    double* l = i == nson - 1 ? lnscale : nullptr;
    if (sons[i].partial) {
      const PS a(sons[i]);
      PassScaled<T>(o, l, n0, n1, nt, [&](long h) { return T::Mul(T::Load(o + 4 * h), a.At(h)); });
    } else {
      const TipTable ta(sons[i]);
      const ZS a(ta.col[0], {&ta});
      PassScaled<T>(o, l, n0, n1, nt, [&](long h) { return T::Mul(T::Load(o + 4 * h), a.At(h)); });
    }
  }
  if (nt) T::Fence();
  if (lnscale)
    for (long h = n0; h < n1; h++) lnscale[h] = lnscale[h] < 1e-300 ? -800 : std::log(lnscale[h]);
}

}  // namespace simd

}  // namespace kernel
