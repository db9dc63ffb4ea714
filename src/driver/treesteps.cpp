#include "driver/treesteps.h"

#include <vector>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "likelihood/evaluate.h"
#include "treetests/rell.h"
#include "util/files.h"

void EvaluateTrees(FILE* fout) {
  // Only the runs that compute rates for sites write "rates"; opened before
  // the evaluation's files, so that the run lists them in that order.
  FILE* frate =
      com.alpha > 0 && com.RateAncestor ? OpenFile(ResultName("rates").c_str(), "w") : nullptr;
  TreeEvaluation evaluation(fout);
  std::vector<double> siteLnL;  // tree by tree, npatt values each
  bool everyTree = true;        // every fit gave its per-pattern values
  TreeFit fit;
  while (evaluation.FitNext(fit)) {
    if (com.RateAncestor) RateAncestorAnalyses(frate, fit.x.data(), fit.np);
    everyTree = everyTree && !fit.siteLnL.empty();
    siteLnL.insert(siteLnL.end(), fit.siteLnL.begin(), fit.siteLnL.end());
  }
  const int ntree = evaluation.Finish();
  CloseFile(frate);
  if (!everyTree) siteLnL.clear();
  if (ntree > 1) pRELL(siteLnL, fout, ntree);
}
