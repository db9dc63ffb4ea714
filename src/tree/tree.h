// The current tree: the record `tree` (counts, root, branch table, score) and
// the node records `nodes`. Both forms describe the same topology; tips are
// nodes 0..ns-1 in sequence-file order, interior nodes ns..nnode-1; a
// branch's length and label live on its son node.
// Written by the tree reader, the conversions, re-rooting and the searches;
// read by every analysis.
#pragma once
#include <string>
#include <vector>

#include "core/com.h"

struct TreeRecord {
  int nbranch = 0;
  int nnode = 0;
  int root = 0;
  int branches[NBRANCH][2] = {};  // [i][0] father end, [i][1] son end
  double lnL = 0;                 // score during tree searches (-lnL, or parsimony length)
};

struct Node {
  int father = -1;
  int nson = 0;
  int sons[MAXNSONS] = {};
  int ibranch = -1;
  int ipop = 0;            // multi-locus analysis: master-tree node this node stands for
  double branch = 0;       // length of the branch leading to the node
  double age = 0;          // time before the youngest tip, under clocks
  double kappa = 0;        // per-branch kappa (nhomo = 2)
  double pi[4] = {};       // per-node base frequencies (non-homogeneous models)
  double* conP = nullptr;  // conditional probabilities (interior nodes)
  double label = -1;       // branch label (# or < notation); -1 none
  std::string nodeStr;     // quoted label text as read, or empty
  char fossil = 0;         // age fixed by a calibration
};

extern TreeRecord tree;
// The node array in use. Points into nodeStore, except while the multi-locus
// analysis points it at its own arrays.
extern Node* nodes;
extern std::vector<Node> nodeStore;
// One byte per node: the node's conditional probabilities are up to date.
// Written by the likelihood code; cleared by re-rooting.
extern std::vector<char> conPValid;

// Sizes the node array for n nodes (all records reset) and points `nodes` at it.
void AllocateNodes(int n);

// Number of node records `nodes` can hold: the size of nodeStore when nodes
// points into it, else NNODE (arrays of other owners must hold that many).
int NodeCapacity();

// Points the conP of the k-th interior node (in increasing index) at
// base + k * npatt * 4; base is the start of the interior-node store.
void AssignConP(double* base);
