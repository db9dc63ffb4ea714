// The master tree with its calibrations, the loci and their gene trees.
#include "multilocus/loci.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "core/com.h"
#include "e2e/run_program.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "util/files.h"

namespace {

// Reads a master tree and two loci from files written into dir.
void ReadSmall(const TempDir& dir, const std::string& tree, const std::string& seqs) {
  dir.Write("m.trees", tree);
  dir.Write("m.phy", seqs);
  ResetSettings();
  noisy = 0;
  com.clock = 5;
  com.model = 4;
  com.ndata = 2;
  com.treef = dir.File("m.trees");
  com.seqf = dir.File("m.phy");
  FILE* fout = OpenFile(dir.File("out.txt").c_str(), "w");
  ReadMasterTreeAndLoci(fout);
  CloseFile(fout);
}

// Tip names below gene-tree node k of the current tree.
std::set<std::string> TipsBelow(int k) {
  if (nodes[k].nson == 0) return {com.seqname[static_cast<size_t>(k)]};
  std::set<std::string> s;
  for (int i = 0; i < nodes[k].nson; i++) {
    auto t = TipsBelow(nodes[k].sons[i]);
    s.insert(t.begin(), t.end());
  }
  return s;
}

}  // namespace

// Master tree ((A,B)@0.2,((C,D)>0.1@0.3,E))@1: a locus without B and
// with its sequences in another order gets the tree pruned to its species,
// the single-son node above A spliced out, tips in the locus's order, and
// every node knows its master node; ":" lengths and "#" labels are no bounds.
TEST(MasterTreeAndLoci, GeneTreesAndCalibrations) {
  TempDir dir;
  ReadSmall(dir, "5 1\n((A:0.1,B#1):0.2@0.2,((C,D)>0.1@0.3,E:0.4#2))@1;\n",
            "5 4\nA  ACGT\nB  ACGA\nC  ACGG\nD  TCGT\nE  ACTT\n\n"
            "4 4\nE  ACGT\nC  ACGA\nA  AC-G\nD  TCGT\n");
  ASSERT_EQ(sptree.ns, 5);
  ASSERT_EQ(sptree.nnode, 9);
  int ncal = 0;
  for (int i = 5; i < 9; i++) {
    const MasterNode& m = sptree.nodes[static_cast<size_t>(i)];
    ncal += m.calibrated;
    if (std::fabs(m.age - 0.3) < 1e-12) {
      EXPECT_EQ(m.fossil, 1);  // a lower bound
      EXPECT_DOUBLE_EQ(m.bounds[0], 0.1);
      EXPECT_DOUBLE_EQ(m.bounds[2], 1);
    } else if (m.calibrated) {
      EXPECT_EQ(m.fossil, 0) << "no bounds were given at node " << i + 1;
    }
  }
  EXPECT_EQ(ncal, 3);
  EXPECT_EQ(sptree.nfossil, 3);
  ASSERT_EQ(lociRec.nlocus, 2);
  EXPECT_EQ(lociRec.loci[0].cleandata, 1);
  EXPECT_EQ(lociRec.loci[1].cleandata, 0);
  EXPECT_EQ(com.cleandata, 0) << "one messy locus makes the whole analysis messy";

  SwitchToLocus(1, 0, 1);
  ASSERT_EQ(com.ns, 4);
  EXPECT_EQ(tree.nnode, 7);
  // Tips follow the locus's sequences; each maps to its master tip.
  const char* order[] = {"E", "C", "A", "D"};
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(com.seqname[static_cast<size_t>(j)], order[j]);
    EXPECT_EQ(sptree.nodes[static_cast<size_t>(nodes[j].ipop)].name, order[j]);
  }
  // Every interior node stands for the master node of the same clade.
  for (int k = com.ns; k < tree.nnode; k++) {
    const int m = nodes[k].ipop;
    ASSERT_GE(m, sptree.ns);
    std::set<std::string> below = TipsBelow(k);
    EXPECT_EQ(nodes[k].nson, 2);
    if (below == std::set<std::string>{"C", "D"}) {
      EXPECT_DOUBLE_EQ(sptree.nodes[static_cast<size_t>(m)].age, 0.3);
    }
    if (below.size() == 4) {
      EXPECT_EQ(m, sptree.root);
    }
  }
  // A hangs from the root: its single-son father (A,B) is gone.
  EXPECT_EQ(nodes[2].father, tree.root);
  ReleaseLocusStores();
}
