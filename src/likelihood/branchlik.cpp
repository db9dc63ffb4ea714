// The likelihood in the length of one branch at the root, with analytic
// derivatives from the eigen system.
#include "likelihood/branchlik.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/kernel/dispatch.h"
#include "likelihood/kernel/kernel.h"
#include "likelihood/lfun.h"
#include "likelihood/models.h"
#include "likelihood/pmatrix.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/threads.h"

namespace {

// Stand-in for log f when a pattern's likelihood is not positive.
constexpr double LOG_NONPOSITIVE = -500;

// The eigen system P(t) is built from. Under nhomo = 2 the branch has its
// own kappa. JC69 and K80 take their P in closed form elsewhere, so the
// per-gene set-up leaves their eigen system alone; with several genes it is
// built here from the gene's kappa and frequencies, else it would belong to
// whatever was installed last.
void BranchEigenSystem(int a) {
  if (com.nhomo == 2)
    EigenTN93(com.model, nodes[a].kappa, 1, com.pi, &nRoots, Root, Cijk);
  else if (com.model <= K80 && com.Mgene > 1)
    EigenTN93(com.model, com.kappa, com.kappa, com.pi, &nRoots, Root, Cijk);
}

// The data on the root's side of the branch for one pattern: the weights
// w_i = pi_i x conP[r][h][i], or, for a tip at the root known only by its
// state (clean data), pi_z at its state z and 0 elsewhere.
struct RootSide {
  const double* v = nullptr;         // root vector, or null
  const unsigned char* z = nullptr;  // root tip's states, or null
  // c: the rate category whose vector is read (with vectors per category).
  explicit RootSide(int r, int c = 0) {
    if (com.cleandata && r < com.ns)
      z = com.seqdata[static_cast<size_t>(r)].data();
    else
      v = CategoryConP(r, c);
  }
};

// f, f' and f'' of pattern h: sum over i of w_i sum over j of M[i][j] a_j,
// for M = P, dP, d2P.
template <bool D>
inline void PatternSums(const RootSide& rs, const double* P, const double* pi, const double* av,
                        int h, double* s) {
  const double* a = av + 4 * static_cast<size_t>(h);
  double f = 0, d1 = 0, d2 = 0;
  auto row = [&](int i, double w) {
    const double* p = P + ptrdiff_t{4} * i;
    f += w * (p[0] * a[0] + p[1] * a[1] + p[2] * a[2] + p[3] * a[3]);
    if (D) {
      const double* q = p + 16;
      const double* u = p + 32;
      d1 += w * (q[0] * a[0] + q[1] * a[1] + q[2] * a[2] + q[3] * a[3]);
      d2 += w * (u[0] * a[0] + u[1] * a[1] + u[2] * a[2] + u[3] * a[3]);
    }
  };
  if (rs.z) {
    const int i = rs.z[h];
    row(i, pi[i]);
  } else {
    const double* rv = rs.v + 4 * static_cast<size_t>(h);
    for (int i = 0; i < 4; i++) row(i, pi[i] * rv[i]);
  }
  s[0] = f;
  if (D) {
    s[1] = d1;
    s[2] = d2;
  }
}

// Patterns per block of sums.
constexpr int CHUNK = 64;

// The sums of PatternSums for the patterns [h0, h1) (at most CHUNK), with
// the matrices P and the frequencies pi of their gene: f of pattern h at
// s[h - h0] and, with D, f' and f'' n and 2n further on (n = h1 - h0).
// Through the kernels, four patterns at a time where the CPU can, with the
// same bits.
template <bool D>
void BlockSums(const kernel::KernelSet& k, const RootSide& rs, const double* P, const double* pi,
               const double* av, int h0, int h1, double* s) {
  const int n = h1 - h0;
  if (rs.z) {
    double t[3] = {0, 0, 0};
    for (int h = h0; h < h1; h++) {
      PatternSums<D>(rs, P, pi, av, h, t);
      for (int m = 0; m < (D ? 3 : 1); m++) s[m * n + h - h0] = t[m];
    }
    return;
  }
  (k.branchSums ? k.branchSums : kernel::BranchSums)(P, D ? 3 : 1, pi, rs.v, av, s, h0, h1);
}

// The terms of one pattern with sums o (f, f', f'') and log offset m, in
// place: o[3] = log f + m (LOG_NONPOSITIVE + m when f is not positive) and,
// with D and f > 0, o[1] = f'/f and o[2] = f''/f - (f'/f)^2; o[0] stays f.
template <bool D>
inline void PatternTerms(double* o, double m) {
  if (o[0] <= 0) {
    o[3] = LOG_NONPOSITIVE + m;
    return;
  }
  o[3] = std::log(o[0]) + m;
  if (D) {
    const double g = o[1] / o[0];
    o[1] = g;
    o[2] = o[2] / o[0] - g * g;
  }
}

// Adds the terms of one pattern of weight w (see PatternTerms) to out
// (-lnL, d1, d2).
template <bool D>
inline void AddPattern(double w, const double* o, double* out) {
  out[0] -= w * o[3];
  if (D && o[0] > 0) {
    out[1] -= w * o[1];
    out[2] -= w * o[2];
  }
}

// A pattern likelihood below this is reported.
constexpr double SMALL_F = 1e-250;

// The sums of PatternTotals for pattern h of the terms t (4 doubles a
// pattern): AddPattern into acc[0..2], and in acc[3] a count of the
// patterns below SMALL_F. Patterns of weight 0 add nothing.
template <bool D>
inline void AddTerms(const double* t, int h, double* acc) {
  const double w = com.fpatt[static_cast<size_t>(h)];
  if (w == 0) return;
  const double* o = t + 4 * static_cast<size_t>(h);
  AddPattern<D>(w, o, acc);
  if (o[0] < SMALL_F) acc[3] += 1;
}

// What the scale factors make of each pattern, for the vectors as they are
// (see HoldBranchScales): with one rate, sum[h] is the sum of pattern h's
// factors over the scaling nodes; with categories (category-major, c x npatt
// + h) e is exp(category sum - the largest sum of the categories up to c),
// back the factor exp(previous largest - category sum) that brings the
// earlier categories to a larger sum (1 where the sum is not larger; unused
// for category 0), and m[h] the largest sum of all (the first on ties).
struct ScaleOffsets {
  int held = 0;
  // What the held offsets were computed for.
  const double* factors = nullptr;
  int npatt = 0, nscale = 0, ncat = 0;
  size_t base = 0;
  std::vector<double> sum, e, back, m;
};
ScaleOffsets scales;

// Matrices and frequencies of every gene (and category) of the current call
// (P, dP, d2P and pi: MATRIX_DOUBLES each), the terms of every pattern (4
// doubles each), and the vectors of each category.
constexpr size_t MATRIX_DOUBLES = 52;
std::vector<double> matrices, terms;
std::vector<RootSide> rootSides;
std::vector<const double*> sonVectors;
// The sums over the patterns of the current call.
PatternTotals<4> totals;

// The offsets for the current vectors into sc, computed over the patterns
// in blocks; sums over the scaling nodes in node order.
void ComputeScales(ScaleOffsets& sc) {
  const int npatt = com.npatt, ns = cond.nscale;
  sc.factors = cond.nodeScaleF.data();
  sc.npatt = npatt;
  sc.nscale = ns;
  sc.ncat = cond.conPPerCat ? com.ncatG : 0;
  sc.base = cond.scaleBase;
  const size_t n = static_cast<size_t>(npatt);
  const double* F = cond.nodeScaleF.data();
  if (!cond.conPPerCat) {
    sc.sum.resize(n);
    threads::ForBlocks(0, npatt, branchBlocks.oneRate, [&](int h0, int h1) {
      for (int h = h0; h < h1; h++) {
        double s = 0;
        const double* f = F + cond.scaleBase + h;
        for (int k = 0; k < ns; k++) s += f[static_cast<size_t>(k) * n];
        sc.sum[static_cast<size_t>(h)] = s;
      }
    });
    return;
  }
  const int K = com.ncatG;
  sc.e.resize(n * K);
  sc.back.resize(n * K);
  sc.m.resize(n);
  threads::ForBlocks(0, npatt, branchBlocks.categories, [&](int h0, int h1) {
    for (int h = h0; h < h1; h++) {
      double cur = 0;
      for (int c = 0; c < K; c++) {
        const double* f = F + cond.scaleBase + static_cast<size_t>(c) * n * ns + h;
        double s = 0;
        for (int k = 0; k < ns; k++) s += f[static_cast<size_t>(k) * n];
        const size_t i = static_cast<size_t>(c) * n + h;
        sc.back[i] = 1;
        if (c == 0) {
          cur = s;
        } else if (s > cur) {
          sc.back[i] = std::exp(cur - s);
          cur = s;
        }
        sc.e[i] = std::exp(s - cur);
      }
      sc.m[static_cast<size_t>(h)] = cur;
    }
  });
}

// The offsets the routines use: the held ones, or computed now.
const ScaleOffsets& CurrentScales() {
  if (!scales.held || scales.factors != cond.nodeScaleF.data() || scales.npatt != com.npatt ||
      scales.nscale != cond.nscale || scales.ncat != (cond.conPPerCat ? com.ncatG : 0) ||
      scales.base != cond.scaleBase)
    ComputeScales(scales);
  return scales;
}

// One rate for all sites.
// SAY: the warnings of the routine with derivatives (true) or of the one
// without (false, for a trial length with derivatives).
template <bool D, bool SAY = D>
int BranchOneRate(double t, int a, int r, const double* xsub, double* out, double* work) {
  (void)work;
  const RootSide rs(r);
  const double* av = nodes[a].conP;
  const int npatt = com.npatt, ngene = com.ngene;
  // 1. P(t) and the frequencies of every gene (MATRIX_DOUBLES each), the
  // model state set gene by gene.
  matrices.resize(MATRIX_DOUBLES * static_cast<size_t>(ngene));
  if (com.Mgene <= 1) BranchEigenSystem(a);
  for (int g = 0; g < ngene; g++) {
    if (com.Mgene > 1) {
      SetGenePar(g, 1, 1, 0, xsub);
      BranchEigenSystem(a);
    }
    double* m = matrices.data() + MATRIX_DOUBLES * static_cast<size_t>(g);
    EigenPMatrices(t, com.rgene[g], D, m);
    std::copy(com.pi, com.pi + 4, m + 48);
  }
  const double* sum = cond.nscale > 0 ? CurrentScales().sum.data() : nullptr;
  // 2. The terms of every pattern, in blocks of patterns, and their sums
  // (-lnL, d1, d2 and the count of patterns below SMALL_F) in the fixed
  // order of PatternTotals.
  terms.resize(4 * static_cast<size_t>(npatt));
  totals.Reset(npatt);
  const kernel::KernelSet& k = kernel::Kernels();
  threads::ForBlocks(0, npatt, branchBlocks.oneRate, [&](int b0, int b1) {
    double sums[3 * CHUNK];
    for (int g = 0; g < ngene; g++) {
      const int lo = std::max(b0, com.genePatt[g]), hi = std::min(b1, com.genePatt[g + 1]);
      const double* P = matrices.data() + MATRIX_DOUBLES * static_cast<size_t>(g);
      for (int h0 = lo; h0 < hi; h0 += CHUNK) {
        const int h1 = std::min(h0 + CHUNK, hi), n = h1 - h0;
        BlockSums<D>(k, rs, P, P + 48, av, h0, h1, sums);
        for (int h = h0; h < h1; h++) {
          double* o = terms.data() + 4 * static_cast<size_t>(h);
          o[0] = sums[h - h0];
          if (D) o[1] = sums[n + h - h0], o[2] = sums[2 * n + h - h0];
          PatternTerms<D>(o, sum ? sum[h] : 0);
        }
      }
    }
    totals.AddBlock(b0, b1, [&](int h, double* acc) { AddTerms<D>(terms.data(), h, acc); });
  });
  // 3. The sums; the warnings about small patterns in pattern order.
  double tot[4];
  totals.Total(tot);
  out[0] = tot[0];
  if (D) out[1] = tot[1], out[2] = tot[2];
  for (int h = 0; h < npatt && noisy > 0 && tot[3] > 0; h++) {
    const double* o = terms.data() + 4 * static_cast<size_t>(h);
    if (com.fpatt[static_cast<size_t>(h)] == 0 || !(o[0] < SMALL_F)) continue;
    if (SAY) {
      printf("too small: fh[%d] = %10.6e\n", h, o[0]);
      WriteTreeP(stdout, 0, PrBranch);
      printf("\n");
    } else {
      printf("a bit too small: fh[%d] = %10.6e\n", h, o[0]);
    }
  }
  return 0;
}

// Rate categories with conditional vectors of their own. Per pattern the
// categories are summed relative to the largest category scale sum m_h,
// kept as the categories come (the first on ties): when a later category
// has a larger one the sums so far are brought to its offset.
template <bool D, bool SAY = D>
int BranchCategories(double t, int a, int r, const double* xsub, double* out, double* work) {
  const int K = com.ncatG, npatt = com.npatt, ngene = com.ngene;
  const int setgene = com.Mgene > 1 || com.nalpha > 1;
  double* acc = work + 48;  // per pattern: f, f', f'', m, then the terms
  // 1. P(t) and the weight of every category and gene, and the vectors of
  // each category, the model state set category by category, gene by gene.
  const size_t ncg = static_cast<size_t>(K) * ngene;
  matrices.resize((MATRIX_DOUBLES + 1) * ncg);
  double* freq = matrices.data() + MATRIX_DOUBLES * ncg;
  rootSides.clear();
  sonVectors.clear();
  if (!setgene) BranchEigenSystem(a);
  for (int c = 0; c < K; c++) {
    rootSides.emplace_back(r, c);  // the root's block of this category
    sonVectors.push_back(CategoryConP(a, c));
    ratecat.currentCatRate = ratecat.catRate[c];
    for (int g = 0; g < ngene; g++) {
      if (setgene) {
        SetGenePar(g, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, xsub);
        if (com.nalpha > 1) ratecat.currentCatRate = ratecat.catRate[c];
        BranchEigenSystem(a);
      }
      const size_t cg = static_cast<size_t>(c) * ngene + g;
      double* m = matrices.data() + MATRIX_DOUBLES * cg;
      EigenPMatrices(t, com.rgene[g] * ratecat.currentCatRate, D, m);
      std::copy(com.pi, com.pi + 4, m + 48);
      freq[cg] = ratecat.catFreq[c];
    }
  }
  ratecat.currentCatRate = 1.0;
  const ScaleOffsets* sc = cond.nscale > 0 ? &CurrentScales() : nullptr;

  // 2. Per block of patterns: the categories summed, then the terms and
  // their sums as with one rate.
  const kernel::KernelSet& k = kernel::Kernels();
  const size_t np = static_cast<size_t>(npatt);
  totals.Reset(npatt);
  threads::ForBlocks(0, npatt, branchBlocks.categories, [&](int b0, int b1) {
    double sums[3 * CHUNK];
    std::fill(acc + ptrdiff_t{4} * b0, acc + ptrdiff_t{4} * b1, 0.0);
    for (int g = 0; g < ngene; g++) {
      const int lo = std::max(b0, com.genePatt[g]), hi = std::min(b1, com.genePatt[g + 1]);
      for (int h0 = lo; h0 < hi; h0 += CHUNK) {
        const int h1 = std::min(h0 + CHUNK, hi), n = h1 - h0;
        for (int c = 0; c < K; c++) {
          const size_t cg = static_cast<size_t>(c) * ngene + g;
          const double* m = matrices.data() + MATRIX_DOUBLES * cg;
          BlockSums<D>(k, rootSides[static_cast<size_t>(c)], m, m + 48,
                       sonVectors[static_cast<size_t>(c)], h0, h1, sums);
          for (int h = h0; h < h1; h++) {
            double* o = acc + 4 * static_cast<size_t>(h);
            double wt = freq[cg];
            if (sc) {
              const size_t i = static_cast<size_t>(c) * np + h;
              if (c > 0) {
                const double back = sc->back[i];
                o[0] *= back;
                o[1] *= back;
                o[2] *= back;
              }
              wt *= sc->e[i];
            }
            o[0] += wt * sums[h - h0];
            if (D) {
              o[1] += wt * sums[n + h - h0];
              o[2] += wt * sums[2 * n + h - h0];
            }
          }
        }
      }
    }
    for (int h = b0; h < b1; h++)
      PatternTerms<D>(acc + 4 * static_cast<size_t>(h), sc ? sc->m[static_cast<size_t>(h)] : 0);
    totals.AddBlock(b0, b1, [&](int h, double* a4) { AddTerms<D>(acc, h, a4); });
  });

  // 3. The sums; the warnings about small patterns in pattern order.
  double tot[4];
  totals.Total(tot);
  out[0] = tot[0];
  if (D) out[1] = tot[1], out[2] = tot[2];
  for (int h = 0; h < npatt && tot[3] > 0; h++) {
    const double* o = acc + 4 * static_cast<size_t>(h);
    if (com.fpatt[static_cast<size_t>(h)] == 0 || !(o[0] < SMALL_F)) continue;
    if (SAY)
      printf("small fh[%d] = %10.6e\n", h, o[0]);
    else
      printf("small (lfunt_SiteClass): fh[%d] = %10.6e\n", h, o[0]);
  }
  return 0;
}

}  // namespace

BranchBlocks branchBlocks;

int BranchWorkDoubles() { return 48 + (cond.conPPerCat ? 4 * com.npatt : 0); }

void HoldBranchScales() {
  scales.held = 0;
  if (cond.nscale > 0) ComputeScales(scales);
  scales.held = 1;
}

void ReleaseBranchScales() { scales.held = 0; }

int lfunBranch(double t, int a, int r, const double* xsub, double* out, double* work) {
  return BranchOneRate<false>(t, a, r, xsub, out, work);
}

int lfunBranchDerivs(double t, int a, int r, const double* xsub, double* out, double* work) {
  return BranchOneRate<true>(t, a, r, xsub, out, work);
}

int lfunt_SiteClass(double t, int a, int r, const double* xsub, double* out, double* work) {
  return BranchCategories<false>(t, a, r, xsub, out, work);
}

namespace {

void CheckSiteClassSpace() {
  const size_t need = 16 * (16 + 2 * static_cast<size_t>(com.npatt));
  if (com.sspace < need) {
    printf("\n%d bytes in space, %d bytes needed", static_cast<int>(com.sspace),
           static_cast<int>(need));
    FatalError("lfuntdd_SiteClass: not enough memory is allocated.\nLet me know");
  }
}

}  // namespace

int lfuntdd_SiteClass(double t, int a, int r, const double* xsub, double* out, double* work) {
  CheckSiteClassSpace();
  return BranchCategories<true>(t, a, r, xsub, out, work);
}

int BranchTrial(double t, int a, int r, const double* xsub, double* out, double* work) {
  if (!cond.conPPerCat) return BranchOneRate<true, false>(t, a, r, xsub, out, work);
  CheckSiteClassSpace();
  return BranchCategories<true, false>(t, a, r, xsub, out, work);
}
