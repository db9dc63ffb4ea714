// The sites of the data set for the bootstrap of the tree tests: every
// pattern index as often as its weight, gene by gene, and the draws of one
// replicate from it (the shared random stream).
#pragma once
#include <cstddef>
#include <vector>

// Gene g's sites are site[start[g]] .. site[start[g + 1] - 1], each pattern h
// repeated fpatt[h] times in pattern order; a replicate draws nsite[g] of
// them (the gene's number of sites as lgene gives it). The list holds exactly
// what the weights give, so a draw never reaches past the sites written for
// its gene.
struct SiteList {
  std::vector<int> site;
  std::vector<size_t> start;
  std::vector<int> nsite;
};

// The list of the current data set (com: ngene, lgene, genePatt, npatt, fpatt).
SiteList MakeSiteList();

// One replicate into counts (npatt entries, cleared here): for every gene,
// draws sites of it, one uniform number each, the pattern at position
// integer part of u x (sites listed for the gene) counted once. The number
// of draws of gene g is nsite[g] at scale 1, else nsite[g] x scale rounded.
void DrawReplicate(const SiteList& list, double scale, std::vector<int>& counts);
