// The likelihood in the length of one branch at the root, with analytic
// derivatives from the eigen system.
#include "likelihood/branchlik.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/kernel/dispatch.h"
#include "likelihood/kernel/kernel.h"
#include "likelihood/lfun.h"
#include "likelihood/models.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"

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

// P(t) into P[0..15] and, with D, dP/dt into P[16..31] and d2P/dt2 into
// P[32..47], every root multiplied by rate (gene rate x category rate).
// No clamping of rounding below zero: the derivatives must match the value.
template <bool D>
void BranchMatrices(double t, double rate, double* P) {
  const int nr = nRoots;
  double e[4], r[4];
  for (int k = 0; k < nr; k++) {
    r[k] = Root[k] * rate;
    e[k] = std::exp(r[k] * t);
  }
  for (int ij = 0; ij < 16; ij++) {
    const double* c = Cijk + ij * nr;
    double p = 0, dp = 0, ddp = 0;
    for (int k = 0; k < nr; k++) {
      const double ce = c[k] * e[k];
      p += ce;
      if (D) {
        dp += ce * r[k];
        ddp += ce * r[k] * r[k];
      }
    }
    P[ij] = p;
    if (D) {
      P[16 + ij] = dp;
      P[32 + ij] = ddp;
    }
  }
}

// The data on the root's side of the branch for one pattern: the weights
// w_i = pi_i x conP[r][h][i], or, for a tip at the root known only by its
// state (clean data), pi_z at its state z and 0 elsewhere.
struct RootSide {
  const double* v = nullptr;         // root vector, or null
  const unsigned char* z = nullptr;  // root tip's states, or null
  explicit RootSide(int r) {
    if (com.cleandata && r < com.ns)
      z = com.seqdata[static_cast<size_t>(r)].data();
    else
      v = nodes[r].conP;
  }
};

// f, f' and f'' of pattern h: sum over i of w_i sum over j of M[i][j] a_j,
// for M = P, dP, d2P.
template <bool D>
inline void PatternSums(const RootSide& rs, const double* P, const double* av, int h, double* s) {
  const double* a = av + 4 * static_cast<size_t>(h);
  double f = 0, d1 = 0, d2 = 0;
  auto row = [&](int i, double w) {
    const double* p = P + 4 * i;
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
    row(i, com.pi[i]);
  } else {
    const double* rv = rs.v + 4 * static_cast<size_t>(h);
    for (int i = 0; i < 4; i++) row(i, com.pi[i] * rv[i]);
  }
  s[0] = f;
  if (D) {
    s[1] = d1;
    s[2] = d2;
  }
}

// Patterns per block of sums.
constexpr int CHUNK = 64;

// The sums of PatternSums for the patterns [h0, h1) (at most CHUNK): f of
// pattern h at s[h - h0] and, with D, f' and f'' n and 2n further on
// (n = h1 - h0). Through the kernels, four patterns at a time where the CPU
// can, with the same bits.
template <bool D>
void BlockSums(const RootSide& rs, const double* P, const double* av, int h0, int h1, double* s) {
  const int n = h1 - h0;
  if (rs.z) {
    double t[3] = {0, 0, 0};
    for (int h = h0; h < h1; h++) {
      PatternSums<D>(rs, P, av, h, t);
      for (int m = 0; m < (D ? 3 : 1); m++) s[m * n + h - h0] = t[m];
    }
    return;
  }
  const kernel::KernelSet& k = kernel::Kernels();
  (k.branchSums ? k.branchSums : kernel::BranchSums)(P, D ? 3 : 1, com.pi, rs.v, av, s, h0, h1);
}

// Adds the terms of one pattern of weight w with sums s (f, f', f'') and log
// offset m to out (-lnL, d1, d2).
template <bool D>
inline void AddPattern(double w, const double* s, double m, double* out) {
  if (s[0] <= 0) {
    out[0] -= w * (LOG_NONPOSITIVE + m);
    return;
  }
  out[0] -= w * (std::log(s[0]) + m);
  if (D) {
    const double g = s[1] / s[0];
    out[1] -= w * g;
    out[2] -= w * (s[2] / s[0] - g * g);
  }
}

// One rate for all sites.
template <bool D>
int BranchOneRate(double t, int a, int r, const double* xsub, double* out, double* work) {
  const RootSide rs(r);
  const double* av = nodes[a].conP;
  double s[3] = {0, 0, 0};
  out[0] = 0;
  if (D) out[1] = out[2] = 0;
  if (com.Mgene <= 1) BranchEigenSystem(a);
  for (int g = 0; g < com.ngene; g++) {
    if (com.Mgene > 1) {
      SetGenePar(g, 1, 1, 0, xsub);
      BranchEigenSystem(a);
    }
    BranchMatrices<D>(t, com.rgene[g], work);
    double sums[3 * CHUNK];
    for (int h0 = com.genePatt[g]; h0 < com.genePatt[g + 1]; h0 += CHUNK) {
      const int h1 = std::min(h0 + CHUNK, com.genePatt[g + 1]), n = h1 - h0;
      BlockSums<D>(rs, work, av, h0, h1, sums);
      for (int h = h0; h < h1; h++) {
        const double w = com.fpatt[static_cast<size_t>(h)];
        if (w == 0) continue;
        s[0] = sums[h - h0];
        if (D) s[1] = sums[n + h - h0], s[2] = sums[2 * n + h - h0];
        if (noisy > 0 && s[0] < 1e-250) {
          if (D) {
            printf("too small: fh[%d] = %10.6e\n", h, s[0]);
            WriteTreeP(stdout, 0, PrBranch);
            printf("\n");
          } else {
            printf("a bit too small: fh[%d] = %10.6e\n", h, s[0]);
          }
        }
        AddPattern<D>(w, s, cond.nscale > 0 ? PatternScaleSum(h) : 0, out);
      }
    }
  }
  return 0;
}

// Rate categories with conditional vectors of their own. Per pattern the
// categories are summed relative to the largest category scale sum m_h,
// kept as the categories come (the first on ties): when a later category
// has a larger one the sums so far are brought to its offset.
template <bool D>
int BranchCategories(double t, int a, int r, const double* xsub, double* out, double* work) {
  const int K = com.ncatG, npatt = com.npatt;
  const int setgene = com.Mgene > 1 || com.nalpha > 1;
  const bool scaled = cond.nscale > 0;
  double* P = work;
  double* acc = work + 48;  // per pattern: f, f', f'', m
  for (int h = 0; h < npatt; h++) acc[4 * h] = acc[4 * h + 1] = acc[4 * h + 2] = acc[4 * h + 3] = 0;
  if (!setgene) BranchEigenSystem(a);
  double s[3] = {0, 0, 0};
  for (int c = 0; c < K; c++) {
    if (c > 0) ShiftCategoryBlocks(1);
    const RootSide rs(r);  // the root's block of this category
    const double* av = nodes[a].conP;
    ratecat.currentCatRate = ratecat.catRate[c];
    for (int g = 0; g < com.ngene; g++) {
      if (setgene) {
        SetGenePar(g, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, xsub);
        if (com.nalpha > 1) ratecat.currentCatRate = ratecat.catRate[c];
        BranchEigenSystem(a);
      }
      BranchMatrices<D>(t, com.rgene[g] * ratecat.currentCatRate, P);
      const double freq = ratecat.catFreq[c];
      double sums[3 * CHUNK];
      for (int h0 = com.genePatt[g]; h0 < com.genePatt[g + 1]; h0 += CHUNK) {
        const int h1 = std::min(h0 + CHUNK, com.genePatt[g + 1]), n = h1 - h0;
        BlockSums<D>(rs, P, av, h0, h1, sums);
        for (int h = h0; h < h1; h++) {
          if (com.fpatt[static_cast<size_t>(h)] == 0) continue;
          s[0] = sums[h - h0];
          if (D) s[1] = sums[n + h - h0], s[2] = sums[2 * n + h - h0];
          double* o = acc + 4 * static_cast<size_t>(h);
          double wt = freq;
          if (scaled) {
            const double sc = PatternScaleSum(h);
            if (c == 0) {
              o[3] = sc;
            } else if (sc > o[3]) {
              const double back = std::exp(o[3] - sc);
              o[0] *= back;
              o[1] *= back;
              o[2] *= back;
              o[3] = sc;
            }
            wt *= std::exp(sc - o[3]);
          }
          o[0] += wt * s[0];
          if (D) {
            o[1] += wt * s[1];
            o[2] += wt * s[2];
          }
        }
      }
    }
  }
  if (K > 1) ShiftCategoryBlocks(-(K - 1));
  ratecat.currentCatRate = 1.0;

  out[0] = 0;
  if (D) out[1] = out[2] = 0;
  for (int h = 0; h < npatt; h++) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    if (w == 0) continue;
    const double* o = acc + 4 * static_cast<size_t>(h);
    if (o[0] < 1e-250) {
      if (D)
        printf("small fh[%d] = %10.6e\n", h, o[0]);
      else
        printf("small (lfunt_SiteClass): fh[%d] = %10.6e\n", h, o[0]);
    }
    AddPattern<D>(w, o, o[3], out);
  }
  return 0;
}

}  // namespace

int BranchWorkDoubles() { return 48 + (cond.conPPerCat ? 4 * com.npatt : 0); }

int lfunBranch(double t, int a, int r, const double* xsub, double* out, double* work) {
  return BranchOneRate<false>(t, a, r, xsub, out, work);
}

int lfunBranchDerivs(double t, int a, int r, const double* xsub, double* out, double* work) {
  return BranchOneRate<true>(t, a, r, xsub, out, work);
}

int lfunt_SiteClass(double t, int a, int r, const double* xsub, double* out, double* work) {
  return BranchCategories<false>(t, a, r, xsub, out, work);
}

int lfuntdd_SiteClass(double t, int a, int r, const double* xsub, double* out, double* work) {
  const size_t need = 16 * (16 + 2 * static_cast<size_t>(com.npatt));
  if (com.sspace < need) {
    printf("\n%d bytes in space, %d bytes needed", static_cast<int>(com.sspace),
           static_cast<int>(need));
    FatalError("lfuntdd_SiteClass: not enough memory is allocated.\nLet me know");
  }
  return BranchCategories<true>(t, a, r, xsub, out, work);
}
