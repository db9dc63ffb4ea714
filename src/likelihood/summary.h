// The summary of a run for scripts: per data set and tree the model, lnL,
// the parameter counts, AIC, AICc and BIC, every estimate by name with its
// standard error, and the tree; per data set the table of the tree tests.
// Filled by the tree evaluation (SummariseTree) and the tree tests
// (SummariseTreeTest); written once at the end of the run as JSON.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct SummaryEstimate {
  std::string name;
  double estimate = 0;
  double se = -1;          // -1: not computed
  std::string mark;        // "*" on a bound, "**" flat: no standard error
  std::string formerName;  // the name earlier versions gave it ("" when the same)
};

struct SummaryTree {
  int tree = 0;  // 1-based, in the order of the tree file
  std::string model;
  int ncatG = 0;  // gamma rate categories; 0 without gamma
  int clock = 0;
  double lnL = 0;
  int np = 0;      // free parameters as the main output counts them
  int npFreq = 0;  // the same with the base frequencies taken from the data
  int sites = 0;   // sample size of AICc and BIC
  std::vector<SummaryEstimate> estimates;
  std::string newick;
  // The rate matrix Q of the fit (16 entries by rows, T C A G) from the eigen
  // system of the fitted model; empty where the model has none of its own
  // (several genes, branch models). For the report; not in the JSON file.
  std::vector<double> rateMatrix;
  // The rest of the tree's record as written: rate categories, the branch
  // names with the taxa below each (an object, kept whole so that it travels
  // between processes as one text).
  nlohmann::ordered_json more = nlohmann::ordered_json::object();
};

struct SummaryTreeTest {
  int tree = 0;
  bool best = false;
  double lnL = 0, dlnL = 0, se = 0, pKH = -1, pSH = -1, pRELL = 0;
  double elw = 0;   // expected likelihood weight
  double pAU = -1;  // P value of the approximately unbiased test
};

struct SummaryDataSet {
  int dataset = 1;
  int gene = 0;  // 0: the whole data set; g: gene g analysed on its own
  int ns = 0, ls = 0, npatt = 0;
  std::vector<SummaryTree> trees;
  std::vector<SummaryTreeTest> tests;
  // The taxa and base frequencies of the data set, and the result of a tree
  // search (an object; empty without one), as written.
  nlohmann::ordered_json more = nlohmann::ordered_json::object();
};

// Written by the driver (dataset, gene), SummariseTree and SummariseTreeTest;
// read by WriteSummary.
struct SummaryRecord {
  int seed = 0;  // the run's seed, as the main output prints it
  int dataset = 1;
  int gene = 0;
  std::vector<SummaryDataSet> sets;
  // Every option of the table with the value it had once the control file
  // and the command line were read (set by the driver).
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  // The divergence-time estimation of several loci (clock 5 and 6): empty
  // for the other runs.
  nlohmann::ordered_json dating = nlohmann::ordered_json::object();
  // Newick trees of the whole run that the fits and searches above do not
  // hold (the dated master tree), for the tree file.
  std::vector<std::string> moreTrees;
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

// The record of the current data set (its taxa and base frequencies), made
// once the data are read, so that every analysed data set has one.
void SummariseDataSet();

// The stages of a tree search on the current data set, in order: what the
// stage is ("stage 1", "added 5", "move 2") and the best lnL after it.
void SummariseSearchStage(const std::string& stage, double lnL);
// A round of the strong search: its number, what it was, the best lnL after
// it and the seconds since the search began (the "rounds" of "search").
void SummariseSearchRound(int round, const std::string& what, double lnL, double seconds);
// The result of the search: its kind, the best tree (the current tree) with
// -lnL and its parameters x (np of them, ntime of them times or branch
// lengths).
void SummariseSearchResult(const char* search, double minusLnL, const double* x);

// The tips below a node of the current tree, by number.
std::vector<int> TipsBelow(int node);

// The current tree with its branch lengths, as the main output writes it.
std::string NewickWithLengths();

// The current tree with its branch lengths and, after each node, its entry
// of notes (WriteTreeNotes).
std::string NewickWithNotes(const std::vector<std::string>& notes);

// The current tree with its node ages (the nodes' age times unit: the time
// unit of the user) as branch lengths and "[&age=...,age_95%_CI={lo,hi}]"
// after every node, as FigTree and treeio read it; the intervals are those
// of ages (entries with "node", 1-based, and "ci95", in the user's unit).
std::string DatedTree(const nlohmann::ordered_json& ages, double unit);

// The taxa below each branch of the current tree, by the branch's name
// ("13..1": the 1-based father and son): the son's side of the split.
nlohmann::ordered_json BranchSplits();

// One row of the table of the tree tests of the current data set.
void SummariseTreeTest(const SummaryTreeTest& row);

// The summary of the run as the JSON file holds it.
nlohmann::ordered_json SummaryJson();

// Writes the summary as JSON into the named file (registered like the other
// result files): the run's (SummaryJson) or the one given.
void WriteSummary(const std::string& name);
void WriteSummary(const std::string& name, const nlohmann::ordered_json& j);

// Writes the final tree of every fit and search of the run, one Newick tree
// with branch lengths a line, into the named file.
void WriteSummaryTrees(const std::string& name);

// Writes the dated trees of the run (the fits under a clock, the master tree
// of the dating) as a NEXUS trees block into the named file; none: no file.
void WriteDatedTrees(const std::string& name);
