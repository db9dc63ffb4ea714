// Branch-length derivatives from outside vectors.
#include "likelihood/outside.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/conditional.h"
#include "likelihood/kernel/kernel.h"
#include "likelihood/lfun.h"
#include "likelihood/models.h"
#include "likelihood/parameters.h"
#include "likelihood/pmatrix.h"
#include "likelihood/sitemodel.h"
#include "numerics/minimiser.h"
#include "tree/tree.h"
#include "util/threads.h"

// The four-double vectors below never cross a function boundary (see
// INLINE), so the calling convention of a build without AVX does not matter
// to them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Patterns per block of the pass down the tree: a multiple of the kernels'
// widths, small enough that a block's outside vectors stay in the caches,
// large enough that a block's work dwarfs handing it to a thread.
constexpr int BLOCK = 256;

// Largest difference between the transition matrix of the conditional
// vectors and the one of the eigen system the derivatives come from; a
// larger one means the eigen system is not the model's (nothing covered
// should get there) and the branches keep their differences.
constexpr double MATRIX_AGREEMENT = 1e-9;

// Four doubles, one per state, in one register where the CPU has them.
// Every operation is the scalar one lane by lane (no fused multiply-adds),
// so that every instruction set gives the same bits. Held in registers
// only: memory is read and written through Load and Store.
typedef double V4 __attribute__((vector_size(32)));

// Everything that takes or returns one is inlined, also without
// optimisation: the AVX2 copy of the pass and the portable code pass such
// vectors in different registers.
#define INLINE __attribute__((always_inline)) inline
INLINE V4 Load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
INLINE void Store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
INLINE double Sum(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }
INLINE V4 Splat(double a) { return V4{a, a, a, a}; }

// One category's matrices of the branch above node s: P (as the
// conditional vectors use it) by columns and by rows, dP/dt in the branch
// length by columns.
struct BranchMatrices {
  V4 Pc[4], Pr[4], dPc[4];
};

// P L and dP L of a tip's branch for each of its codes: a state 0..3 with
// clean data, else a set of states (bit j: state j).
struct TipTable {
  V4 q[16], dq[16];
};

// The numbers one pass down the tree reads, for one gene.
struct Pass {
  int K = 1;                // rate categories
  double freq[NCATG] = {};  // their probabilities
  std::vector<BranchMatrices, kernel::AlignedAllocator<BranchMatrices>> mats;  // [c * nnode + s]
  // Per category and tip known by its states (clean data) or its sets of
  // states (tipMask): P L and dP L for every code, [c * ns + tip].
  std::vector<TipTable, kernel::AlignedAllocator<TipTable>> tips;
  std::vector<const unsigned char*> codes;  // per tip: its codes, or null
  std::vector<int> order;                   // interior nodes, parents first
  size_t block = 0;                         // doubles of one category block of conP1
  bool perCategory = false;                 // conP1 holds one block per category
};

// Which tips the pass reads by their codes, and their tables: the same
// sums as over the tip's vector of 0s and 1s (adding a product with 0 leaves
// the sum as it was).
void TipTables(Pass& pass) {
  const int ns = com.ns;
  const size_t vs = static_cast<size_t>(com.npatt) * 4;
  pass.codes.assign(static_cast<size_t>(ns), nullptr);
  for (int j = 0; j < ns; j++) {
    if (com.cleandata)
      pass.codes[j] = com.seqdata[static_cast<size_t>(j)].data();
    else if (cond.tipMaskOk && nodes[j].conP == cond.conP0.data() + static_cast<size_t>(j) * vs)
      pass.codes[j] = cond.tipMask.data() + static_cast<size_t>(j) * com.npatt;
  }
  pass.tips.resize(static_cast<size_t>(pass.K) * ns);
  for (int c = 0; c < pass.K; c++) {
    for (int j = 0; j < ns; j++) {
      const BranchMatrices& m = pass.mats[static_cast<size_t>(c) * tree.nnode + j];
      TipTable& t = pass.tips[static_cast<size_t>(c) * ns + j];
      for (int code = 0; code < 16; code++) {
        double l[4];
        for (int k = 0; k < 4; k++)
          l[k] = com.cleandata ? (code == k || code > 3) : static_cast<double>((code >> k) & 1);
        t.q[code] = ((m.Pc[0] * l[0] + m.Pc[1] * l[1]) + m.Pc[2] * l[2]) + m.Pc[3] * l[3];
        t.dq[code] = ((m.dPc[0] * l[0] + m.dPc[1] * l[1]) + m.dPc[2] * l[2]) + m.dPc[3] * l[3];
      }
    }
  }
}

// Fills the matrices of every branch for gene g; false when the eigen
// system does not give the conditional vectors' matrices.
bool GeneMatrices(int g, const double* x, Pass& pass) {
  pass.mats.resize(static_cast<size_t>(pass.K) * tree.nnode);
  for (int c = 0; c < pass.K; c++) {
    const double rate = (pass.K > 1 ? ratecat.catRate[c] : ratecat.currentCatRate) * com.rgene[g];
    for (int s = 0; s < tree.nnode; s++) {
      if (s == tree.root) continue;
      BranchMatrices& m = pass.mats[static_cast<size_t>(c) * tree.nnode + s];
      const double t = nodes[s].branch;
      double P[16], E[48];  // E: P and dP/dt from the eigen system, and d2P
      BranchPMatrix(P, x, t * rate, s);
      EigenPMatrices(t, rate, true, E);
      const double *Pe = E, *dP = E + 16;
      for (int i = 0; i < 4; i++) {
        m.Pc[i] = V4{P[i], P[4 + i], P[8 + i], P[12 + i]};
        m.Pr[i] = Load(P + ptrdiff_t{4} * i);
        m.dPc[i] = V4{dP[i], dP[4 + i], dP[8 + i], dP[12 + i]};
      }
      if (t * rate < 1e-200) {
        // The identity, in both; flat below 0.
        if (t * rate < 0)
          for (int i = 0; i < 4; i++) m.dPc[i] = Splat(0);
        continue;
      }
      for (int ij = 0; ij < 16; ij++)
        if (!(std::fabs(Pe[ij] - P[ij]) <= MATRIX_AGREEMENT)) return false;
    }
  }
  TipTables(pass);
  return true;
}

// Interior nodes with every father before its sons.
void PreOrder(int u, std::vector<int>& order) {
  order.push_back(u);
  for (int i = 0; i < nodes[u].nson; i++)
    if (nodes[nodes[u].sons[i]].nson > 0) PreOrder(nodes[u].sons[i], order);
}

// Scratch of one thread for one block.
struct Scratch {
  kernel::AlignedVector G;    // outside vectors below the nodes: nnode x BLOCK x 4
  std::vector<double> wpost;  // -w_h post_hc: NCATG x BLOCK
};

// Node s's conditional vector in category c (a tip's is the same in all).
const double* Vector(const Pass& pass, int s, int c) {
  return nodes[s].conP + (s >= com.ns && pass.perCategory ? c * pass.block : 0);
}

// -w_h post_hc for the patterns [b0, b1) into wpost, from the root vectors
// and the scale factors of every category.
void CategoryWeights(const Pass& pass, int b0, int b1, double* wpost) {
  const int n = b1 - b0, K = pass.K;
  const double* pi = com.pi;
  for (int h = b0; h < b1; h++) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    // f_hc = f[c] exp(sc[c]), with the scale sums of the category blocks.
    double f[NCATG], sc[NCATG], m = -HUGE_VAL;
    for (int c = 0; c < K; c++) {
      const double* v = Vector(pass, tree.root, c) + 4 * static_cast<size_t>(h);
      f[c] = pi[0] * v[0] + pi[1] * v[1] + pi[2] * v[2] + pi[3] * v[3];
      sc[c] = 0;
      if (cond.nscale > 0) {
        const double* sf = cond.nodeScaleF.data() +
                           static_cast<size_t>(c) * com.npatt * cond.nscale * pass.perCategory + h;
        for (int k = 0; k < cond.nscale; k++) sc[c] += sf[static_cast<size_t>(k) * com.npatt];
      }
      if (f[c] > 0) m = std::max(m, sc[c]);
    }
    double s = 0;
    for (int c = 0; c < K; c++) {
      f[c] = f[c] > 0 ? pass.freq[c] * f[c] * (sc[c] == m ? 1 : std::exp(sc[c] - m)) : 0;
      s += f[c];
    }
    const double r = w != 0 && s > 0 ? -w / s : 0;
    for (int c = 0; c < K; c++) wpost[static_cast<size_t>(c) * n + (h - b0)] = r * f[c];
  }
}

// What the pass reads of son k in one category: its vector, or its codes
// with their table.
struct SonInput {
  const double* L = nullptr;
  const unsigned char* code = nullptr;
  const TipTable* table = nullptr;
  const BranchMatrices* m = nullptr;
  double* G = nullptr;  // its outside vectors (interior sons), or null
};

SonInput Son(const Pass& pass, int k, int c, Scratch& sc) {
  SonInput in;
  in.m = &pass.mats[static_cast<size_t>(c) * tree.nnode + k];
  if (k < com.ns && pass.codes[k]) {
    in.code = pass.codes[k];
    in.table = &pass.tips[static_cast<size_t>(c) * com.ns + k];
  } else {
    in.L = Vector(pass, k, c);
  }
  if (nodes[k].nson > 0) in.G = sc.G.data() + static_cast<size_t>(k) * 4 * BLOCK;
  return in;
}

// q = P L and dq = dP L of a son at pattern h.
INLINE void Products(const SonInput& s, int h, V4& q, V4& dq) {
  if (s.code) {
    const int z = s.code[h] & 15;
    q = s.table->q[z];
    dq = s.table->dq[z];
    return;
  }
  const double* l = s.L + 4 * static_cast<size_t>(h);
  const BranchMatrices& m = *s.m;
  q = ((m.Pc[0] * l[0] + m.Pc[1] * l[1]) + m.Pc[2] * l[2]) + m.Pc[3] * l[3];
  dq = ((m.dPc[0] * l[0] + m.dPc[1] * l[1]) + m.dPc[2] * l[2]) + m.dPc[3] * l[3];
}

// The four sums of a, b, c and d at once, each as Sum would take it.
// (clang spells the two-vector shuffle __builtin_shufflevector; the fuzz
// targets are built with it.)
INLINE V4 Sum4(V4 a, V4 b, V4 c, V4 d) {
#if defined(__clang__)
  const V4 ab =
      __builtin_shufflevector(a, b, 0, 4, 2, 6) + __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const V4 cd =
      __builtin_shufflevector(c, d, 0, 4, 2, 6) + __builtin_shufflevector(c, d, 1, 5, 3, 7);
  return __builtin_shufflevector(ab, cd, 0, 1, 4, 5) + __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
#else
  typedef long long I4 __attribute__((vector_size(32)));
  const V4 ab = __builtin_shuffle(a, b, I4{0, 4, 2, 6}) + __builtin_shuffle(a, b, I4{1, 5, 3, 7});
  const V4 cd = __builtin_shuffle(c, d, I4{0, 4, 2, 6}) + __builtin_shuffle(c, d, I4{1, 5, 3, 7});
  return __builtin_shuffle(ab, cd, I4{0, 1, 4, 5}) + __builtin_shuffle(ab, cd, I4{2, 3, 6, 7});
#endif
}

// The outside vector carried down a son's branch: G = P^T o.
INLINE V4 CarryDown(const BranchMatrices& m, V4 o) {
  return ((m.Pr[0] * o[0] + m.Pr[1] * o[1]) + m.Pr[2] * o[2]) + m.Pr[3] * o[3];
}

// Below this sum an outside vector is brought back to a sum of 1. Every
// entry is a probability and can only shrink on the way down.
constexpr double RESCALE_BELOW = 1e-100;

// Stores son s's outside vector o, carried down its branch.
INLINE void StoreBelow(const SonInput& s, int h, V4 o, bool rescale) {
  if (!s.G) return;
  if (rescale) {
    const double total = Sum(o);
    if (total > 0) o *= 1 / total;
  }
  Store(s.G + ptrdiff_t{4} * h, CarryDown(*s.m, o));
}

// Interior node u in category c over the n patterns of the block: for
// every son, the sum over patterns of wp_h f'/f into its branch's entry of
// acc, and the outside vectors of the interior sons. Two sons.
INLINE void NodePass2(const Pass& pass, int u, int c, int n, int b0, const double* wp, Scratch& sc,
                      double* acc) {
  const Node& a = nodes[u];
  const SonInput sa = Son(pass, a.sons[0], c, sc), sb = Son(pass, a.sons[1], c, sc);
  const double* G = u == tree.root ? nullptr : sc.G.data() + static_cast<size_t>(u) * 4 * BLOCK;
  const V4 pi = {com.pi[0], com.pi[1], com.pi[2], com.pi[3]};
  double suma = 0, sumb = 0;
  for (int i = 0; i < n; i++) {
    const int h = b0 + i;
    const V4 g = G ? Load(G + ptrdiff_t{4} * i) : pi;
    V4 qa, dqa, qb, dqb;
    Products(sa, h, qa, dqa);
    Products(sb, h, qb, dqb);
    const V4 oa = g * qb, ob = g * qa;
    const V4 s = Sum4(oa * qa, oa * dqa, ob * dqb, oa + ob);
    const bool rescale = s[3] < RESCALE_BELOW;
    StoreBelow(sa, i, oa, rescale);
    StoreBelow(sb, i, ob, rescale);
    const double denom = s[0];
    if (!(denom > 0) || !(denom < HUGE_VAL) || wp[i] == 0) continue;
    const double wd = wp[i] / denom;
    suma += wd * s[1];
    sumb += wd * s[2];
  }
  acc[nodes[a.sons[0]].ibranch] += suma;
  acc[nodes[a.sons[1]].ibranch] += sumb;
}

// The same for any number of sons.
INLINE void NodePassAny(const Pass& pass, int u, int c, int n, int b0, const double* wp,
                        Scratch& sc, double* acc) {
  const Node& a = nodes[u];
  const int m = a.nson;
  SonInput sons[MAXNSONS];
  for (int k = 0; k < m; k++) sons[k] = Son(pass, a.sons[k], c, sc);
  const double* G = u == tree.root ? nullptr : sc.G.data() + static_cast<size_t>(u) * 4 * BLOCK;
  const V4 pi = {com.pi[0], com.pi[1], com.pi[2], com.pi[3]};
  double sum[MAXNSONS] = {};
  V4 q[MAXNSONS], dq[MAXNSONS], o[MAXNSONS];
  for (int i = 0; i < n; i++) {
    const int h = b0 + i;
    const V4 g = G ? Load(G + ptrdiff_t{4} * i) : pi;
    for (int k = 0; k < m; k++) Products(sons[k], h, q[k], dq[k]);
    // The outside vector of son k: g times the products of the others,
    // from those before k and those after k.
    V4 before = g;
    for (int k = 0; k < m; k++) {
      o[k] = before;
      before *= q[k];
    }
    V4 after = Splat(1), all = Splat(0);
    for (int k = m - 1; k >= 0; k--) {
      o[k] *= after;
      after *= q[k];
      all += o[k];
    }
    const bool rescale = Sum(all) < RESCALE_BELOW;
    for (int k = 0; k < m; k++) StoreBelow(sons[k], i, o[k], rescale);
    const double denom = Sum(o[0] * q[0]);
    if (!(denom > 0) || !(denom < HUGE_VAL) || wp[i] == 0) continue;
    const double wd = wp[i] / denom;
    for (int k = 0; k < m; k++) sum[k] += wd * Sum(o[k] * dq[k]);
  }
  for (int k = 0; k < m; k++) acc[nodes[a.sons[k]].ibranch] += sum[k];
}

// The pass down the tree over the patterns [b0, b1) of one gene: adds, for
// every branch, the sum over patterns and categories of -w_h post_hc
// f'/f into acc[ibranch].
INLINE void BlockPassBody(const Pass& pass, int b0, int b1, double* acc) {
  thread_local Scratch sc;
  const int n = b1 - b0, K = pass.K;
  sc.G.resize(static_cast<size_t>(tree.nnode) * BLOCK * 4);
  sc.wpost.resize(static_cast<size_t>(NCATG) * BLOCK);
  if (K > 1) {
    CategoryWeights(pass, b0, b1, sc.wpost.data());
  } else {
    for (int h = b0; h < b1; h++) sc.wpost[h - b0] = -com.fpatt[static_cast<size_t>(h)];
  }
  for (int c = 0; c < K; c++) {
    const double* wp = sc.wpost.data() + static_cast<size_t>(c) * n;
    for (const int u : pass.order) {
      if (nodes[u].nson == 2)
        NodePass2(pass, u, c, n, b0, wp, sc, acc);
      else
        NodePassAny(pass, u, c, n, b0, wp, sc, acc);
    }
  }
}

void BlockPassPortable(const Pass& pass, int b0, int b1, double* acc) {
  BlockPassBody(pass, b0, b1, acc);
}

#if defined(__x86_64__) && defined(__SSE2_MATH__) && !defined(TAVORN_PORTABLE_ONLY)
// The same operations on whole AVX2 registers (no FMA: the same bits).
__attribute__((target("avx2"))) void BlockPassAvx2(const Pass& pass, int b0, int b1, double* acc) {
  BlockPassBody(pass, b0, b1, acc);
}
const bool useAvx2 = __builtin_cpu_supports("avx2");
#endif

void BlockPass(const Pass& pass, int b0, int b1, double* acc) {
#if defined(__x86_64__) && defined(__SSE2_MATH__) && !defined(TAVORN_PORTABLE_ONLY)
  if (useAvx2) return BlockPassAvx2(pass, b0, b1, acc);
#endif
  BlockPassPortable(pass, b0, b1, acc);
}

// The model state of x and the vectors of x as the likelihood function
// computes them: one rate in the first block (which is also there when the
// store has one per category), or every category; the pass's categories and
// its order of the interior nodes.
void StartPass(const double* x, Pass& pass) {
  SetPar(x);
  pass.K = lnLFunction == lfundG ? com.ncatG : 1;
  pass.perCategory = pass.K > 1;
  if (pass.K > 1) {
    ConditionalsAllCats(tree.root, x);
  } else {
    for (int ig = 0; ig < com.ngene; ig++) {
      if (com.Mgene > 1) SetGenePar(ig, 1, 1, 0, x);
      NodeConditionals(tree.root, ig, x);
    }
  }
  for (int c = 0; c < pass.K; c++) pass.freq[c] = pass.K > 1 ? ratecat.catFreq[c] : 1;
  pass.block = static_cast<size_t>(tree.nnode - com.ns) * com.npatt * 4;
  pass.order.clear();
  PreOrder(tree.root, pass.order);
}

}  // namespace

bool BranchGradientCovers() {
  const bool oneRate = lnLFunction == lfun;
  const bool gammaCats = lnLFunction == lfundG && com.rho == 0;
  return com.clock == 0 && com.nhomo == 0 && FixedLengths() < 2 && com.model <= REV &&
         com.nalpha <= 1 && com.Mgene != 1 && (oneRate || gammaCats) &&
         TimesInX() == tree.nbranch && TimesInX() > 0 && tree.root >= com.ns;
}

bool BranchGradientApplies() {
  return BranchGradientCovers() && (lnLFunction == lfun || cond.conPPerCat);
}

int BranchGradient(const double* x, int n, double* g) {
  if (n != com.np || !BranchGradientApplies()) return 0;
  // Kept from call to call, so that its tables are not allocated anew.
  static Pass pass;
  StartPass(x, pass);
  const int nb = tree.nbranch;
  // One row of branch sums per block, summed in block order at the end.
  static std::vector<double> rows;
  rows.clear();
  for (int ig = 0; ig < com.ngene; ig++) {
    if (com.Mgene > 1) {
      SetGenePar(ig, 1, 1, 0, x);
      // K80 under several genes keeps its kappa in com.kappa only.
      if (com.model <= K80) EigenTN93(com.model, com.kappa, com.kappa, com.pi, &nRoots, Root, Cijk);
    }
    if (!GeneMatrices(ig, x, pass)) return 0;
    const int n0 = com.genePatt[ig], n1 = com.genePatt[ig + 1];
    const size_t first = rows.size() / static_cast<size_t>(nb);
    const size_t nblock = static_cast<size_t>((n1 - n0 + BLOCK - 1) / BLOCK);
    rows.resize((first + nblock) * nb, 0.0);
    threads::ForBlocks(n0, n1, BLOCK, [&](int b0, int b1) {
      BlockPass(pass, b0, b1, rows.data() + (first + (b0 - n0) / BLOCK) * nb);
    });
  }
  const size_t nrow = rows.size() / static_cast<size_t>(nb);
  for (int i = 0; i < TimesInX(); i++) {
    double s = 0;
    for (size_t r = 0; r < nrow; r++) s += rows[r * nb + i];
    g[i] = s;
  }
  return TimesInX();
}

namespace {

INLINE V4 MatVec(const V4* cols, V4 l) {
  return ((cols[0] * l[0] + cols[1] * l[1]) + cols[2] * l[2]) + cols[3] * l[3];
}

// Node s's vector at pattern h in category c: its conditional vector, or
// the 0s and 1s of a tip read by its codes.
INLINE V4 NodeVector(const Pass& pass, int s, int c, int h) {
  if (s < com.ns && pass.codes[s]) {
    const int code = pass.codes[s][h] & 15;
    V4 l;
    for (int k = 0; k < 4; k++)
      l[k] = com.cleandata ? (code == k || code > 3) : static_cast<double>((code >> k) & 1);
    return l;
  }
  return Load(Vector(pass, s, c) + 4 * static_cast<size_t>(h));
}

// The sum of the products of a and b over nv groups of four doubles, in
// four running sums (one chain of additions would wait on each).
INLINE double Dot(const double* a, const double* b, int nv) {
  V4 s0 = Splat(0), s1 = Splat(0), s2 = Splat(0), s3 = Splat(0);
  int k = 0;
  for (; k + 4 <= nv; k += 4) {
    s0 += Load(a + 4 * static_cast<ptrdiff_t>(k)) * Load(b + 4 * static_cast<ptrdiff_t>(k));
    s1 += Load(a + 4 * static_cast<ptrdiff_t>(k) + 4) * Load(b + 4 * static_cast<ptrdiff_t>(k) + 4);
    s2 += Load(a + 4 * static_cast<ptrdiff_t>(k) + 8) * Load(b + 4 * static_cast<ptrdiff_t>(k) + 8);
    s3 +=
        Load(a + 4 * static_cast<ptrdiff_t>(k) + 12) * Load(b + 4 * static_cast<ptrdiff_t>(k) + 12);
  }
  for (; k < nv; k++)
    s0 += Load(a + 4 * static_cast<ptrdiff_t>(k)) * Load(b + 4 * static_cast<ptrdiff_t>(k));
  return Sum((s0 + s1) + (s2 + s3));
}

// The sums of the products of R rows of z (each BLOCK x 4 doubles apart)
// with y over nv groups of four doubles: y is read once for all of them.
template <int R>
INLINE void DotRows(const double* z, const double* y, int nv, double* out) {
  V4 acc[R];
  for (int r = 0; r < R; r++) acc[r] = Splat(0);
  for (int k = 0; k < nv; k++) {
    const V4 v = Load(y + 4 * static_cast<ptrdiff_t>(k));
    for (int r = 0; r < R; r++)
      acc[r] += Load(z + static_cast<size_t>(r) * BLOCK * 4 + 4 * static_cast<size_t>(k)) * v;
  }
  for (int r = 0; r < R; r++) out[r] = Sum(acc[r]);
}

// The numbers of the branch Hessian for the patterns of one block.
struct HessianScratch {
  kernel::AlignedVector G;  // outside vectors below the nodes: nnode x BLOCK x 4
  kernel::AlignedVector T;  // per branch (in post-order): its derivative vector, nb x BLOCK x 4
  kernel::AlignedVector Q, DQ, O, Z;  // per son of the current node: q, dq, outside; a row
  std::vector<double> U, Uw;          // per branch: sum over c of -w_h post_hc f'/f, nb x BLOCK
  std::vector<double> wpost, scal, norm;
};

}  // namespace

// The second derivatives of -lnL in every pair of branch lengths, from one
// pass down the tree (the outside vectors) and one up it carrying, for every
// branch below a node, the derivative of the node's vector in that branch's
// length. For two branches i and j the mixed derivative of a pattern's
// likelihood is read at the node where their paths to the root meet (or
// through the outside vector at the top of i, when i is above j):
//   d2 lnL / dt_i dt_j = sum_h w_h (sum_c post_hc f_ij/f - u_hi u_hj),
// u_hi = sum_c post_hc f_i/f.
namespace {

INLINE int BranchHessianBody(const double* x, int n, double* H, int ld) {
  if (n != com.np || !BranchGradientApplies() || com.ngene != 1) return 0;
  static Pass pass;
  StartPass(x, pass);
  if (!GeneMatrices(0, x, pass)) return 0;
  const int K = pass.K, nb = tree.nbranch, nn = tree.nnode;
  // Second derivatives of the matrices, by columns.
  std::vector<BranchMatrices, kernel::AlignedAllocator<BranchMatrices>> d2(static_cast<size_t>(K) *
                                                                           nn);
  for (int c = 0; c < K; c++) {
    const double rate = (K > 1 ? ratecat.catRate[c] : ratecat.currentCatRate) * com.rgene[0];
    for (int s = 0; s < nn; s++) {
      if (s == tree.root) continue;
      double E[48];
      EigenPMatrices(nodes[s].branch, rate, true, E);
      const double* P2 = E + 32;
      BranchMatrices& m = d2[static_cast<size_t>(c) * nn + s];
      for (int i = 0; i < 4; i++) m.dPc[i] = V4{P2[i], P2[4 + i], P2[8 + i], P2[12 + i]};
      if (nodes[s].branch * rate < 0)
        for (int i = 0; i < 4; i++) m.dPc[i] = Splat(0);
    }
  }
  // Post-order positions: the branches below node s (its own last) fill
  // [first[s], pos[s]].
  std::vector<int> pos(static_cast<size_t>(nn), -1), first(static_cast<size_t>(nn), -1),
      branchAt(static_cast<size_t>(nb));
  {
    int next = 0;
    std::vector<std::pair<int, int>> stack{{tree.root, 0}};
    std::vector<int> lo(static_cast<size_t>(nn));
    while (!stack.empty()) {
      auto& [v, k] = stack.back();
      if (k == 0) lo[v] = next;
      if (k < nodes[v].nson) {
        const int son = nodes[v].sons[k++];
        stack.push_back({son, 0});
        continue;
      }
      if (v != tree.root) {
        first[v] = lo[v];
        pos[v] = next;
        branchAt[static_cast<size_t>(next++)] = nodes[v].ibranch;
      }
      stack.pop_back();
    }
  }
  const size_t unb = static_cast<size_t>(nb), uld = static_cast<size_t>(ld);
  for (int i = 0; i < nb; i++)
    std::fill(H + static_cast<size_t>(i) * uld, H + static_cast<size_t>(i) * uld + unb, 0.0);
  double* A = H;
  static HessianScratch sc;
  sc.G.resize(static_cast<size_t>(nn) * BLOCK * 4);
  sc.T.resize(unb * BLOCK * 4);
  sc.Q.resize(static_cast<size_t>(MAXNSONS) * BLOCK * 4);
  sc.DQ.resize(static_cast<size_t>(MAXNSONS) * BLOCK * 4);
  sc.O.resize(static_cast<size_t>(MAXNSONS) * BLOCK * 4);
  sc.Z.resize(size_t{4} * BLOCK * 4);
  sc.U.resize(unb * BLOCK);
  sc.wpost.resize(static_cast<size_t>(NCATG) * BLOCK);
  sc.scal.resize(BLOCK);
  sc.norm.resize(BLOCK);
  const V4 pi = {com.pi[0], com.pi[1], com.pi[2], com.pi[3]};
  for (int b0 = 0; b0 < com.npatt; b0 += BLOCK) {
    const int b1 = std::min(com.npatt, b0 + BLOCK), m = b1 - b0;
    if (K > 1)
      CategoryWeights(pass, b0, b1, sc.wpost.data());
    else
      for (int h = b0; h < b1; h++) sc.wpost[h - b0] = -com.fpatt[static_cast<size_t>(h)];
    std::fill(sc.U.begin(), sc.U.end(), 0.0);
    for (int c = 0; c < K; c++) {
      const double* wp = sc.wpost.data() + static_cast<size_t>(c) * m;
      const BranchMatrices* mats = pass.mats.data() + static_cast<size_t>(c) * nn;
      const BranchMatrices* m2 = d2.data() + static_cast<size_t>(c) * nn;
      // Down: the outside vectors below every interior node.
      for (const int u : pass.order) {
        const Node& a = nodes[u];
        const double* G =
            u == tree.root ? nullptr : sc.G.data() + static_cast<size_t>(u) * 4 * BLOCK;
        for (int i = 0; i < m; i++) {
          const V4 g = G ? Load(G + 4 * static_cast<ptrdiff_t>(i)) : pi;
          V4 q[MAXNSONS], o[MAXNSONS];
          for (int k = 0; k < a.nson; k++)
            q[k] = MatVec(mats[a.sons[k]].Pc, NodeVector(pass, a.sons[k], c, b0 + i));
          V4 all = Splat(0);
          for (int k = 0; k < a.nson; k++) {
            o[k] = g;
            for (int l = 0; l < a.nson; l++)
              if (l != k) o[k] *= q[l];
            all += o[k];
          }
          const bool rescale = Sum(all) < RESCALE_BELOW;
          for (int k = 0; k < a.nson; k++) {
            const int s = a.sons[k];
            if (nodes[s].nson == 0) continue;
            V4 ok = o[k];
            if (rescale) {
              const double total = Sum(ok);
              if (total > 0) ok *= 1 / total;
            }
            Store(sc.G.data() + (static_cast<size_t>(s) * BLOCK + i) * 4, CarryDown(mats[s], ok));
          }
        }
      }
      // Up: derivative vectors, and the pairs that meet at each node.
      for (auto it = pass.order.rbegin(); it != pass.order.rend(); ++it) {
        const int w = *it;
        const Node& a = nodes[w];
        const int ns = a.nson;
        const double* G =
            w == tree.root ? nullptr : sc.G.data() + static_cast<size_t>(w) * 4 * BLOCK;
        const double* Lw = Vector(pass, w, c);
        const bool scaled = cond.nscale > 0 && cond.scaleNode[static_cast<size_t>(w)];
        for (int i = 0; i < m; i++) {
          const int h = b0 + i;
          const V4 g = G ? Load(G + 4 * static_cast<ptrdiff_t>(i)) : pi;
          V4 raw = Splat(1);
          for (int k = 0; k < ns; k++) {
            const int s = a.sons[k];
            const V4 l = NodeVector(pass, s, c, h);
            const V4 q = MatVec(mats[s].Pc, l), dq = MatVec(mats[s].dPc, l);
            Store(sc.Q.data() + (static_cast<size_t>(k) * BLOCK + i) * 4, q);
            Store(sc.DQ.data() + (static_cast<size_t>(k) * BLOCK + i) * 4, dq);
            raw *= q;
          }
          for (int k = 0; k < ns; k++) {
            V4 o = g;
            for (int l = 0; l < ns; l++)
              if (l != k) o *= Load(sc.Q.data() + (static_cast<size_t>(l) * BLOCK + i) * 4);
            Store(sc.O.data() + (static_cast<size_t>(k) * BLOCK + i) * 4, o);
          }
          const double denom = Sum(g * raw);
          sc.scal[i] = denom > 0 && denom < HUGE_VAL && wp[i] != 0 ? wp[i] / denom : 0;
          double nrm = 1;
          if (scaled) {
            const double r = Sum(raw);
            nrm = r > 0 ? Sum(Load(Lw + 4 * static_cast<size_t>(h))) / r : 0;
          }
          sc.norm[i] = nrm;
        }
        for (int k = 0; k < ns; k++) {
          const int s = a.sons[k], bs = nodes[s].ibranch;
          const double* O = sc.O.data() + static_cast<size_t>(k) * BLOCK * 4;
          const double* DQ = sc.DQ.data() + static_cast<size_t>(k) * BLOCK * 4;
          double* U = sc.U.data() + static_cast<size_t>(bs) * BLOCK;
          double diag = 0;
          for (int i = 0; i < m; i++) {
            if (sc.scal[i] == 0) continue;
            const V4 o = Load(O + 4 * static_cast<ptrdiff_t>(i));
            U[i] += sc.scal[i] * Sum(o * Load(DQ + 4 * static_cast<ptrdiff_t>(i)));
            diag += sc.scal[i] * Sum(o * MatVec(m2[s].dPc, NodeVector(pass, s, c, b0 + i)));
          }
          A[static_cast<size_t>(bs) * uld + static_cast<size_t>(bs)] += diag;
          // Branches below s: the pair with s's branch above them, then
          // their vectors carried up the branch.
          for (int p = first[s]; p < pos[s]; p++) {
            double* T = sc.T.data() + static_cast<size_t>(p) * BLOCK * 4;
            double sum = 0;
            for (int i = 0; i < m; i++) {
              const V4 t = Load(T + 4 * static_cast<ptrdiff_t>(i));
              if (sc.scal[i] != 0)
                sum += sc.scal[i] *
                       Sum(Load(O + 4 * static_cast<ptrdiff_t>(i)) * MatVec(mats[s].dPc, t));
              Store(T + 4 * static_cast<ptrdiff_t>(i), MatVec(mats[s].Pc, t));
            }
            A[static_cast<size_t>(bs) * uld + static_cast<size_t>(branchAt[p])] += sum;
          }
          double* T = sc.T.data() + static_cast<size_t>(pos[s]) * BLOCK * 4;
          std::memcpy(T, DQ, sizeof(double) * 4 * static_cast<size_t>(m));
        }
        // Pairs through two different sons.
        for (int ka = 0; ka < ns; ka++)
          for (int kb = ka + 1; kb < ns; kb++) {
            const int sa = a.sons[ka], sb = a.sons[kb];
            // Four rows of sa's side at a time against every row of sb's.
            for (int p0 = first[sa]; p0 <= pos[sa]; p0 += 4) {
              const int nr = std::min(4, pos[sa] + 1 - p0);
              for (int r = 0; r < nr; r++) {
                const double* Y = sc.T.data() + static_cast<size_t>(p0 + r) * BLOCK * 4;
                double* Z = sc.Z.data() + static_cast<size_t>(r) * BLOCK * 4;
                for (int i = 0; i < m; i++) {
                  V4 z = (G ? Load(G + 4 * static_cast<ptrdiff_t>(i)) : pi) *
                         Load(Y + 4 * static_cast<ptrdiff_t>(i)) * sc.scal[i];
                  for (int l = 0; l < ns; l++)
                    if (l != ka && l != kb)
                      z *= Load(sc.Q.data() + (static_cast<size_t>(l) * BLOCK + i) * 4);
                  Store(Z + 4 * static_cast<ptrdiff_t>(i), z);
                }
              }
              for (int q = first[sb]; q <= pos[sb]; q++) {
                const double* Y2 = sc.T.data() + static_cast<size_t>(q) * BLOCK * 4;
                double d[4];
                if (nr == 4) {
                  DotRows<4>(sc.Z.data(), Y2, m, d);
                } else {
                  for (int r = 0; r < nr; r++)
                    DotRows<1>(sc.Z.data() + static_cast<size_t>(r) * BLOCK * 4, Y2, m, d + r);
                }
                for (int r = 0; r < nr; r++)
                  A[static_cast<size_t>(branchAt[p0 + r]) * uld +
                    static_cast<size_t>(branchAt[q])] += d[r];
              }
            }
          }
        // The vectors of w in every branch below it.
        if (w != tree.root)
          for (int k = 0; k < ns; k++) {
            const int s = a.sons[k];
            for (int p = first[s]; p <= pos[s]; p++) {
              double* T = sc.T.data() + static_cast<size_t>(p) * BLOCK * 4;
              for (int i = 0; i < m; i++) {
                V4 t = Load(T + 4 * static_cast<ptrdiff_t>(i)) * sc.norm[i];
                for (int l = 0; l < ns; l++)
                  if (l != k) t *= Load(sc.Q.data() + (static_cast<size_t>(l) * BLOCK + i) * 4);
                Store(T + 4 * static_cast<ptrdiff_t>(i), t);
              }
            }
          }
      }
    }
    // The products of the first derivatives: U holds -w_h u_hi, Uw the
    // same over w_h (zero past the block's patterns).
    const int m4 = (m + 3) / 4 * 4;
    sc.Uw.assign(unb * BLOCK, 0.0);
    for (int i = 0; i < nb; i++)
      for (int k = 0; k < m; k++)
        if (com.fpatt[static_cast<size_t>(b0) + k] > 0)
          sc.Uw[static_cast<size_t>(i) * BLOCK + k] =
              sc.U[static_cast<size_t>(i) * BLOCK + k] / com.fpatt[static_cast<size_t>(b0) + k];
    for (int i = 0; i < nb; i++) {
      const double* Ui = sc.U.data() + static_cast<size_t>(i) * BLOCK;
      for (int j = 0; j <= i; j++) {
        const double* Uj = sc.Uw.data() + static_cast<size_t>(j) * BLOCK;
        A[static_cast<size_t>(i) * uld + static_cast<size_t>(j)] += Dot(Ui, Uj, m4 / 4);
      }
    }
  }
  // Each mixed pair went in one order or the other; the products below the
  // diagonal.
  for (size_t i = 0; i < unb; i++)
    for (size_t j = i + 1; j < unb; j++)
      A[i * uld + j] = A[j * uld + i] = A[i * uld + j] + A[j * uld + i];
  return nb;
}

int BranchHessianPortable(const double* x, int n, double* H, int ld) {
  return BranchHessianBody(x, n, H, ld);
}

#if defined(__x86_64__) && defined(__SSE2_MATH__) && !defined(TAVORN_PORTABLE_ONLY)
__attribute__((target("avx2"))) int BranchHessianAvx2(const double* x, int n, double* H, int ld) {
  return BranchHessianBody(x, n, H, ld);
}
#endif

}  // namespace

int BranchHessian(const double* x, int n, double* H, int ld) {
#if defined(__x86_64__) && defined(__SSE2_MATH__) && !defined(TAVORN_PORTABLE_ONLY)
  if (useAvx2) return BranchHessianAvx2(x, n, H, ld);
#endif
  return BranchHessianPortable(x, n, H, ld);
}

AnalyticBranchGradient::AnalyticBranchGradient() {
  minstate.leadingGradient = BranchGradient;
  minstate.gradientOf = lnLFunction;
}

AnalyticBranchGradient::~AnalyticBranchGradient() {
  minstate.leadingGradient = nullptr;
  minstate.gradientOf = nullptr;
}
