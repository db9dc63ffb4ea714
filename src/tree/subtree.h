// Pruning the current tree to a set of kept tips, with renumbering and the
// removal of a root left with two sons.
#pragma once

// keep: one int per tip (0 drops it). Keep values exactly 1..nkeep renumber
// the tips (and then the interior nodes); all values 1 keep the numbers.
// map, when given (2*ns-1 ints), receives the new index of every old node, or
// -1 for a removed one (defined when renumbering). Returns 0, or -1 when
// fewer than two tips would remain (the tree is then unchanged).
int GetSubTreeN(const int* keep, int* map = nullptr);

// The recursive pruning step, called on the root.
void PruneSubtree(int node, const int* keep);

// Removes a root that has exactly two sons.
void DeRoot();
