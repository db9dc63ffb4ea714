// Comparison of the trees of one data set from their per-pattern
// log-likelihoods: the best tree, the standard error of every tree's
// log-likelihood difference from it, the Kishino-Hasegawa normal test (pKH),
// RELL bootstrap proportions (pRELL) and the Shimodaira-Hasegawa test (pSH).
#pragma once
#include <cstdio>
#include <vector>

// Reads the per-pattern log-likelihoods of ntree (>= 2) trees back from the
// site-likelihood file flnf (rewound by the caller; its patterns must be
// those of com: ls, npatt, fpatt, ngene, lgene, genePatt), writes the
// comparison table and notes to fout and the best tree, its lnL and the
// RELL proportions to com.frst1 (when open; no line end).
// The bootstrap draws come from the shared random stream.
// Returns 0, or -1 when a tree or pattern number of the file is out of order
// or missing (message printed, no table). A head that does not match the
// data ends the run (FatalError).
int pRELL(FILE* flnf, FILE* fout, int ntree);

// The same tests on values kept in memory: lnf[t * npatt + h] is tree t's
// log-likelihood of pattern h (0 for a pattern of weight 0), as "lnf" holds
// it; fewer than ntree x npatt values (a rate model that gives none per
// pattern) end the tests after the heading, as a file without its pattern
// lines does. The run's tree evaluation calls this one.
int pRELL(const std::vector<double>& lnf, FILE* fout, int ntree);
