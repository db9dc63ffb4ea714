#include "multilocus/smoothing.h"

#include "util/error.h"

SmoothingRecord smooth;

void EstimateBranchesAndRates(FILE*, double*, double (*)[2], std::vector<double>&) {
  FatalError("clock = 6 is not available in this version");
}
