/*
 * Cuts the current tree down to the tips marked in keep, working in place on the shared nodes and
 * tree. GetSubTreeN checks keep, has PruneSubtree drop and splice nodes from the tips upwards,
 * then recounts the nodes and rebuilds the branch table before any renumbering. A father of -1
 * marks a removed node as well as the root, so only tree.root tells them apart.
 */
#include "tree/subtree.h"

#include <utility>
#include <vector>

#include "core/com.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "util/error.h"

void DeRoot() {
  int r = tree.root;
  if (nodes[r].nson != 2) FatalError("in DeRoot?");
  int a = nodes[r].sons[0], b = nodes[r].sons[1];
  if (nodes[a].nson == 0) std::swap(a, b);
  if (nodes[a].nson >= MAXNSONS) FatalError("too many daughter nodes, raise MAXNSONS");
  nodes[b].father = a;
  // The two root branches merge into one: lengths 0.1 and 0.2 give 0.3.
  nodes[b].branch += nodes[a].branch;
  nodes[a].sons[nodes[a].nson++] = b;
  nodes[a].father = -1;
  nodes[a].branch = 0;
  tree.root = a;
  tree.nnode--;
}

void PruneSubtree(int a, const int* keep) {
  Node& nd = nodes[a];
  int f = nd.father;
  bool isroot = (a == tree.root);
  int rootnson = nd.nson;  // for the root: its sons before pruning
  // A son that is spliced out writes its replacement into nd.sons, so the loop runs over a copy.
  std::vector<int> sons(nd.sons, nd.sons + nd.nson);
  for (int s : sons) PruneSubtree(s, keep);

  if (a < com.ns) {
    if (!keep[a]) nd.father = -1;
    return;
  }
  int n = 0;
  for (int k = 0; k < nd.nson; k++)
    if (nodes[nd.sons[k]].father != -1) nd.sons[n++] = nd.sons[k];
  nd.nson = n;
  if (n == 0) {
    nd.father = -1;
    return;
  }
  if (n != 1) return;

  if (!isroot) {
    // Splice a out: its one son hangs from a's father with both lengths.
    int s = nd.sons[0];
    nodes[s].father = f;
    nodes[s].branch += nd.branch;
    for (int k = 0; k < nodes[f].nson; k++)
      if (nodes[f].sons[k] == a) nodes[f].sons[k] = s;
    nd.nson = 0;
    nd.father = -1;
    return;
  }
  // The root is left with one son: walk down to the first node with two or
  // more sons, which becomes the root.
  int v = a;
  while (nodes[v].nson == 1) {
    int s = nodes[v].sons[0];
    nodes[v].nson = 0;
    nodes[s].father = -1;
    v = s;
  }
  tree.root = v;
  // Without a clock, a root cut from three or more sons to two is removed; one that began with two
  // stays.
  if (com.clock == 0 && rootnson >= 3 && nodes[v].nson == 2) DeRoot();
}

int GetSubTreeN(const int* keep, int* map) {
  int ns = com.ns;
  if (ns <= 0) return -1;
  int nkeep = 0;
  long long sumkeep = 0;
  for (int j = 0; j < ns; j++)
    if (keep[j]) {
      nkeep++;
      sumkeep += keep[j];
    }
  if (nkeep <= 1) return -1;
  bool renumber = sumkeep > nkeep;
  if (renumber) {
    // The kept values must be 1..nkeep, each once: they become tip indices.
    std::vector<char> seen(nkeep + 1, 0);
    // The sum alone is not enough: 2, 2, 2 also adds up to 6, and seen rejects the repeat.
    bool ok = sumkeep == static_cast<long long>(nkeep) * (nkeep + 1) / 2;
    for (int j = 0; ok && j < ns; j++)
      if (keep[j]) {
        ok = keep[j] >= 1 && keep[j] <= nkeep && !seen[keep[j]];
        if (ok) seen[keep[j]] = 1;
      }
    if (!ok) FatalError("keep[] not right in GetSubTreeN");
  }

  int oldnnode = tree.nnode;
  PruneSubtree(tree.root, keep);
  // Starts at 1 for the root, whose father is -1 and which the loop therefore misses.
  tree.nnode = 1;
  for (int i = 0; i < oldnnode; i++)
    if (nodes[i].father != -1) tree.nnode++;
  NodesToBranches();
  CheckNodeBranchCount();

  std::vector<int> newnum(2 * ns - 1, -1);
  if (renumber) {
    std::vector<double> branch(oldnnode);
    // Lengths are saved under the old indices because old and new numbers share the same records.
    for (int i = 0; i < oldnnode; i++) branch[i] = nodes[i].branch;
    std::vector<char> isson(oldnnode, 0);
    for (int i = 0; i < tree.nbranch; i++) isson[tree.branches[i][1]] = 1;
    for (int j = 0; j < ns; j++)
      if (keep[j]) newnum[j] = keep[j] - 1;
    // With three tips kept, they take 0 to 2, the root 3 and other interior nodes 4 onwards.
    int next = nkeep;
    newnum[tree.root] = next++;
    for (int i = ns; i < oldnnode; i++) {
      if (i == tree.root || nodes[i].father == -1) continue;
      if (!isson[i]) FatalError("strange here");
      newnum[i] = next++;
    }
    for (int i = 0; i < tree.nbranch; i++)
      for (int j = 0; j < 2; j++) tree.branches[i][j] = newnum[tree.branches[i][j]];
    tree.root = nkeep;
    BranchesToNodes();
    for (int i = 0; i < oldnnode; i++)
      if (newnum[i] != -1) nodes[newnum[i]].branch = branch[i];
  }
  if (map)
    for (int i = 0; i < 2 * ns - 1; i++) map[i] = newnum[i];
  return 0;
}
