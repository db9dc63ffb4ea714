// Marginal reconstruction of ancestral sequences: the posterior of the four
// nucleotides at every interior node, one node at a time with the tree
// rooted there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "core/runstate.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"
#include "util/vecmat.h"

// Computes the likelihood of each pattern at the root and, for one interior node at a time, the
// posterior of its four states. RootSiteLikelihoods leaves the pattern likelihoods in fh and, with
// several rate categories and scaling, their log scale in ScaleC. PostProbNode moves the root to
// its node and either combines the vectors of all categories at once or goes through them with
// ForEachCategory, dividing by that same fh. The second way therefore needs RootSiteLikelihoods to
// have run with the same parameters. Both functions return minus the log likelihood in lnL.
AncestralRecord anc;

namespace {

size_t NPatt() { return static_cast<size_t>(com.npatt); }

// Doubles of one category block of the interior vectors.
size_t CategoryBlock() { return static_cast<size_t>(tree.nnode - com.ns) * NPatt() * 4; }

// Sum of the log scale factors of pattern h in category m's block.
double CategoryScaleSum(int m, int h) {
  // Categories follow one another in blocks of nscale rows of npatt factors. With 100 patterns and
  // nscale = 3, pattern 5 of category 2 is read at offsets 605, 705 and 805 from scaleBase.
  const double* f = cond.nodeScaleF.data() + cond.scaleBase +
                    static_cast<size_t>(m) * NPatt() * static_cast<size_t>(cond.nscale) +
                    static_cast<size_t>(h);
  double s = 0;
  for (int k = 0; k < cond.nscale; k++) s += f[static_cast<size_t>(k) * NPatt()];
  return s;
}

// The loop over genes in case A does not call SetGeneModel, so each gene's frequencies are fetched
// here rather than from com.pi.
const double* GenePi(int g) { return com.Mgene > 1 ? com.piGene[g] : com.pi; }

// The first state with the largest value.
int BestOf(const double* t, int n) {
  int b = 0;
  for (int k = 1; k < n; k++)
    if (t[k] > t[b]) b = k;
  return b;
}

// Runs fn(m) for every rate category m of gene g with the category's
// vectors computed at inode (category blocks moved in turn when the vectors
// are kept per category).
template <class F>
void ForEachCategory(int inode, int g, double* x, F fn) {
  // fn has to use the vectors during its own turn, as the next category may overwrite them. The K
  // - 1 single shifts are undone by one shift back, and the rate returns to 1, so callers find the
  // state they left.
  const int K = com.ncatG;
  for (int m = 0; m < K; m++) {
    if (m > 0 && cond.conPPerCat) ShiftCategoryBlocks(1);
    ratecat.currentCatRate = ratecat.catRate[m];
    NodeConditionals(inode, g, x);
    fn(m);
  }
  if (cond.conPPerCat && K > 1) ShiftCategoryBlocks(-(K - 1));
  ratecat.currentCatRate = 1.0;
}

void SetGeneModel(int g, double* x) {
  // Parameters shared by all genes stay as SetPar left them.
  if (com.Mgene > 1 || com.nalpha > 1)
    SetGenePar(g, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, x);
}

}  // namespace

bool MarginalByCategoryBlocks() { return com.ncatG >= 2 && FitMethod() == 1 && cond.conPPerCat; }

// With one category ScaleC is not touched and may be null. With more, the likelihood of pattern h
// is fh[h] * exp(ScaleC[h]) when scaling is on.
void RootSiteLikelihoods(double* x, double* lnL, double* fh, double* ScaleC) {
  if (MarginalByCategoryBlocks()) FatalError("don't need this?");
  SetPar(x);
  std::fill(fh, fh + com.npatt, 0.0);
  double L = 0;
  const int root = tree.root;
  if (com.ncatG <= 1) {
    for (int g = 0; g < com.ngene; g++) {
      if (com.Mgene > 1) SetGenePar(g, 1, 1, 0, x);
      NodeConditionals(root, g, x);
      const double* v = nodes[root].conP;
      for (int h = com.genePatt[g]; h < com.genePatt[g + 1]; h++) {
        const double* o = v + 4 * static_cast<size_t>(h);
        fh[h] = o[0] * com.pi[0] + o[1] * com.pi[1] + o[2] * com.pi[2] + o[3] * com.pi[3];
        const double w = com.fpatt[static_cast<size_t>(h)];
        // Skipping patterns of weight 0 also avoids 0 times the log of 0, which would turn the
        // whole sum into NaN.
        if (w == 0) continue;
        L -= std::log(fh[h]) * w;
        if (cond.nscale > 0) L -= w * PatternScaleSum(h);
      }
    }
    *lnL = L;
    return;
  }
  for (int g = 0; g < com.ngene; g++) {
    SetGeneModel(g, x);
    ForEachCategory(root, g, x, [&](int r) {
      const double* v = nodes[root].conP;
      for (int h = com.genePatt[g]; h < com.genePatt[g + 1]; h++) {
        const double* o = v + 4 * static_cast<size_t>(h);
        const double f = com.pi[0] * o[0] + com.pi[1] * o[1] + com.pi[2] * o[2] + com.pi[3] * o[3];
        double b = 1;
        if (cond.nscale > 0) {
          const double S = PatternScaleSum(h);
          // ScaleC keeps the largest log scale met so far, so the exponents are never positive and
          // cannot overflow. If the first category has -100 and the second -90, the sum so far is
          // multiplied by exp(-10) and ScaleC becomes -90; a second value of -120 would instead
          // shrink the new term by exp(-20).
          if (r == 0) {
            ScaleC[h] = S;
          } else if (S <= ScaleC[h]) {
            b = std::exp(S - ScaleC[h]);
          } else {
            fh[h] *= std::exp(ScaleC[h] - S);
            ScaleC[h] = S;
          }
        }
        fh[h] += f * ratecat.catFreq[r] * b;
      }
    });
  }
  for (int h = 0; h < com.npatt; h++) {
    const double w = com.fpatt[static_cast<size_t>(h)];
    if (w == 0) continue;
    L -= w * std::log(fh[h]);
    if (cond.nscale > 0) L -= w * ScaleC[h];
  }
  *lnL = L;
}

// Fills post with four posteriors per pattern and writes the best state and its probability to the
// node's row in charNode and prob. fh and ScaleC are used in case B only.
int PostProbNode(int inode, double* x, const double* fh, double* ScaleC, double* lnL, double* post,
                 unsigned char* charNode, double* prob) {
  const size_t r = static_cast<size_t>(inode - com.ns) * NPatt();
  const int K = com.ncatG;
  double L = 0;
  std::fill(post, post + 4 * NPatt(), 0.0);
  // Case A needs every category's vectors at once; without vectors per
  // category the categories are done one after another (case B, the same
  // posterior).
  const bool caseA = K < 2 || MarginalByCategoryBlocks();
  if (caseA) {
    // Only the vectors on the path from the previous root are redone.
    std::fill(conPValid.begin(), conPValid.end(), 1);
    // Relies on valid vectors for the root in force on entry, since all were just marked as such;
    // the caller has to compute them before the first node.
    MoveRoot(inode);
    ConditionalsAllCats(inode, x);
    // Per pattern on the threads, its term of lnL summed afterwards in
    // pattern order.
    std::vector<double> term(NPatt(), 0.0);
    for (int g = 0; g < com.ngene; g++) {
      const double* pi = GenePi(g);
      const double work = K < 2 ? 8.0 : K * (8.0 + cond.nscale);
      ForPatternBlocks(com.genePatt[g], com.genePatt[g + 1], work, [&](int h0, int h1) {
        // Local to the block, so each thread has its own.
        double sc[NCATG];
        for (int h = h0; h < h1; h++) {
          double* p = post + 4 * static_cast<size_t>(h);
          double f = 0, e = 0;
          if (K < 2) {
            const double* o = nodes[inode].conP + 4 * static_cast<size_t>(h);
            for (int k = 0; k < 4; k++) f += p[k] = o[k] * pi[k];
            if (cond.nscale > 0) e = PatternScaleSum(h);
          } else {
            int ebest = 0;
            if (cond.nscale > 0) {
              for (int m = 0; m < K; m++) sc[m] = CategoryScaleSum(m, h);
              // The largest log scale becomes the reference, so the factors below are at most 1.
              // Sums of -200 and -210 give e = -200 and factors 1 and exp(-10).
              ebest = BestOf(sc, K);
              e = sc[ebest];
            }
            for (int m = 0; m < K; m++) {
              // The vectors of category m lie m whole blocks after those of category 0.
              const double* o = nodes[inode].conP + static_cast<size_t>(m) * CategoryBlock() +
                                4 * static_cast<size_t>(h);
              const double c = cond.nscale > 0 ? std::exp(sc[m] - e) : 1.0;
              for (int k = 0; k < 4; k++) {
                const double v = ratecat.catFreq[m] * pi[k] * o[k] * c;
                p[k] += v;
                f += v;
              }
            }
          }
          // A pattern of likelihood 0 keeps four zeros instead of dividing by 0; its best state is
          // then 0 with probability 0.
          if (f > 0)
            for (int k = 0; k < 4; k++) p[k] /= f;
          const int best = BestOf(p, 4);
          charNode[r + static_cast<size_t>(h)] = static_cast<unsigned char>(best);
          prob[r + static_cast<size_t>(h)] = p[best];
          const double w = com.fpatt[static_cast<size_t>(h)];
          if (w != 0) term[static_cast<size_t>(h)] = (std::log(f) + e) * w;
        }
      });
      // Adding in pattern order keeps the rounding, and so the last digits of L, independent of
      // how the threads divided the work.
      for (int h = com.genePatt[g]; h < com.genePatt[g + 1]; h++)
        if (com.fpatt[static_cast<size_t>(h)] != 0) L -= term[static_cast<size_t>(h)];
    }
  } else {
    // The categories take turns here, so nothing computed earlier is reused.
    std::fill(conPValid.begin(), conPValid.end(), 0);
    MoveRoot(inode);
    for (int g = 0; g < com.ngene; g++) {
      SetGeneModel(g, x);
      ForEachCategory(inode, g, x, [&](int m) {
        const double* v = nodes[inode].conP;
        ForPatternBlocks(
            com.genePatt[g], com.genePatt[g + 1], 8.0 + cond.nscale, [&](int h0, int h1) {
              for (int h = h0; h < h1; h++) {
                // Brings the term to the scale of fh[h], which was summed relative to ScaleC[h];
                // otherwise the division by fh[h] below would not give probabilities.
                const double o = cond.nscale > 0 ? std::exp(PatternScaleSum(h) - ScaleC[h]) : 1.0;
                double* p = post + 4 * static_cast<size_t>(h);
                for (int k = 0; k < 4; k++)
                  p[k] += o * com.pi[k] * ratecat.catFreq[m] * v[4 * static_cast<size_t>(h) + k];
              }
            });
      });
    }
    // Per pattern on the threads; the check and the sum afterwards, in
    // pattern order.
    std::vector<double> lf(NPatt(), 0.0);
    // One char per pattern, because vector<bool> packs flags into shared words, where threads
    // writing neighbouring patterns would clash.
    std::vector<char> bad(NPatt(), 0);
    ForPatternBlocks(0, com.npatt, 8, [&](int h0, int h1) {
      for (int h = h0; h < h1; h++) {
        double* p = post + 4 * static_cast<size_t>(h);
        for (int k = 0; k < 4; k++) p[k] /= fh[h];
        const double w = com.fpatt[static_cast<size_t>(h)];
        // fh comes from another root position, so a sum of 1 confirms that both computations agree
        // on the pattern's likelihood. Patterns of weight 0 are exempt.
        if (w != 0 && std::fabs(1 - (p[0] + p[1] + p[2] + p[3])) > 1e-5)
          bad[static_cast<size_t>(h)] = 1;
        const int best = BestOf(p, 4);
        charNode[r + static_cast<size_t>(h)] = static_cast<unsigned char>(best);
        prob[r + static_cast<size_t>(h)] = p[best];
        if (w != 0) lf[static_cast<size_t>(h)] = std::log(fh[h]);
      }
    });
    for (int h = 0; h < com.npatt; h++) {
      // Raised here and not inside the threaded block, so the first bad pattern in order stops the
      // run.
      if (bad[static_cast<size_t>(h)]) FatalError("PostProbNode: sum!=1");
      const double w = com.fpatt[static_cast<size_t>(h)];
      if (w != 0) {
        // Built from fh and ScaleC alone, so in case B every node reports the same value.
        L -= lf[static_cast<size_t>(h)] * w;
        if (cond.nscale > 0) L -= ScaleC[h] * w;
      }
    }
  }
  *lnL = L;
  return 0;
}
