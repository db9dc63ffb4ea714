// Node update with AVX2: one pattern (4 states) per 256-bit register.
// Multiplications and additions in the order of the portable loops, and no
// fused multiply-add, so every result is bit-identical to theirs.
// The x87 build has no SIMD variants. Everything below, the shared walk of
// dispatch.h included, is compiled for the instruction set, so that it
// inlines into one loop.
#ifdef __SSE2_MATH__
#pragma GCC target("avx2")
// A product and a sum fused into one rounding would move the last bits.
#pragma GCC optimize("fp-contract=off")
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "likelihood/kernel/dispatch.h"
#include "likelihood/kernel/kernel.h"

namespace kernel {

namespace {

struct Avx2 {
  using V = __m256d;
  static constexpr long W = 1;

  // An interior son: the columns of P and the son's vector.
  struct PartialSon {
    __m256d c0, c1, c2, c3;
    const double* v;
    explicit PartialSon(const SonInput& s) : v(s.partial) {
      const double* P = s.P;
      c0 = _mm256_setr_pd(P[0], P[4], P[8], P[12]);
      c1 = _mm256_setr_pd(P[1], P[5], P[9], P[13]);
      c2 = _mm256_setr_pd(P[2], P[6], P[10], P[14]);
      c3 = _mm256_setr_pd(P[3], P[7], P[11], P[15]);
    }
    __m256d At(long h) const {
      const double* c = v + 4 * h;
      __m256d s = _mm256_mul_pd(c0, _mm256_broadcast_sd(c));
      s = _mm256_add_pd(s, _mm256_mul_pd(c1, _mm256_broadcast_sd(c + 1)));
      s = _mm256_add_pd(s, _mm256_mul_pd(c2, _mm256_broadcast_sd(c + 2)));
      return _mm256_add_pd(s, _mm256_mul_pd(c3, _mm256_broadcast_sd(c + 3)));
    }
  };

  // Tip sons: rows of a table of columns of P, 4 doubles each.
  template <class I>
  struct TableSon {
    const double* tab;
    I row;
    TableSon(const double* t, I r) : tab(t), row(r) {}
    __m256d At(long h) const { return _mm256_load_pd(tab + 4 * row(h)); }
  };

  static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static constexpr bool CAN_STREAM = true;
  static void Stream(double* p, V v) { _mm256_stream_pd(p, v); }
  static void Fence() { _mm_sfence(); }
  static V Ones() { return _mm256_set1_pd(1.0); }

  // Divides the pattern by its largest entry f (from 0), or sets it to ones
  // when f < 1e-300, by compare and mask; leaves f in *f.
  static V Scale(V v, double* f) {
    __m256d m = _mm256_max_pd(v, _mm256_permute_pd(v, 0x5));
    m = _mm256_max_pd(m, _mm256_permute2f128_pd(m, m, 0x01));
    m = _mm256_max_pd(m, _mm256_setzero_pd());
    const __m256d small = _mm256_cmp_pd(m, _mm256_set1_pd(1e-300), _CMP_LT_OQ);
    *f = _mm256_cvtsd_f64(m);
    return _mm256_blendv_pd(_mm256_div_pd(v, m), _mm256_set1_pd(1.0), small);
  }
};

}  // namespace

void UpdateAvx2(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1) {
  simd::Update<Avx2>(parent, sons, nson, lnscale, n0, n1);
}

namespace {

// Writes the vectors of n categories over [n0, n1): pattern h of category
// r gets value(key(h), r), the key found once per pattern. Long vectors go
// past the caches in whole lines (two patterns of each category at a time),
// when every category's vector starts at the same place in a line.
template <int NC, class Key, class Value>
void WriteCategories(double* const* parents, int nc, long n0, long n1, Key key, Value value) {
  const int n = NC > 0 ? NC : nc;
  double* o[8];  // local copies, so that the stores do not reload them
  for (int r = 0; r < n; r++) o[r] = parents[r];
  auto store = [&](long h) {
    const auto k = key(h);
    for (int r = 0; r < n; r++) _mm256_storeu_pd(o[r] + 4 * h, value(k, r));
  };
  long h = n0;
  bool nt = n1 - n0 >= simd::STREAM_PATTERNS;
  const auto line = [&](int r) { return reinterpret_cast<std::uintptr_t>(o[r] + 4 * n0) % 64; };
  for (int r = 0; nt && r < n; r++) nt = line(r) == line(0) && line(r) % 32 == 0;
  if (nt) {
    if (line(0) != 0) store(h++);
    for (; h + 2 <= n1; h += 2) {
      const auto k0 = key(h), k1 = key(h + 1);
      for (int r = 0; r < n; r++) {
        _mm256_stream_pd(o[r] + 4 * h, value(k0, r));
        _mm256_stream_pd(o[r] + 4 * h + 4, value(k1, r));
      }
    }
  }
  for (; h < n1; h++) store(h);
  if (nt) _mm_sfence();
}

// NC categories of a node with two tip sons: the rows of each pattern are
// found once, then every category multiplies its two table rows (the
// product the single-category update forms, to the last bit).
template <int NC>
void TipPairs(double* const* parents, const simd::TipTable* ta, const simd::TipTable* tb, int nc,
              long n0, long n1) {
  const simd::TipTable a = ta[0], b = tb[0];
  WriteCategories<NC>(
      parents, nc, n0, n1,
      [&](long h) {
        return std::pair{a.Row(h), b.Row(h)};
      },
      [&](std::pair<int, int> k, int r) {
        return _mm256_mul_pd(_mm256_load_pd(ta[r].col[k.first]),
                             _mm256_load_pd(tb[r].col[k.second]));
      });
}

// With state codes on both sides (rows 0..4 each), the 25 products of a
// row of each are tabled first, per category: one load per pattern and
// category.
template <int NC>
void StatePairs(double* const* parents, const simd::TipTable* ta, const simd::TipTable* tb, int nc,
                long n0, long n1) {
  const int n = NC > 0 ? NC : nc;
  alignas(64) double pair[8][25][4];
  for (int r = 0; r < n; r++) simd::PairTable(ta[r], tb[r], pair[r]);
  const unsigned char *za = ta[0].z, *zb = tb[0].z;
  WriteCategories<NC>(
      parents, nc, n0, n1,
      [&](long h) {
        const unsigned x = za[h], y = zb[h];
        return (x < 4 ? x : 4) * 5 + (y < 4 ? y : 4);
      },
      [&](unsigned k, int r) { return _mm256_load_pd(pair[r][k]); });
}

}  // namespace

void TipPairsAvx2(double* const* parents, const SonInput* sons, int ncat, int n0, int n1) {
  constexpr int MAXC = 8;  // tables on the stack for up to 8 categories at a time
  simd::TipTable ta[MAXC], tb[MAXC];
  const bool states = !sons[0].masks && !sons[1].masks;
  for (int c0 = 0; c0 < ncat; c0 += MAXC) {
    const int nc = ncat - c0 < MAXC ? ncat - c0 : MAXC;
    for (int r = 0; r < nc; r++) {
      ta[r].Set(sons[ptrdiff_t{2} * (c0 + r)]);
      tb[r].Set(sons[2 * (c0 + r) + 1]);
    }
    if (states && nc == 4)
      StatePairs<4>(parents + c0, ta, tb, nc, n0, n1);
    else if (states)
      StatePairs<0>(parents + c0, ta, tb, nc, n0, n1);
    else if (nc == 4)
      TipPairs<4>(parents + c0, ta, tb, nc, n0, n1);
    else
      TipPairs<0>(parents + c0, ta, tb, nc, n0, n1);
  }
}

namespace {

// Entry j of four patterns' vectors (x0..x3, one pattern each) in one
// register per j.
inline void Transpose(__m256d x0, __m256d x1, __m256d x2, __m256d x3, __m256d* t) {
  const __m256d a = _mm256_unpacklo_pd(x0, x1), b = _mm256_unpackhi_pd(x0, x1);
  const __m256d c = _mm256_unpacklo_pd(x2, x3), d = _mm256_unpackhi_pd(x2, x3);
  t[0] = _mm256_permute2f128_pd(a, c, 0x20);
  t[1] = _mm256_permute2f128_pd(b, d, 0x20);
  t[2] = _mm256_permute2f128_pd(a, c, 0x31);
  t[3] = _mm256_permute2f128_pd(b, d, 0x31);
}

inline void Load4(const double* v, long h, __m256d* t) {
  Transpose(_mm256_loadu_pd(v + 4 * h), _mm256_loadu_pd(v + 4 * h + 4),
            _mm256_loadu_pd(v + 4 * h + 8), _mm256_loadu_pd(v + 4 * h + 12), t);
}

}  // namespace

// Four patterns at a time, one per lane, each lane doing the operations of
// the portable loop in its order; the last patterns by the portable loop.
void BranchSumsAvx2(const double* M, int nmat, const double* pi, const double* root,
                    const double* a, double* out, int n0, int n1) {
  const long n = n1 - n0;
  long h = n0;
  for (; h + 4 <= n1; h += 4) {
    __m256d x[4], w[4];
    Load4(a, h, x);
    Load4(root, h, w);
    for (int i = 0; i < 4; i++) w[i] = _mm256_mul_pd(_mm256_set1_pd(pi[i]), w[i]);
    for (int m = 0; m < nmat; m++) {
      const double* p = M + ptrdiff_t{16} * m;
      __m256d f = _mm256_setzero_pd();
      for (int i = 0; i < 4; i++) {
        const double* q = p + ptrdiff_t{4} * i;
        __m256d s = _mm256_mul_pd(_mm256_set1_pd(q[0]), x[0]);
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(q[1]), x[1]));
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(q[2]), x[2]));
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(q[3]), x[3]));
        f = _mm256_add_pd(f, _mm256_mul_pd(w[i], s));
      }
      _mm256_storeu_pd(out + m * n + (h - n0), f);
    }
  }
  if (h < n1) {
    double rest[3 * 4];
    BranchSums(M, nmat, pi, root, a, rest, static_cast<int>(h), n1);
    const long k = n1 - h;
    for (int m = 0; m < nmat; m++)
      for (long j = 0; j < k; j++) out[m * n + (h - n0) + j] = rest[m * k + j];
  }
}

}  // namespace kernel

#endif
