// The run's steps for the trees of the tree file (runmode 0).
#pragma once
#include <cstdio>

// Runmode-0 analysis of the current data set, step by step for each tree of
// com.treef: the fit and its result block (likelihood/evaluate.h), then the
// analyses RateAncestor asks for (rates for sites into "rates", ancestral
// states into "rst"). After the last tree, with several trees, the tree
// tests on the trees' per-pattern log-likelihoods.
void EvaluateTrees(FILE* fout);
