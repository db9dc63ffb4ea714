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
