// Fitting the model on every tree of the tree file (runmode 0) and writing
// each tree's result block: the lnL line, the estimates, standard errors, the
// tree length, the trees with branch lengths and the detailed parameter
// listing; the per-pattern log-likelihoods of every tree go to "lnf". The
// driver runs the analyses that follow a fit (ancestral states, rates for
// sites, the tree tests) from what each fit hands back.
#pragma once
#include <cstdio>
#include <memory>
#include <vector>

// What the fit of one tree leaves for the steps after it.
struct TreeFit {
  int itree = 0;          // 0-based, in the order of the tree file
  std::vector<double> x;  // the estimates (np entries), in the form the listing prints them
  int np = 0;
  // The log-likelihood of every pattern as "lnf" holds it (npatt entries,
  // 0 for a pattern of weight 0); empty where the rate model gives none per
  // pattern (the auto-discrete gamma, whose sites depend on each other).
  std::vector<double> siteLnL;
};

// The fits of the trees of com.treef, one tree at a time. The constructor
// opens the tree file, "in.tavorng" (discrete gamma on few sequences) and
// "lnf" with its head; the driver opens the files of the later steps first,
// so that the run lists them in the order they were opened.
class TreeEvaluation {
 public:
  explicit TreeEvaluation(FILE* fout);
  ~TreeEvaluation();
  TreeEvaluation(const TreeEvaluation&) = delete;
  TreeEvaluation& operator=(const TreeEvaluation&) = delete;

  // Reads the next tree, fits it, writes its block to fout and its lines to
  // "lnf", and fills fit. False at the end of the tree file. The model state
  // (tree, nodes, parameters) is left at the fit for the analyses of the
  // same tree.
  bool FitNext(TreeFit& fit);

  // After the last tree: the best tree goes to "rst1" (several trees), the
  // head of "lnf" gets the number of trees fitted when the file held fewer
  // than it announced, and the files close. Ends the run when no tree was
  // fitted. Returns the number of trees fitted.
  int Finish();

 private:
  struct State;
  std::unique_ptr<State> st;
};

// Fits the current tree, set up by SetupParameters, from x (com.np entries)
// by the fit TreeEvaluation runs for com.method, with its second starts,
// writing nothing. Returns -lnL at the point left in x.
double FitCurrentTree(double* x);
