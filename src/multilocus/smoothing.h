// Steps 1 and 2 of the multi-locus dating under clock 6: branch lengths of
// every gene tree without a clock (written to "in.BV"), then ad hoc rate
// smoothing of node ages and branch rates fitted to those lengths, and the
// collapse of each locus's rates into rate groups ("RateDist.txt").
//
// Step-2 parameter vector: the ntime - 1 time parameters of the master tree,
// then for every locus one rate per gene-tree node but the root (node
// order), then one nu per locus.
#pragma once
#include <cstdio>
#include <vector>

// The state of steps 1 and 2. Written by EstimateBranchesAndRates; read by
// SmoothingObjective.
struct SmoothingRecord {
  std::vector<double> variance;  // per gene-tree node of every locus: variance of its step-1 length
  std::vector<int> nodeBase;     // start of each locus's nodes in variance
  std::vector<double> mr;        // per locus: the rate from its calibrations
  std::vector<std::vector<double>> length;  // per locus and node: the step-1 branch length
  // Per locus the ages, rates and nu of the last objective call and its
  // terms there (SmoothingObjective).
  std::vector<std::vector<double>> lastIn;
  std::vector<double> lastF;
};
extern SmoothingRecord smooth;

// Steps 1 and 2; leaves the step-3 start of the times and group rates in x.
// xb: bounds scratch (pairs); space: minimiser scratch.
void EstimateBranchesAndRates(FILE* fout, double* x, double (*xb)[2], std::vector<double>& space);

// Step-1 set-up of the current locus: com.np, x and the bounds.
void SetupLocusBranchFit(double* x, double (*xb)[2]);

// A rough rate of the current locus (step-1 branch lengths on its gene
// tree) from its calibrated nodes.
double RateFromCalibrations();

// The step-2 objective.
double SmoothingObjective(double* x, int np);

// Every tip's rate (label) becomes the mean of its own and its father's.
void SmoothTipRates(int node);

// The rate groups of a locus: cutting points of K groups over (min, max).
void RateCuts(int K, double min, double max, double* cut);
