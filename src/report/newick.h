// The trees of the run's summary read back for drawing: the Newick text of
// the fits (names, branch lengths, node labels such as supports) and of the
// dated trees ("[&age=A,age_95%_CI={lo,hi}]" after a node).
#pragma once
#include <string>
#include <vector>

struct DrawNode {
  std::string name;    // a tip's name; an interior node's label (a support) or ""
  std::string length;  // the branch length as the text gives it ("" when none)
  double len = 0;      // the same as a number (0 when none)
  bool hasAge = false, hasInterval = false;
  double age = 0, lo = 0, hi = 0;  // node age and its 95% interval
  int father = -1;
  std::vector<int> sons;
};

// Nodes in the order the text opens them (node 0 the root). Empty when the
// text is no tree.
std::vector<DrawNode> ReadDrawTree(const std::string& newick);
