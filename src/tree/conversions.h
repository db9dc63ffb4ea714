// Conversions between the branch table and the node records, and re-rooting
// of the current tree (`tree`, `nodes`).
#pragma once
#include <vector>

// Builds the node form from the branch table: nnode = nbranch + 1, every
// node's father, sons and ibranch from the table in table order. Does not set
// the root, lengths, ages or labels. A branch that would give a node more than
// MAXNSONS sons, or a node number outside the node array, ends the run.
void BranchesToNodes();

// Rebuilds the branch table from the node form by a preorder walk from the
// root (sons in order), so branches are numbered depth-first, left to right.
void NodesToBranches();

// The check every caller of NodesToBranches makes: nnode must equal
// nbranch + 1, else the run ends with "nnode != nbranch + 1?".
void CheckNodeBranchCount();

// Re-roots the current tree at node newroot. Branch lengths, labels (and
// kappa with nhomo = 2) move one step along the path from the old root, the
// new root's branch and label become -1, and the conditional vectors of the
// interior nodes on the path are marked out of date in conPValid.
void MoveRoot(int newroot);

// MoveRoot in time proportional to the path from the old root to newroot
// (the branch optimiser re-roots at every branch): only the nodes on the
// path change, to the same node form BranchesToNodes would give. Needs the
// node form as BranchesToNodes leaves it (every node's sons in increasing
// order of their branches), which it keeps. The interior nodes it marks out
// of date in conPValid are appended to *cleared when it is not null.
void MoveRootAlongPath(int newroot, std::vector<int>* cleared);
