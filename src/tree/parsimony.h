// The parsimony length of the current tree (`tree`, `nodes`) and the state
// sets of its tips, for the starting lengths, the searches and the data
// summary.
#pragma once

// The states tip j may hold in pattern h, one bit per state (T C A G as bits
// 0 1 2 3). Clean data (state codes): the bit of the code, every state for a
// code outside 0..nstate-1. Data with gaps (characters): the bases the
// character stands for, so R is A or G, and N, ? and - (missing) every state.
int ParsimonyTipSet(int j, int h);

// Weighted parsimony length of the current tree over all site patterns of
// com, each tip taking the set ParsimonyTipSet gives (Fitch's intersection
// or union). Bit sets for bifurcating trees (a root of three allowed), state
// lists for multifurcations.
double ParsimonyScore();
