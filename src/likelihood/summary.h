// The summary of a run for scripts: per data set and tree the model, lnL,
// the parameter counts, AIC, AICc and BIC, every estimate by name with its
// standard error, and the tree; per data set the table of the tree tests.
// Filled by the tree evaluation (SummariseTree) and the tree tests
// (SummariseTreeTest); written once at the end of the run as JSON.
#pragma once
#include <string>
#include <vector>

struct SummaryEstimate {
  std::string name;
  double estimate = 0;
  double se = -1;  // -1: not computed
  std::string mark;  // "*" on a bound, "**" flat: no standard error
};

struct SummaryTree {
  int tree = 0;  // 1-based, in the order of the tree file
  std::string model;
  int ncatG = 0;  // gamma rate categories; 0 without gamma
  int clock = 0;
  double lnL = 0;
  int np = 0;        // free parameters as the main output counts them
  int npFreq = 0;    // the same with the base frequencies taken from the data
  int sites = 0;     // sample size of AICc and BIC
  std::vector<SummaryEstimate> estimates;
  std::string newick;
};

struct SummaryTreeTest {
  int tree = 0;
  bool best = false;
  double lnL = 0, dlnL = 0, se = 0, pKH = -1, pSH = -1, pRELL = 0;
};

struct SummaryDataSet {
  int dataset = 1;
  int gene = 0;  // 0: the whole data set; g: gene g analysed on its own
  int ns = 0, ls = 0, npatt = 0;
  std::vector<SummaryTree> trees;
  std::vector<SummaryTreeTest> tests;
};

// Written by the driver (dataset, gene), SummariseTree and SummariseTreeTest;
// read by WriteSummary.
struct SummaryRecord {
  int seed = 0;  // the run's seed, as the main output prints it
  int dataset = 1;
  int gene = 0;
  std::vector<SummaryDataSet> sets;
};
extern SummaryRecord summary;

// The parameter count with the base frequencies: np plus the frequencies the
// model takes from the data (3 per frequency set, 1 for the GC content of
// T92, none for JC69, K80 and UNREST or when they are estimated).
int CountWithFrequencies(int np);

// AIC, AICc and BIC of a fit with k free parameters on n sites.
double AIC(double lnL, int k);
double AICc(double lnL, int k, int n);
double BIC(double lnL, int k, int n);

// One fitted tree (itree 0-based) of the current data set: the estimates x
// as printed, the covariance matrix var (np x np) or null, and -lnL.
void SummariseTree(int itree, const double* x, const double* var, double minusLnL);

// One row of the table of the tree tests of the current data set.
void SummariseTreeTest(const SummaryTreeTest& row);

// Writes the summary as JSON into the named file (registered like the other
// result files).
void WriteSummary(const std::string& name);
