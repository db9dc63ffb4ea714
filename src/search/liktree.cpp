#include "search/liktree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/kernel/dispatch.h"
#include "likelihood/lfun.h"
#include "likelihood/models.h"
#include "tree/conversions.h"
#include "tree/parsimony.h"
#include "tree/tree.h"
#include "util/error.h"

namespace {

// A vector whose largest entry falls below 2^-256 is multiplied by 2^256 and
// the pattern's count raised by one: exact in binary, and far from the
// smallest normal double even after the product of two such vectors.
const double SCALE_LIMIT = std::ldexp(1.0, -256);
const double SCALE_UP = std::ldexp(1.0, 256);
const double LN_SCALE = -256 * std::log(2.0);

// Cost of one pattern of a vector update in kernel updates (ForPatternBlocks).
constexpr double WORK_COMBINE = 2.0;

// The factor a Newton step on a branch length may move it by.
constexpr double STEP_FACTOR = 4;
// The second start of a branch length that ended at its lower bound.
constexpr double SECOND_START = 0.05;

// The per-pattern loops of the vector updates and branch sums, written so
// that the compiler can take the four states (or the four roots) as one
// vector: a product P y is summed over j in the order of the plain loop,
// column by column, so the results are the same bit for bit whichever
// instruction set runs them. Each loop exists as the plain build and as an
// AVX2 build chosen at run time (no fused multiply-add: the same roundings).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__SSE2_MATH__)
#define LIKTREE_AVX2 1
const bool hasAvx2 = __builtin_cpu_supports("avx2");
#else
#define LIKTREE_AVX2 0
const bool hasAvx2 = false;
#endif
// The AVX2 build is taken where the fit's kernels are not the portable ones
// (TAVORN_KERNELS=portable runs the plain loops here too).
bool UseAvx2() { return hasAvx2 && &kernel::Kernels() != &kernel::PortableKernels(); }

// Four doubles as one value (the four states or roots): each operation on
// it is the operation on each entry, rounded alike, so that the compiler
// may use one vector instruction for it.
// The helpers that take or return one are always inlined: no call passes it
// (the compiler's note on the calling convention of such values, given at
// the end of the file, is off for it).
// The x87 build keeps to plain scalar arithmetic.
#if LIKTREE_AVX2
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double V4 __attribute__((vector_size(32)));
[[gnu::always_inline]] inline V4 Max(V4 a, V4 b) { return a < b ? b : a; }
#else
struct V4 {
  double e[4];
  double operator[](int i) const { return e[i]; }
};
inline V4 operator*(V4 a, V4 b) {
  return {{a.e[0] * b.e[0], a.e[1] * b.e[1], a.e[2] * b.e[2], a.e[3] * b.e[3]}};
}
inline V4 operator+(V4 a, V4 b) {
  return {{a.e[0] + b.e[0], a.e[1] + b.e[1], a.e[2] + b.e[2], a.e[3] + b.e[3]}};
}
inline V4 operator*(V4 a, double b) { return {{a.e[0] * b, a.e[1] * b, a.e[2] * b, a.e[3] * b}}; }
inline V4 operator*(double b, V4 a) { return {{b * a.e[0], b * a.e[1], b * a.e[2], b * a.e[3]}}; }
inline V4 Max(V4 a, V4 b) {
  return {{std::max(a.e[0], b.e[0]), std::max(a.e[1], b.e[1]), std::max(a.e[2], b.e[2]),
           std::max(a.e[3], b.e[3])}};
}
#endif
[[gnu::always_inline]] inline V4 Load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void Store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// sum over j of P[i][j] y[j] for the four i, with PT the transpose of P.
[[gnu::always_inline]] inline V4 MulP(const double* PT, const double* y) {
  return Load(PT) * y[0] + Load(PT + 4) * y[1] + Load(PT + 8) * y[2] + Load(PT + 12) * y[3];
}

// One side of a vector update: a tip (its table row per set and category)
// or a vector (moved along its branch by the transposed matrices PT).
struct SonArgs {
  const double* v;
  const unsigned char* mask;
  const int* sc;
  const double* PT;   // ncat transposed matrices
  const double* tab;  // ncat x 16 x 4 (tips)
};

template <bool Tip>
[[gnu::always_inline]] inline V4 Son(const SonArgs& s, int nc, int h, int c) {
  if constexpr (Tip)
    return Load(&s.tab[64 * c + 4 * s.mask[h]]);
  else
    return MulP(s.PT + 16 * static_cast<ptrdiff_t>(c), s.v + (static_cast<size_t>(h) * nc + c) * 4);
}

struct CombineArgs {
  double* out;
  int* osc;
  SonArgs s1, s2;
  int nc;
};

template <bool Tip1, bool Tip2>
[[gnu::always_inline]] inline void CombineBody(const CombineArgs& g, int h0, int h1) {
  const int nc = g.nc;
  for (int h = h0; h < h1; h++) {
    double* o = g.out + static_cast<size_t>(h) * nc * 4;
    V4 m4{};
    for (int c = 0; c < nc; c++) {
      const V4 v = Son<Tip1>(g.s1, nc, h, c) * Son<Tip2>(g.s2, nc, h, c);
      Store(o + 4 * static_cast<ptrdiff_t>(c), v);
      m4 = Max(m4, v);
    }
    double mx = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
    int sc = (g.s1.sc ? g.s1.sc[h] : 0) + (g.s2.sc ? g.s2.sc[h] : 0);
    while (mx < SCALE_LIMIT && mx > 0) {
      for (int i = 0; i < 4 * nc; i++) o[i] *= SCALE_UP;
      mx *= SCALE_UP;
      sc++;
    }
    g.osc[h] = sc;
  }
}

struct InsertArgs {
  SonArgs c, d;
  const double* z;
  const int* zsc;
  const double* pi;
  const double* freq;
  double* fh;
  int nc;
};

template <bool TipC, bool TipD>
[[gnu::always_inline]] inline void InsertBody(const InsertArgs& g, int h0, int h1) {
  const int nc = g.nc;
  const V4 pi = Load(g.pi);
  for (int h = h0; h < h1; h++) {
    double f = 0;
    for (int k = 0; k < nc; k++) {
      const V4 t = pi * Son<TipC>(g.c, nc, h, k) * Son<TipD>(g.d, nc, h, k) *
                   Load(&g.z[(static_cast<size_t>(h) * nc + k) * 4]);
      f += g.freq[k] * (((t[0] + t[1]) + t[2]) + t[3]);
    }
    const int sc = (g.c.sc ? g.c.sc[h] : 0) + (g.d.sc ? g.d.sc[h] : 0) + g.zsc[h];
    g.fh[h] = std::log(std::max(f, 1e-300)) + sc * LN_SCALE;
  }
}

struct CoefArgs {
  const double* xa;
  const unsigned char* ma;
  const int* sa;
  const double* xb;
  const unsigned char* mb;
  const int* sb;
  const double* pmT;  // [i][j][k]: pi_i Cijk[ij][k], roots innermost (4, zero beyond nroots)
  double* coef;
  double* fh;
  int nc;
};

template <bool TipA, bool TipB>
[[gnu::always_inline]] inline void CoefBody(const CoefArgs& g, int h0, int h1) {
  const int nc = g.nc;
  for (int h = h0; h < h1; h++) {
    for (int c = 0; c < nc; c++) {
      double x[4], y[4];
      const size_t o = (static_cast<size_t>(h) * nc + c) * 4;
      for (int i = 0; i < 4; i++) {
        if constexpr (TipA)
          x[i] = (g.ma[h] >> i) & 1;
        else
          x[i] = g.xa[o + i];
        if constexpr (TipB)
          y[i] = (g.mb[h] >> i) & 1;
        else
          y[i] = g.xb[o + i];
      }
      // A_k = sum over i of x_i (sum over j of pm[k][i][j] y_j), all k at once.
      const V4 A = x[0] * MulP(g.pmT, y) + x[1] * MulP(g.pmT + 16, y) + x[2] * MulP(g.pmT + 32, y) +
                   x[3] * MulP(g.pmT + 48, y);
      Store(&g.coef[o], A);
    }
    g.fh[h] = ((g.sa ? g.sa[h] : 0) + (g.sb ? g.sb[h] : 0)) * LN_SCALE;
  }
}

// The four tip and vector combinations of a body, for one instruction set.
// Body names a template, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LIKTREE_VARIANTS(Name, Body, Args)                                        \
  template <bool T1, bool T2>                                                     \
  void Name##Plain(const Args& g, int h0, int h1) {                               \
    Body<T1, T2>(g, h0, h1);                                                      \
  }                                                                               \
  LIKTREE_AVX2_VARIANT(Name, Body, Args)                                          \
  void Name(const Args& g, bool tip1, bool tip2, int h0, int h1) {                \
    if (LIKTREE_AVX2 && UseAvx2()) {                                              \
      if (tip1)                                                                   \
        (tip2 ? Name##Avx2<true, true> : Name##Avx2<true, false>)(g, h0, h1);     \
      else                                                                        \
        (tip2 ? Name##Avx2<false, true> : Name##Avx2<false, false>)(g, h0, h1);   \
    } else {                                                                      \
      if (tip1)                                                                   \
        (tip2 ? Name##Plain<true, true> : Name##Plain<true, false>)(g, h0, h1);   \
      else                                                                        \
        (tip2 ? Name##Plain<false, true> : Name##Plain<false, false>)(g, h0, h1); \
    }                                                                             \
  }
#if LIKTREE_AVX2
#define LIKTREE_AVX2_VARIANT(Name, Body, Args)                             \
  template <bool T1, bool T2>                                              \
  [[gnu::target("avx2")]] void Name##Avx2(const Args& g, int h0, int h1) { \
    Body<T1, T2>(g, h0, h1);                                               \
  }
#else
#define LIKTREE_AVX2_VARIANT(Name, Body, Args)     \
  template <bool T1, bool T2>                      \
  void Name##Avx2(const Args& g, int h0, int h1) { \
    Body<T1, T2>(g, h0, h1);                       \
  }
#endif
// NOLINTEND(bugprone-macro-parentheses)
LIKTREE_VARIANTS(CombineRange, CombineBody, CombineArgs)
LIKTREE_VARIANTS(InsertRange, InsertBody, InsertArgs)
LIKTREE_VARIANTS(CoefRange, CoefBody, CoefArgs)

// The sums of a branch's likelihood over its coefficients, for n <=
// SUM_BLOCK patterns from h0 at once (each pattern's sum in the order of
// the plain loop, over categories and then roots): f, and with derivatives
// r1 = f'/f and q = f''/f - r1^2.
constexpr int SUM_BLOCK = 16;
struct SumArgs {
  const double* coef;
  const double *e, *de, *dde;  // ncat x 4
  int nc, nr;
};

template <bool Derivs>
[[gnu::always_inline]] inline void SumBody(const SumArgs& g, int h0, int n, double* f, double* r1,
                                           double* q) {
  const size_t stride = static_cast<size_t>(g.nc) * 4;
  const double* A = g.coef + static_cast<size_t>(h0) * stride;
  double f1[SUM_BLOCK], f2[SUM_BLOCK];
  for (int p = 0; p < n; p++) f[p] = f1[p] = f2[p] = 0;
  for (int c = 0; c < g.nc; c++)
    for (int k = 0; k < g.nr; k++) {
      const double* a = A + 4 * static_cast<ptrdiff_t>(c) + k;
      const double ek = g.e[4 * c + k], dk = g.de[4 * c + k], ddk = g.dde[4 * c + k];
      for (int p = 0; p < n; p++) {
        const double x = a[static_cast<size_t>(p) * stride];
        f[p] += x * ek;
        if constexpr (Derivs) {
          f1[p] += x * dk;
          f2[p] += x * ddk;
        }
      }
    }
  for (int p = 0; p < n; p++) f[p] = f[p] < 1e-300 ? 1e-300 : f[p];
  if constexpr (Derivs)
    for (int p = 0; p < n; p++) {
      r1[p] = f1[p] / f[p];
      q[p] = f2[p] / f[p] - r1[p] * r1[p];
    }
}

template <bool Derivs>
void SumPlain(const SumArgs& g, int h0, int n, double* f, double* r1, double* q) {
  SumBody<Derivs>(g, h0, n, f, r1, q);
}
#if LIKTREE_AVX2
template <bool Derivs>
[[gnu::target("avx2")]] void SumAvx2(const SumArgs& g, int h0, int n, double* f, double* r1,
                                     double* q) {
  SumBody<Derivs>(g, h0, n, f, r1, q);
}
#else
template <bool Derivs>
void SumAvx2(const SumArgs& g, int h0, int n, double* f, double* r1, double* q) {
  SumBody<Derivs>(g, h0, n, f, r1, q);
}
#endif

// The ncat transposed matrices of P (16 doubles each).
void Transpose(const double* P, double* PT, int nc) {
  for (int c = 0; c < nc; c++)
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) PT[16 * c + 4 * j + i] = P[16 * c + 4 * i + j];
}

}  // namespace

HeldModel CurrentHeldModel() {
  HeldModel m;
  m.ncat = lnLFunction == lfun ? 1 : com.ncatG;
  const double r = com.rgene[0] > 0 ? com.rgene[0] : 1;
  for (int c = 0; c < m.ncat; c++) {
    m.rate[c] = (m.ncat == 1 ? 1 : ratecat.catRate[c]) * r;
    m.freq[c] = m.ncat == 1 ? 1 : ratecat.catFreq[c];
  }
  for (int i = 0; i < 4; i++) m.pi[i] = com.pi[i];
  m.nroots = nRoots;
  for (int k = 0; k < 4; k++) m.root[k] = Root[k];
  for (int i = 0; i < 16 * nRoots; i++) m.cijk[i] = Cijk[i];
  return m;
}

void LikTree::Init(const HeldModel& m) {
  ns = com.ns;
  npatt = com.npatt;
  const int nnode = 2 * ns - 2;
  nb.assign(3 * static_cast<size_t>(nnode), -1);
  len.assign(3 * static_cast<size_t>(nnode), 0.1);
  tipmask.resize(static_cast<size_t>(ns) * npatt);
  for (int j = 0; j < ns; j++)
    for (int h = 0; h < npatt; h++)
      tipmask[static_cast<size_t>(j) * npatt + h] =
          static_cast<unsigned char>(ParsimonyTipSet(j, h) & 15);
  SetModel(m);
}

void LikTree::SetModel(const HeldModel& m) {
  model = m;
  ncat = m.ncat;
  width = static_cast<size_t>(npatt) * ncat * 4;
  const size_t nvec = 3 * static_cast<size_t>(std::max(ns - 2, 1));
  part.assign(nvec * width, 0.0);
  scale.assign(nvec * npatt, 0);
  valid.assign(nvec, 0);
  coef.assign(static_cast<size_t>(npatt) * ncat * 4 + 1, 0.0);
  fh.assign(static_cast<size_t>(npatt), 0.0);
  scratch.assign(
      3, Vec{std::vector<double>(width, 0.0), std::vector<int>(static_cast<size_t>(npatt), 0)});
}

int LikTree::Slot(int u, int v) const {
  for (int k = 0; k < 3; k++)
    if (nb[3 * static_cast<size_t>(u) + k] == v) return k;
  return -1;
}

void LikTree::Invalidate(int x, int from) {
  if (x < ns) return;
  for (int k = 0; k < 3; k++) {
    const int y = nb[3 * static_cast<size_t>(x) + k];
    if (y == from || y < 0) continue;
    const size_t idx = static_cast<size_t>(x - ns) * 3 + k;
    if (!valid[idx]) continue;  // then nothing that depends on it is valid
    valid[idx] = 0;
    Invalidate(y, x);
  }
}

void LikTree::Touch(int u, int v) {
  Invalidate(u, v);
  Invalidate(v, u);
}

void LikTree::TouchAll() { std::fill(valid.begin(), valid.end(), 0); }

void LikTree::SetLength(int u, int v, double t) {
  len[3 * static_cast<size_t>(u) + Slot(u, v)] = t;
  len[3 * static_cast<size_t>(v) + Slot(v, u)] = t;
  Touch(u, v);
}

void LikTree::Relink(int u, int from, int to, double t) {
  const int k = Slot(u, from);
  if (k < 0) FatalError("strong search: a branch that is not in the tree");
  nb[3 * static_cast<size_t>(u) + k] = to;
  len[3 * static_cast<size_t>(u) + k] = t;
}

void LikTree::Insert(int p, int s, int c, int d, const double* t) {
  Touch(c, d);
  Relink(c, d, p, t[0]);
  Relink(d, c, p, t[1]);
  const size_t b = 3 * static_cast<size_t>(p);
  nb[b] = c;
  len[b] = t[0];
  nb[b + 1] = d;
  len[b + 1] = t[1];
  nb[b + 2] = s;
  len[b + 2] = t[2];
  int k = Slot(s, p);
  if (k < 0) k = Slot(s, -1);
  nb[3 * static_cast<size_t>(s) + k] = p;
  len[3 * static_cast<size_t>(s) + k] = t[2];
  for (int j = 0; j < 3; j++) valid[static_cast<size_t>(p - ns) * 3 + j] = 0;
  Invalidate(s, p);
}

void LikTree::TipTables(const double* P, double* tab) const {
  // A tip's contribution is the sum of the columns of P in its set: one
  // table row per set.
  for (int c = 0; c < ncat; c++)
    for (int m = 0; m < 16; m++)
      for (int i = 0; i < 4; i++) {
        double v = 0;
        for (int j = 0; j < 4; j++)
          if (m & (1 << j)) v += P[16 * c + 4 * i + j];
        tab[64 * c + 4 * m + i] = v;
      }
}

void LikTree::PMatrices(double t, double* P) const {
  const int nr = model.nroots;
  for (int c = 0; c < ncat; c++) {
    double e[4];
    for (int k = 0; k < nr; k++) e[k] = std::exp(model.root[k] * model.rate[c] * t);
    double* Pc = P + 16 * static_cast<ptrdiff_t>(c);
    for (int ij = 0; ij < 16; ij++) {
      double s = 0;
      for (int k = 0; k < nr; k++) s += model.cijk[ij * nr + k] * e[k];
      Pc[ij] = s < 0 ? 0 : s;
    }
  }
}

LikTree::Side LikTree::Get(int u, int v) {
  if (u < ns) return {nullptr, nullptr, &tipmask[static_cast<size_t>(u) * npatt]};
  const int k = Slot(u, v);
  const size_t idx = static_cast<size_t>(u - ns) * 3 + k;
  if (!valid[idx]) Compute(u, k);
  return {&part[idx * width], &scale[idx * npatt], nullptr};
}

void LikTree::Compute(int u, int k) {
  const size_t b = 3 * static_cast<size_t>(u);
  const int c1 = nb[b + (k + 1) % 3], c2 = nb[b + (k + 2) % 3];
  const Side s1 = Get(c1, u), s2 = Get(c2, u);
  const size_t idx = static_cast<size_t>(u - ns) * 3 + k;
  CombineInto(&part[idx * width], &scale[idx * npatt], s1, len[b + (k + 1) % 3], s2,
              len[b + (k + 2) % 3]);
  valid[idx] = 1;
}

void LikTree::CombineInto(double* out, int* osc, const Side& s1, double t1, const Side& s2,
                          double t2) {
  const int nc = ncat;
  double P1[16 * NCATG], P2[16 * NCATG], PT1[16 * NCATG], PT2[16 * NCATG], tab1[64 * NCATG],
      tab2[64 * NCATG];
  PMatrices(t1, P1);
  PMatrices(t2, P2);
  if (s1.mask)
    TipTables(P1, tab1);
  else
    Transpose(P1, PT1, nc);
  if (s2.mask)
    TipTables(P2, tab2);
  else
    Transpose(P2, PT2, nc);
  const CombineArgs g{
      out, osc, {s1.v, s1.mask, s1.sc, PT1, tab1}, {s2.v, s2.mask, s2.sc, PT2, tab2}, nc};
  ForPatternBlocks(0, npatt, WORK_COMBINE * nc, [&](int h0, int h1) {
    CombineRange(g, s1.mask != nullptr, s2.mask != nullptr, h0, h1);
  });
}

LikTree::Vec& LikTree::Scratch(int i) { return scratch[static_cast<size_t>(i)]; }

void LikTree::Combine(Vec& out, const Side& s1, double t1, const Side& s2, double t2) {
  CombineInto(out.v.data(), out.sc.data(), s1, t1, s2, t2);
}

void LikTree::Propagate(Vec& out, const Side& s, double t) {
  const int nc = ncat;
  double P[16 * NCATG];
  PMatrices(t, P);
  ForPatternBlocks(0, npatt, WORK_COMBINE * nc, [&](int h0, int h1) {
    for (int h = h0; h < h1; h++)
      for (int c = 0; c < nc; c++) {
        const double* Pc = &P[16 * static_cast<size_t>(c)];
        double* o = &out.v[(static_cast<size_t>(h) * nc + c) * 4];
        for (int i = 0; i < 4; i++) {
          double v = 0;
          for (int j = 0; j < 4; j++) {
            const double y =
                s.mask ? ((s.mask[h] >> j) & 1) : s.v[(static_cast<size_t>(h) * nc + c) * 4 + j];
            v += Pc[4 * i + j] * y;
          }
          o[i] = v;
        }
      }
    for (int h = h0; h < h1; h++) out.sc[static_cast<size_t>(h)] = s.sc ? s.sc[h] : 0;
  });
}

double LikTree::InsertionLnL(const Side& c, const Side& d, double t, const Vec& z) {
  candidates++;
  const int nc = ncat;
  double P[16 * NCATG], PT[16 * NCATG], tab[64 * NCATG];
  PMatrices(t / 2, P);
  TipTables(P, tab);
  Transpose(P, PT, nc);
  const InsertArgs g{{c.v, c.mask, c.sc, PT, tab},
                     {d.v, d.mask, d.sc, PT, tab},
                     z.v.data(),
                     z.sc.data(),
                     model.pi,
                     model.freq,
                     fh.data(),
                     nc};
  ForPatternBlocks(0, npatt, WORK_COMBINE * nc, [&](int h0, int h1) {
    InsertRange(g, c.mask != nullptr, d.mask != nullptr, h0, h1);
  });
  double lnL = 0;
  for (int h = 0; h < npatt; h++)
    lnL += com.fpatt[static_cast<size_t>(h)] * fh[static_cast<size_t>(h)];
  return lnL;
}

void LikTree::Coefficients(const Side& a, const Side& b) {
  const int nc = ncat, nr = model.nroots;
  // pmT[i][j][k] = pi_i Cijk[ij][k]: A_k = sum over i, j of x_i pm[k][i][j] y_j.
  double pmT[64] = {};
  for (int k = 0; k < nr; k++)
    for (int ij = 0; ij < 16; ij++) pmT[4 * ij + k] = model.pi[ij / 4] * model.cijk[ij * nr + k];
  const CoefArgs g{a.v, a.mask, a.sc, b.v, b.mask, b.sc, pmT, coef.data(), fh.data(), nc};
  ForPatternBlocks(0, npatt, WORK_COMBINE * nc, [&](int h0, int h1) {
    CoefRange(g, a.mask != nullptr, b.mask != nullptr, h0, h1);
  });
}

double LikTree::FromCoefficients(double t, double* d1, double* d2) {
  const int nc = ncat, nr = model.nroots;
  double e[NCATG][4], de[NCATG][4], dde[NCATG][4];
  for (int c = 0; c < nc; c++)
    for (int k = 0; k < nr; k++) {
      const double lr = model.root[k] * model.rate[c];
      const double v = std::exp(lr * t) * model.freq[c];
      e[c][k] = v;
      de[c][k] = lr * v;
      dde[c][k] = lr * lr * v;
    }
  // With derivatives asked for, the lnL itself is left out (no logarithms).
  const bool derivs = d1 != nullptr;
  const SumArgs sa{coef.data(), e[0], de[0], dde[0], nc, nr};
  auto sums = derivs ? (UseAvx2() ? SumAvx2<true> : SumPlain<true>)
                     : (UseAvx2() ? SumAvx2<false> : SumPlain<false>);
  double lnL = 0, g = 0, hh = 0;
  for (int h0 = 0; h0 < npatt; h0 += SUM_BLOCK) {
    const int n = std::min(SUM_BLOCK, npatt - h0);
    double f[SUM_BLOCK], r1[SUM_BLOCK], q[SUM_BLOCK];
    sums(sa, h0, n, f, r1, q);
    for (int p = 0; p < n; p++) {
      const size_t h = static_cast<size_t>(h0) + p;
      const double w = com.fpatt[h];
      if (derivs) {
        g += w * r1[p];
        hh += w * q[p];
      } else {
        lnL += w * (std::log(f[p]) + fh[h]);
      }
    }
  }
  if (derivs) {
    *d1 = g;
    *d2 = hh;
  }
  return lnL;
}

double LikTree::SidesLnL(const Side& a, const Side& b, double t) {
  Coefficients(a, b);
  return FromCoefficients(t, nullptr, nullptr);
}

double LikTree::OptimiseSides(const Side& a, const Side& b, double* t, int maxIter) {
  candidates++;
  Coefficients(a, b);
  const double x0 = std::clamp(*t, MIN_LENGTH, MAX_LENGTH);
  double x = x0, d1 = 0, d2 = 0;
  // Newton steps on the derivatives alone; the lnL is taken at the end, and
  // the start is kept when the steps did not raise it.
  for (int it = 0; it < maxIter; it++) {
    FromCoefficients(x, &d1, &d2);
    // A step stays within a factor of the length: from a short start the
    // curvature can be small enough to throw a plain Newton step onto the
    // flat of saturated lengths, where no later step returns.
    double xn;
    if (d2 < 0)
      xn = std::clamp(x - d1 / d2, x / STEP_FACTOR, x * STEP_FACTOR);
    else
      xn = d1 > 0 ? 2 * x : x / 2;  // not concave here: move along the slope
    xn = std::clamp(xn, MIN_LENGTH, MAX_LENGTH);
    const double moved = std::fabs(xn - x);
    x = xn;
    if (moved < 1e-7 * (x + 1e-3)) break;
  }
  const double l = FromCoefficients(x, nullptr, nullptr);
  if (x != x0) {
    const double l0 = FromCoefficients(x0, nullptr, nullptr);
    if (l0 > l) {
      *t = x0;
      return l0;
    }
  }
  *t = x;
  return l;
}

double LikTree::EdgeLnL(int u, int v) { return SidesLnL(Get(u, v), Get(v, u), Length(u, v)); }

double LikTree::LnL() {
  const int v = ns, u = nb[3 * static_cast<size_t>(v)];
  return EdgeLnL(u, v);
}

double LikTree::OptimiseEdge(int u, int v) {
  const Side a = Get(u, v), b = Get(v, u);
  double t = Length(u, v);
  double l = OptimiseSides(a, b, &t);
  // A length that ends at its lower bound may sit on a second maximum at
  // zero, which holds while the other branches are far from theirs: a
  // second start from a moderate length finds the other one when it is
  // higher.
  if (t <= 100 * MIN_LENGTH) {
    double t2 = SECOND_START;
    const double l2 = OptimiseSides(a, b, &t2);
    if (l2 > l) {
      l = l2;
      t = t2;
    }
  }
  SetLength(u, v, t);
  return l;
}

double LikTree::OptimiseAll(int npass) {
  double l = 0;
  std::vector<int> stack;
  for (int pass = 0; pass < npass; pass++) {
    // Preorder from node ns: each branch's vector on the root side is one
    // step from the last one computed.
    stack.assign({ns, -1});
    while (!stack.empty()) {
      const int from = stack.back();
      stack.pop_back();
      const int u = stack.back();
      stack.pop_back();
      for (int k = 2; k >= 0; k--) {
        const int v = nb[3 * static_cast<size_t>(u) + k];
        if (v < 0 || v == from) continue;
        l = OptimiseEdge(u, v);
        if (v >= ns) {
          stack.push_back(v);
          stack.push_back(u);
        }
      }
    }
  }
  return l;
}

void LikTree::SetFromCurrentTree() {
  // The branches as pairs, with a root of two sons spliced out.
  const int nn = tree.nnode;
  std::vector<std::vector<std::pair<int, double>>> adj(static_cast<size_t>(nn));
  for (int i = 0; i < nn; i++) {
    if (i == tree.root) continue;
    const int f = nodes[i].father;
    adj[static_cast<size_t>(i)].push_back({f, nodes[i].branch});
    adj[static_cast<size_t>(f)].push_back({i, nodes[i].branch});
  }
  const int r = tree.root;
  if (adj[static_cast<size_t>(r)].size() == 2) {
    auto [x, tx] = adj[static_cast<size_t>(r)][0];
    auto [y, ty] = adj[static_cast<size_t>(r)][1];
    for (auto& e : adj[static_cast<size_t>(x)])
      if (e.first == r) e = {y, tx + ty};
    for (auto& e : adj[static_cast<size_t>(y)])
      if (e.first == r) e = {x, tx + ty};
    adj[static_cast<size_t>(r)].clear();
  }
  // Interior nodes renumbered ns.. in increasing order.
  std::vector<int> id(static_cast<size_t>(nn), -1);
  int next = ns;
  for (int i = 0; i < nn; i++) {
    const size_t d = adj[static_cast<size_t>(i)].size();
    if (i < ns) {
      if (d != 1) FatalError("strong search: the start tree must be bifurcating");
      id[static_cast<size_t>(i)] = i;
    } else if (d == 3) {
      id[static_cast<size_t>(i)] = next++;
    } else if (d != 0) {
      FatalError("strong search: the start tree must be bifurcating");
    }
  }
  if (next != 2 * ns - 2) FatalError("strong search: the start tree must be bifurcating");
  std::fill(nb.begin(), nb.end(), -1);
  for (int i = 0; i < nn; i++) {
    const int u = id[static_cast<size_t>(i)];
    if (u < 0) continue;
    int k = 0;
    for (auto [w, t] : adj[static_cast<size_t>(i)]) {
      nb[3 * static_cast<size_t>(u) + k] = id[static_cast<size_t>(w)];
      len[3 * static_cast<size_t>(u) + k] = std::clamp(t, MIN_LENGTH, MAX_LENGTH);
      k++;
    }
  }
  TouchAll();
}

void LikTree::ToCurrentTree() const {
  const int nn = 2 * ns - 2;
  for (int i = 0; i <= nn && i < NodeCapacity(); i++) nodes[i] = Node();
  // Preorder from node ns, sons in the order of the neighbours.
  int nbr = 0;
  std::vector<int> stack{ns, -1};
  std::vector<double> blen(static_cast<size_t>(nn), 0);
  while (!stack.empty()) {
    const int from = stack.back();
    stack.pop_back();
    const int u = stack.back();
    stack.pop_back();
    std::vector<int> sons;
    for (int k = 0; k < 3; k++) {
      const int v = nb[3 * static_cast<size_t>(u) + k];
      if (v < 0 || v == from) continue;
      tree.branches[nbr][0] = u;
      tree.branches[nbr][1] = v;
      nbr++;
      blen[static_cast<size_t>(v)] = len[3 * static_cast<size_t>(u) + k];
      sons.push_back(v);
    }
    for (auto it = sons.rbegin(); it != sons.rend(); ++it)
      if (*it >= ns) {
        stack.push_back(*it);
        stack.push_back(u);
      }
  }
  tree.nbranch = nbr;
  tree.root = ns;
  BranchesToNodes();
  std::fill(conPValid.begin(), conPValid.end(), 0);
  for (int i = 0; i < tree.nnode; i++)
    nodes[i].branch = i == ns ? -1 : blen[static_cast<size_t>(i)];
}
