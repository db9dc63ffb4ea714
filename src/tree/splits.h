// The splits of a tree (the two sets of tips a branch cuts the tree into)
// and the counting of the splits of one tree in a set of others, for the
// bootstrap supports of the branches.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A split as a bit set over the tips (bit i: tip i), kept as the side that
// does not hold tip 0, so that the two sides of one branch give one split
// whichever side is written.
using Split = std::vector<uint64_t>;

// A split of the current tree with the interior node below whose branch it
// lies.
struct NodeSplit {
  int node = -1;
  Split split;
};

// The splits of the current tree (`tree`, `nodes`, ns tips) that tell its
// topologies apart: one per branch to an interior node, leaving out the
// trivial ones (a tip against the rest), and a split that two branches give
// (the two branches of a root of two sons) once, with the first node found.
// In the order of the nodes.
std::vector<NodeSplit> TreeSplits(int ns);

// Counts, for each split of a reference tree, the trees that hold it.
class SplitCounter {
 public:
  explicit SplitCounter(std::vector<NodeSplit> reference)
      : ref_(std::move(reference)), count_(ref_.size(), 0) {}
  // Adds one tree by its splits (as TreeSplits gives them).
  void Add(const std::vector<NodeSplit>& splits) { AddHeld(Held(splits)); }
  // Which splits of the reference the tree of these splits holds ('1') or
  // not ('0'), one character each; and a tree added by that text.
  std::string Held(const std::vector<NodeSplit>& splits) const;
  void AddHeld(const std::string& held);
  const std::vector<NodeSplit>& Reference() const { return ref_; }
  const std::vector<int>& Counts() const { return count_; }
  int Trees() const { return ntree_; }

 private:
  std::vector<NodeSplit> ref_;
  std::vector<int> count_;
  int ntree_ = 0;
};
