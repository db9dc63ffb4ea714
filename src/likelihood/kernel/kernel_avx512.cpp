// Node update with AVX-512: two patterns (8 doubles) per 512-bit register;
// an odd last pattern goes to the AVX2 variant. Same order of operations as
// the portable loops and no fused multiply-add, so results are bit-identical.
// The x87 build has no SIMD variants. Everything below, the shared walk of
// dispatch.h included, is compiled for the instruction set, so that it
// inlines into one loop.
#ifdef __SSE2_MATH__
#pragma GCC target("avx512f")
// A product and a sum fused into one rounding would move the last bits.
#pragma GCC optimize("fp-contract=off")
// GCC 12's AVX-512 header fills "undefined" registers from themselves, which
// its own flow analysis reports as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "likelihood/kernel/dispatch.h"

namespace kernel {

namespace {

// Entry K of each of the two patterns spread over its 4 states.
template <int K>
inline __m512d Spread(__m512d c) {
  return _mm512_permutex_pd(c, K * 0x55);
}

struct Avx512 {
  using V = __m512d;
  static constexpr long W = 2;

  // An interior son: the columns of P, repeated for the two patterns.
  struct PartialSon {
    __m512d c0, c1, c2, c3;
    const double* v;
    explicit PartialSon(const SonInput& s) : v(s.partial) {
      const double* P = s.P;
      c0 = _mm512_broadcast_f64x4(_mm256_setr_pd(P[0], P[4], P[8], P[12]));
      c1 = _mm512_broadcast_f64x4(_mm256_setr_pd(P[1], P[5], P[9], P[13]));
      c2 = _mm512_broadcast_f64x4(_mm256_setr_pd(P[2], P[6], P[10], P[14]));
      c3 = _mm512_broadcast_f64x4(_mm256_setr_pd(P[3], P[7], P[11], P[15]));
    }
    __m512d At(long h) const {
      const __m512d c = _mm512_loadu_pd(v + 4 * h);
      __m512d s = _mm512_mul_pd(c0, Spread<0>(c));
      s = _mm512_add_pd(s, _mm512_mul_pd(c1, Spread<1>(c)));
      s = _mm512_add_pd(s, _mm512_mul_pd(c2, Spread<2>(c)));
      return _mm512_add_pd(s, _mm512_mul_pd(c3, Spread<3>(c)));
    }
  };

  // Tip sons: rows of a table of columns of P, 4 doubles each.
  template <class I>
  struct TableSon {
    const double* tab;
    I row;
    TableSon(const double* t, I r) : tab(t), row(r) {}
    __m512d At(long h) const {
      const __m256d lo = _mm256_load_pd(tab + 4 * row(h));
      return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), _mm256_load_pd(tab + 4 * row(h + 1)),
                                1);
    }
  };

  static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V Load(const double* p) { return _mm512_loadu_pd(p); }
  static void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
  // Its pairs of patterns need not start on 64 bytes: no streaming.
  static constexpr bool CAN_STREAM = false;
  static void Stream(double* p, V v) { Store(p, v); }
  static void Fence() {}
  static V Ones() { return _mm512_set1_pd(1.0); }

  // Scales the two patterns by compare and mask (see the AVX2 variant);
  // leaves their f in f[0] and f[1].
  static V Scale(V v, double* f) {
    __m512d m = _mm512_max_pd(v, _mm512_permutex_pd(v, 0xB1));
    m = _mm512_max_pd(m, _mm512_permutex_pd(m, 0x4E));
    m = _mm512_max_pd(m, _mm512_setzero_pd());
    const __mmask8 small = _mm512_cmp_pd_mask(m, _mm512_set1_pd(1e-300), _CMP_LT_OQ);
    f[0] = _mm512_cvtsd_f64(m);
    f[1] = _mm256_cvtsd_f64(_mm512_extractf64x4_pd(m, 1));
    return _mm512_mask_blend_pd(small, _mm512_div_pd(v, m), _mm512_set1_pd(1.0));
  }
};

}  // namespace

void UpdateAvx512(double* parent, const SonInput* sons, int nson, double* lnscale, int n0, int n1) {
  const int m = n1 - (n1 - n0) % 2;
  simd::Update<Avx512>(parent, sons, nson, lnscale, n0, m);
  if (m < n1) UpdateAvx2(parent, sons, nson, lnscale, m, n1);
}

}  // namespace kernel

#endif
