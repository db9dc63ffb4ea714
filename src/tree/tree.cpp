/*
 * Owns the current tree's storage; AllocateNodes refills the vector, so Node pointers taken
 * earlier must not be reused.
 */
#include "tree/tree.h"

TreeRecord tree;
std::vector<Node> nodeStore;
Node* nodes = nullptr;
std::vector<char> conPValid;

void AllocateNodes(int n) {
  nodeStore.assign(static_cast<size_t>(n), Node());
  conPValid.assign(static_cast<size_t>(n), 0);
  nodes = nodeStore.data();
}

int NodeCapacity() {
  if (nodes == nullptr) return 0;
  if (nodes == nodeStore.data()) return static_cast<int>(nodeStore.size());
  return NNODE;
}

void AssignConP(double* base) {
  size_t block = static_cast<size_t>(com.npatt) * 4;
  // Advances at interior nodes only: if nodes 3 and 4 are the first two, they get base and base +
  // block.
  size_t k = 0;
  for (int i = 0; i < tree.nnode; i++)
    if (nodes[i].nson > 0) nodes[i].conP = base + block * k++;
}
