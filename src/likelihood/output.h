// The listing of the estimates by name after each fitted tree.
#pragma once
#include <cstdio>

// Writes "\nDetailed output identifying parameters\n" and the estimates in x
// named by model block: clock rates and node times, gene rates, kappa or the
// rate matrix (per gene, per branch or per node under the non-homogeneous
// models), gamma shapes with their rate categories, rho, nonparametric
// categories. var: the com.np x com.np covariance matrix when standard
// errors were computed, else null. x holds frequencies (not log ratios) and,
// under a clock, node ages. May rediscretise the gamma categories and, under
// nhomo >= 3, install x (SetPar).
void DetailedOutput(FILE* fout, const double* x, const double* var);
