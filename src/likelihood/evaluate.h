// Fitting the model on every tree of the tree file (runmode 0) and writing
// each tree's result block: the lnL line, the estimates, standard errors, the
// tree length, the trees with branch lengths and the detailed parameter
// listing; the per-pattern log-likelihoods of every tree go to "lnf".
#pragma once
#include <cstdio>

// The analyses RateAncestor asks for after each fit (rates for sites and
// ancestral sequences), installed by the driver: (the "rates" file, null
// without rate categories; the estimates; np).
using RateAncestorFunction = void (*)(FILE* frate, double* x, int np);

// Kept for the whole run. ntreeDone counts the trees fitted by EvaluateTrees
// over all data sets (never reset); the branch-length notes are printed only
// before the first. Written and read by EvaluateTrees.
struct EvaluateRecord {
  int ntreeDone = 0;
  RateAncestorFunction rateAncestor = nullptr;
};
extern EvaluateRecord evalrec;

// The tree-comparison tests run on "lnf" when there are several trees:
// (site-likelihood file, rewound; main output file; number of trees).
using TreeTestFunction = int (*)(FILE* flnf, FILE* fout, int ntree);

// Runmode-0 analysis of the current data set: reads the trees of com.treef,
// fits each and writes its results to fout. With more than one tree the
// best tree goes to "rst1" and treetests (when given) compares the trees
// from "lnf"; without it the output says the tests are not available.
void EvaluateTrees(FILE* fout, TreeTestFunction treetests = nullptr);

// Fits the current tree, set up by SetupParameters, from x (com.np entries)
// by the fit EvaluateTrees runs for com.method, with its second starts,
// writing nothing. Returns -lnL at the point left in x.
double FitCurrentTree(double* x);
