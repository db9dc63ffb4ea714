// Starting branch lengths for trees too large for the least-squares start:
// the changes a most-parsimonious reconstruction puts on each branch.
#pragma once
#include <vector>

// Per branch of the table (nbranch entries), the weighted number of changes
// (fpatt) on the branch in one assignment of states to the nodes: Fitch's
// sets up the tree (at a node of more than two sons, the states held by
// most of them), then from the root down each node keeps its father's state
// where its set allows, else takes the first state of its set (a tip with
// sons at the root takes one of its own states). On a binary tree the
// changes sum to the parsimony length. Tip states from
// com.seqdata: state codes with cleandata = 1, characters with ambiguity
// codes otherwise; missing data count as every state.
std::vector<double> ParsimonyChanges();

// Writes into x[i] (i = 0 .. nbranch-1, the branch table's order) a length
// for every branch of the current tree from the site patterns: the weighted
// number of changes on the branch in one most-parsimonious assignment of
// states to the nodes, over the sites, corrected for multiple changes by the
// one-parameter formula -3/4 ln(1 - 4p/3). Lengths lie in [lo, hi]. Time and
// memory linear in the nodes and patterns.
void ParsimonyLengths(double* x, double lo, double hi);
