// The rate groups of the smoothing step.
#include "multilocus/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>

// With 4 groups a = 0.25 + 0.25 ln 4 = 0.59657, and the cuts lie at a^3,
// a^2, a and 1 of the range above the smallest rate.
TEST(RateGroups, CuttingPoints) {
  double cut[4];
  RateCuts(4, 0.2, 1.2, cut);
  const double a = 0.25 + 0.25 * std::log(4.0);
  EXPECT_NEAR(a, 0.596574, 1e-6);
  const double expect[4] = {0.2 + std::pow(a, 3), 0.2 + a * a, 0.2 + a, 1.2};
  for (int g = 0; g < 4; g++) EXPECT_NEAR(cut[g], expect[g], 1e-12) << g;
  EXPECT_NEAR(cut[0] - 0.2, 0.212, 5e-4);
  EXPECT_NEAR(cut[1] - 0.2, 0.356, 5e-4);
  // Many groups: a would pass 1 and is held at 0.99.
  double c30[30];
  RateCuts(30, 0, 1, c30);
  EXPECT_NEAR(c30[28], 0.99, 1e-12);
  EXPECT_DOUBLE_EQ(c30[29], 1);
}
