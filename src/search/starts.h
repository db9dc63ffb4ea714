// Start trees of the strong search, built straight into a LikTree's
// topology (nb, len): stepwise addition under parsimony in a random order,
// and neighbour joining of the pairwise distances.
#pragma once
#include "search/liktree.h"
#include "util/timer.h"

// Next uniform number in [0, 1) of stream: the generator of RandomUniform
// on a state of the caller's (the same numbers when stream is rng).
double StreamUniform(RandomState& stream);
// A whole number in [0, n) from stream.
int StreamIndex(RandomState& stream, int n);

// Clears the topology: every node without neighbours.
void ClearTopology(LikTree& lt);
// Joins u and v by a branch of length t (each takes it in its first free
// place).
void AddBranch(LikTree& lt, int u, int v, double t);

// The tips added in a random order drawn from stream, each at the branch
// where it adds the fewest changes (Fitch's sets, gaps and ambiguity codes
// as sets of states); ties broken by stream. Lengths 0.1.
void RandomParsimonyTree(LikTree& lt, RandomState& stream);

// Neighbour joining of the pairwise distances of the data (com.model's
// formula, TN93 above it, no gamma), negative lengths set to a small value.
void NeighbourJoiningTree(LikTree& lt);
