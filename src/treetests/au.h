// The approximately unbiased (AU) test of the trees of a data set and their
// expected likelihood weights (ELW), from the per-pattern log-likelihoods.
//
// AU (Shimodaira 2002): the sites are resampled at ten scales, r = n'/n =
// 0.5, 0.6, ..., 1.4, n' sites a replicate. For tree i the statistic of a
// replicate is T = max over the other trees of lnL / r minus tree i's lnL / r
// (lnL of the n' sites, so T is on the scale of the n sites). At a threshold
// x the bootstrap probabilities BP_k = P(T <= x) of the scales give
// z_k = -Phi^-1(BP_k), fitted as z_k = d sqrt(r_k) + c / sqrt(r_k) by
// weighted least squares (weights the inverse binomial variances of z_k); the
// p value is 1 - Phi(d - c). The threshold starts at the median of T at
// scale 1 (where the fit is best determined) and is halved towards 0, the
// threshold of the hypothesis "tree i is the best", until the p value settles
// (changes by less than 0.01); a step whose p value moves the wrong way by
// more than 0.05, or that leaves fewer than two scales with 0 < BP < 1, is
// undone. Trees whose values differ by less than the tie tolerance in a
// replicate are both counted as the best.
#pragma once
#include <vector>

#include "treetests/resample.h"

// The scales of the AU test.
constexpr int AU_NSCALE = 10;

struct AUTree {
  double pAU = 0;
  double d = 0, c = 0, rss = 0;  // the fit behind pAU; rss its weighted residual sum
  bool fitted = false;           // false: no threshold gave two scales to fit; pAU is then the
                                 // fraction of the scale-1 replicates in which the tree is best
};

// lnf[t * npatt + h]: tree t's log-likelihood of pattern h. nr replicates at
// each scale, drawn from the shared random stream (scale by scale, replicate
// by replicate, as DrawReplicate draws). One entry per tree.
std::vector<AUTree> AUTest(const double* lnf, int ntree, int npatt, const SiteList& sites, int nr);

// Replicates of the AU test at each scale for ntree trees when the RELL
// bootstrap draws nr: twice as many (its p values follow a fit through the
// scales, whose noise the binomial error of each scale doubles), fewer when
// the statistics of all trees and scales would pass the memory set aside
// for them.
int AUReplicates(int ntree, int nr);

// ELW: the mean over the nr replicates of each tree's likelihood share,
// exp(lnLb[t][r]) / sum over the trees; lnLb[t * nr + r] are the replicate
// log-likelihoods (of the RELL bootstrap).
std::vector<double> ExpectedLikelihoodWeights(const double* lnLb, int ntree, int nr);
