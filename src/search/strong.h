// The strong tree search (control-file option search = 1): rounds of subtree
// pruning and regrafting within a radius that grows while it pays (radius 1
// is the nearest-neighbour interchanges), every candidate scored by Newton
// steps on the three branches around its change with the substitution model
// held, on conditional vectors kept up to date (search/liktree.h); several
// starts (the tree given, the neighbour-joining tree of the distances,
// parsimony trees with random addition orders); the model refitted between
// rounds; then perturbations of the best tree (random interchanges) each
// followed by the rounds again, until STOP_AFTER perturbations in a row
// bring no gain. The best tree gets the full fit of every parameter.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "util/timer.h"

// One round of the search: its number from 1, what it was ("start 2",
// "spr radius 5", "perturbation 3"), the best lnL after it and the seconds
// since the search began.
struct StrongRound {
  int round = 0;
  std::string what;
  double lnL = 0;
  double seconds = 0;
};

struct StrongOptions {
  int parsimonyStarts = 2;    // parsimony trees with random addition orders
  bool distanceStart = true;  // the neighbour-joining tree
  // The tree given only gives the first fit of the model; the start is then
  // the stepwise addition by likelihood in file order (runmode 3).
  bool additionStart = false;
  int radiusStart = 5;      // first SPR radius (branches from the pruning point)
  int radiusMax = 20;       // the radius doubles while a round at it gains
  int radiusPerturbed = 3;  // the radius of the rounds after a perturbation
  // Perturbations in a row without a gain of GAIN_MIN that end the search.
  int stopAfter = 10;
  // Called after every round (progress); may be empty. The search itself
  // prints nothing.
  std::function<void(const StrongRound&)> onRound;
};

struct StrongResult {
  std::vector<StrongRound> rounds;
  long long candidates = 0;  // branch fits of candidate trees
  double seconds = 0;
};

// The search from the current tree (tree, nodes: bifurcating, all com.ns
// sequences, branch lengths used as they are when fixLengths is 1, else
// fitted from the program's start). Every random choice (addition orders,
// ties, perturbations) is drawn from stream, in order; the fits draw their
// initial values from the program's stream, so passing `rng` keeps the run
// on the one stream and a seed repeats it exactly. On return the current
// tree is the best tree found with its full fit in x (com.np entries, the
// branch lengths first, also in the nodes) and tree.lnL = -lnL, which is
// returned. space: the minimiser's scratch (grown as needed).
double StrongSearch(const StrongOptions& opt, RandomState& stream, std::vector<double>& x,
                    std::vector<char>& space, StrongResult* result);

// The option combinations the strong search cannot run with, refused before
// any long work: a clock, several genes, non-homogeneous models, the
// non-reversible UNREST models, correlated rates at neighbouring sites.
void CheckStrongOptions();
