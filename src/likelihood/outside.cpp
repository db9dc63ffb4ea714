// Branch-length derivatives from outside vectors.
#include "likelihood/outside.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/models.h"
#include "likelihood/parameters.h"
#include "likelihood/pmatrix.h"
#include "likelihood/sitemodel.h"
#include "numerics/minimiser.h"
#include "tree/tree.h"
#include "util/threads.h"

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

// One category's matrices of the branch above node s: P (as the
// conditional vectors use it) and dP/dt in the branch length.
struct BranchMatrices {
  double P[16];
  double dP[16];
};

// The numbers one pass down the tree reads, for one gene.
struct Pass {
  int K = 1;                            // rate categories
  double freq[NCATG] = {};              // their probabilities
  std::vector<BranchMatrices> mats;     // [c * nnode + s]
  std::vector<int> order;               // interior nodes, parents first
  size_t block = 0;                     // doubles of one category block of conP1
  bool perCategory = false;             // conP1 holds one block per category
};

// dP/dt at effective rate `rate` (category rate x gene rate) from the eigen
// system into dP, and P into Pe for the agreement check.
void EigenMatrices(double t, double rate, double* Pe, double* dP) {
  double e[4], r[4];
  for (int k = 0; k < nRoots; k++) {
    r[k] = Root[k] * rate;
    e[k] = std::exp(r[k] * t);
  }
  for (int ij = 0; ij < 16; ij++) {
    const double* c = Cijk + ij * nRoots;
    double p = 0, dp = 0;
    for (int k = 0; k < nRoots; k++) {
      p += c[k] * e[k];
      dp += c[k] * e[k] * r[k];
    }
    Pe[ij] = p;
    dP[ij] = dp;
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
      BranchPMatrix(m.P, x, t * rate, s);
      double Pe[16];
      EigenMatrices(t, rate, Pe, m.dP);
      if (t * rate < 1e-200) continue;  // the identity, in both
      for (int ij = 0; ij < 16; ij++)
        if (!(std::fabs(Pe[ij] - m.P[ij]) <= MATRIX_AGREEMENT)) return false;
    }
  }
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
  std::vector<double> G;     // outside vectors below the nodes: nnode x BLOCK x 4
  std::vector<double> Q;     // P_k L_k of the sons: MAXNSONS x BLOCK x 4
  std::vector<double> dQ;    // dP_k L_k
  std::vector<double> wpost; // -w_h post_hc: NCATG x BLOCK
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
    double lf[NCATG], m = -1e300;
    bool any = false;
    for (int c = 0; c < K; c++) {
      const double* v = Vector(pass, tree.root, c) + 4 * static_cast<size_t>(h);
      const double f = pi[0] * v[0] + pi[1] * v[1] + pi[2] * v[2] + pi[3] * v[3];
      if (f > 0) {
        double sc = 0;
        if (cond.nscale > 0) {
          const double* sf = cond.nodeScaleF.data() +
                             static_cast<size_t>(c) * com.npatt * cond.nscale * pass.perCategory + h;
          for (int k = 0; k < cond.nscale; k++) sc += sf[static_cast<size_t>(k) * com.npatt];
        }
        lf[c] = std::log(f) + sc;
        m = std::max(m, lf[c]);
        any = true;
      } else {
        lf[c] = -HUGE_VAL;
      }
    }
    double s = 0;
    for (int c = 0; c < K; c++) s += lf[c] > -HUGE_VAL ? pass.freq[c] * std::exp(lf[c] - m) : 0;
    for (int c = 0; c < K; c++) {
      const double post =
          any && w != 0 && lf[c] > -HUGE_VAL ? pass.freq[c] * std::exp(lf[c] - m) / s : 0;
      wpost[static_cast<size_t>(c) * n + (h - b0)] = -w * post;
    }
  }
}

// Q = P L and dQ = dP L of son k over [b0, b1), pattern-major.
void SonProducts(const Pass& pass, int k, int c, const BranchMatrices& m, int b0, int b1,
                 double* Q, double* dQ) {
  if (com.cleandata && k < com.ns) {
    const unsigned char* z = com.seqdata[static_cast<size_t>(k)].data();
    for (int h = b0; h < b1; h++) {
      double* q = Q + 4 * (h - b0);
      double* dq = dQ + 4 * (h - b0);
      const int j = z[h];
      for (int i = 0; i < 4; i++) {
        q[i] = j < 4 ? m.P[4 * i + j] : 1;
        dq[i] = j < 4 ? m.dP[4 * i + j] : 0;
      }
    }
    return;
  }
  const double* L = Vector(pass, k, c);
  for (int h = b0; h < b1; h++) {
    const double* l = L + 4 * static_cast<size_t>(h);
    double* q = Q + 4 * (h - b0);
    double* dq = dQ + 4 * (h - b0);
    for (int i = 0; i < 4; i++) {
      const double* p = m.P + 4 * i;
      const double* d = m.dP + 4 * i;
      q[i] = p[0] * l[0] + p[1] * l[1] + p[2] * l[2] + p[3] * l[3];
      dq[i] = d[0] * l[0] + d[1] * l[1] + d[2] * l[2] + d[3] * l[3];
    }
  }
}

// The pass down the tree over the patterns [b0, b1) of one gene: adds, for
// every branch, the sum over patterns and categories of -w_h post_hc
// f'/f into acc[ibranch].
void BlockPass(const Pass& pass, int b0, int b1, double* acc) {
  thread_local Scratch sc;
  const int n = b1 - b0, K = pass.K;
  const size_t v = static_cast<size_t>(BLOCK) * 4;
  sc.G.resize(static_cast<size_t>(tree.nnode) * v);
  sc.Q.resize(MAXNSONS * v);
  sc.dQ.resize(MAXNSONS * v);
  sc.wpost.resize(static_cast<size_t>(NCATG) * BLOCK);
  if (K > 1) {
    CategoryWeights(pass, b0, b1, sc.wpost.data());
  } else {
    for (int h = b0; h < b1; h++) sc.wpost[h - b0] = -com.fpatt[static_cast<size_t>(h)];
  }
  for (int c = 0; c < K; c++) {
    const double* wp = sc.wpost.data() + static_cast<size_t>(c) * n;
    const BranchMatrices* mats = pass.mats.data() + static_cast<size_t>(c) * tree.nnode;
    for (const int u : pass.order) {
      const Node& a = nodes[u];
      const int m = a.nson;
      const double* G = u == tree.root ? nullptr : sc.G.data() + static_cast<size_t>(u) * v;
      for (int k = 0; k < m; k++)
        SonProducts(pass, a.sons[k], c, mats[a.sons[k]], b0, b1, sc.Q.data() + k * v,
                    sc.dQ.data() + k * v);
      double num[MAXNSONS];
      for (int h = 0; h < n; h++) {
        double g[4];
        for (int i = 0; i < 4; i++) g[i] = G ? G[4 * h + i] : com.pi[i];
        double denom = 0;
        for (int k = 0; k < m; k++) {
          // O = g x the products of the other sons.
          double o[4] = {g[0], g[1], g[2], g[3]};
          for (int l = 0; l < m; l++) {
            if (l == k) continue;
            const double* q = sc.Q.data() + l * v + 4 * h;
            for (int i = 0; i < 4; i++) o[i] *= q[i];
          }
          const double* q = sc.Q.data() + k * v + 4 * h;
          const double* dq = sc.dQ.data() + k * v + 4 * h;
          num[k] = o[0] * dq[0] + o[1] * dq[1] + o[2] * dq[2] + o[3] * dq[3];
          if (k == 0) denom = o[0] * q[0] + o[1] * q[1] + o[2] * q[2] + o[3] * q[3];
          const int s = a.sons[k];
          if (nodes[s].nson == 0) continue;
          // G below s: the outside vector carried down the branch, rescaled.
          const double* P = mats[s].P;
          double* gs = sc.G.data() + static_cast<size_t>(s) * v + 4 * h;
          double total = 0;
          for (int j = 0; j < 4; j++) {
            gs[j] = o[0] * P[j] + o[1] * P[4 + j] + o[2] * P[8 + j] + o[3] * P[12 + j];
            total += gs[j];
          }
          if (total > 0 && std::isfinite(total)) {
            const double r = 1 / total;
            for (int j = 0; j < 4; j++) gs[j] *= r;
          }
        }
        if (!(denom > 0) || !std::isfinite(denom) || wp[h] == 0) continue;
        const double wd = wp[h] / denom;
        for (int k = 0; k < m; k++) acc[nodes[a.sons[k]].ibranch] += wd * num[k];
      }
    }
  }
}

}  // namespace

bool BranchGradientApplies() {
  const bool oneRate = lnLFunction == lfun;
  const bool gammaCats = lnLFunction == lfundG && com.rho == 0 && cond.conPPerCat;
  return com.clock == 0 && com.nhomo == 0 && com.fix_blength < 2 && com.model <= REV &&
         com.nalpha <= 1 && com.Mgene != 1 && (oneRate || gammaCats) &&
         com.ntime == tree.nbranch && com.ntime > 0 && tree.root >= com.ns;
}

int BranchGradient(const double* x, int n, double* g) {
  if (n != com.np || !BranchGradientApplies()) return 0;
  SetPar(x);
  ConditionalsAllCats(tree.root, x);
  Pass pass;
  pass.perCategory = cond.conPPerCat != 0;
  pass.K = lnLFunction == lfundG ? com.ncatG : 1;
  for (int c = 0; c < pass.K; c++) pass.freq[c] = pass.K > 1 ? ratecat.catFreq[c] : 1;
  pass.block = static_cast<size_t>(tree.nnode - com.ns) * com.npatt * 4;
  PreOrder(tree.root, pass.order);
  const int nb = tree.nbranch;
  // One row of branch sums per block, summed in block order at the end.
  std::vector<double> rows;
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
  for (int i = 0; i < com.ntime; i++) {
    double s = 0;
    for (size_t r = 0; r < nrow; r++) s += rows[r * nb + i];
    g[i] = s;
  }
  return com.ntime;
}

AnalyticBranchGradient::AnalyticBranchGradient() {
  minstate.leadingGradient = BranchGradient;
  minstate.gradientOf = lnLFunction;
}

AnalyticBranchGradient::~AnalyticBranchGradient() {
  minstate.leadingGradient = nullptr;
  minstate.gradientOf = nullptr;
}
