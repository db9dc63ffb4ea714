// Special functions: gamma, incomplete gamma, normal and chi-square laws,
// discrete gamma rate categories, Gauss-Legendre points, the bivariate normal
// probability and the rate-category transitions of the auto-discrete gamma.
#pragma once

// ln Gamma(x) for x > 0 (x <= 0: fatal "lnGamma not implemented for x<0").
double lnGamma(double x);

// n! for n <= 10 (n > 10: fatal "n>10 in factorial").
int Factorial(int n);

// Regularised lower incomplete gamma ratio P(alpha, x); ln_gamma_alpha is
// lnGamma(alpha). 0 for x = 0, -1 for x < 0 or alpha <= 0 (and for arguments
// on which neither expansion settles).
double IncompleteGamma(double x, double alpha, double ln_gamma_alpha);

// z with NormalCDF(z) = prob (Applied Statistics algorithm AS 70; absolute
// error below 1.5e-8 in z); -999 / 999 in the far tails (q < 1e-20).
double NormalQuantile(double prob);

// Phi(x), the standard normal lower-tail probability (AS 66).
double NormalCDF(double x);

// The prob-quantile of chi-square with v degrees of freedom (AS 91,
// accuracy 5e-7): 0 for prob < 1e-6, 9999 for prob > 0.999999, -1 for v <= 0.
double ChiSquareQuantile(double prob, double v);

// K equally probable categories of the gamma distribution with shape alpha
// and rate beta: freqK[i] = 1/K and rK[i] the mean rate of category i
// (median = 0) or its median scaled to the mean alpha/beta (median = 1).
void DiscreteGammaRates(double* freqK, double* rK, double alpha, double beta, int K, int median);

// Hands out the stored Gauss-Legendre table for npoints = 10, 20, 32 or 64:
// npoints/2 positive abscissae on [-1, 1] in increasing order in *x and their
// weights in *w. Other numbers print "use 10, 20, 32 or 64 nodes for
// legendre." and return -1; else 0.
int GaussLegendrePoints(const double** x, const double** w, int npoints);

// P(X > h, Y > k) for the standard bivariate normal with correlation r
// (|r| > 1: fatal "|r| > 1 in LBinormal").
double LBinormal(double h, double k, double r);

// Auto-discrete gamma with K categories: catTrans (K x K, rows sum to 1) the
// category transitions between neighbouring sites for the correlation rho,
// catFreq and catRate the category means of the gamma with shape and rate
// alpha, *rho1 the correlation of the rates at neighbouring sites.
void AutoDiscreteGamma(double* catTrans, double* catFreq, double* catRate, double* rho1,
                       double alpha, double rho, int K);
