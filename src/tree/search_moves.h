// The tree surgery of the tree searches (attaching a tip, joining two sons
// of a node, nearest-neighbour interchanges), saved copies of the current
// tree, and the stepwise addition under parsimony with its incremental
// parsimony length. Nothing here needs a likelihood.
#pragma once
#include <vector>

#include "tree/tree.h"

// A saved copy of the current tree: the record and the node records in use.
struct TreeCopy {
  int nbranch = 0, nnode = 0, root = 0;
  double lnL = 0;
  std::vector<int> branches;  // 2 per branch: father, son
  std::vector<Node> nodes;
};
void SaveTree(TreeCopy& copy);
void RestoreTree(const TreeCopy& copy);

// Attaches sequence is as a new tip to the current tree, which holds
// sequences 0..is-1 as tips (com.ns already raised to is + 1). Every node
// number >= is grows by 2 (node records move with their numbers), the new tip
// is node is, the new interior node is+1. ib < nbranch: the new node splits
// branch ib, whose length is shared by its two halves, and the tip hangs from
// it; ib = nbranch (under a clock only): the new node becomes the root above
// the old root. New branches get length newTipLength. Returns 0, or -1 for a
// position that does not exist (the tree is left unchanged).
int AttachTip(int is, int ib, double newTipLength = 0.1);

// Joins the j-th and k-th sons (j < k) of node inode under a new node
// n = nnode, which takes the j-th son slot of inode (later sons move down
// one place after the k-th is removed). The new branch has length newLength.
// The branch table is rebuilt; nnode != nbranch + 1 ends the run.
void ResolvePair(int inode, int j, int k, double newLength = 0.01);

// True when every interior node has two sons, except a root with three.
bool IsBifurcating();

// Turns the current bifurcating tree into its i-th nearest-neighbour-
// interchange neighbour, 0 <= i < 2 (nbranch - ns). Each node keeps its own
// branch length. A multifurcating tree ends the run with
// "err NeighborNNI: multificating tree.".
void NeighborNNI(int i);

// Stepwise addition under parsimony: starts from the star of the first
// three sequences and adds every further sequence at the branch that gives
// the shortest tree (ties broken through the shared random stream).
// tree.lnL = the final parsimony length. Gaps and ambiguity codes are state
// sets (ParsimonyTipSet): a gap or N fits every state, R either purine.
int AdditionTreeMP();

// The reference state sets and change counts of the stepwise addition: the
// star of the first three sequences (root node 3). Allocates the work arrays
// ("oom U0&step0"). Used by AdditionTreeMP and by tests.
void ParsimonyStart();
// Parsimony length of the current tree after sequence is was attached by
// AttachTip to the tree of the reference; store 1 makes the new sets and
// counts the reference for the next step.
double ParsimonyAfterAttach(int is, int store);
// Frees the work arrays.
void ParsimonyRelease();
