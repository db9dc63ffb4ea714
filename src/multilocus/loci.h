// The master tree of the multi-locus analysis with its calibrations, the
// loci (consecutive data sets of the sequence file, each holding some of the
// species) and their gene trees, and the operations that make one locus, or
// the master tree, the current data and tree of the program.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "likelihood/conditional.h"
#include "tree/tree.h"

// One node of the master tree.
struct MasterNode {
  std::string name;     // species name (tips); every locus's sequences are matched to it
  char fossil = 0;      // calibration type: 0 none, 1 lower bound, 2 upper bound, 3 both
  char calibrated = 0;  // 1: the node's age is fixed (given with "@" or "=")
  int father = -1;
  int nson = 0;  // 0 or 2
  int sons[2] = {};
  double age = 0;  // node age; for a calibrated node the fixed age
  double bounds[3] =
      {};  // lower bound, upper bound (0.1 for a lower bound alone), 1 for a lower bound alone
};

// The master tree. Written by ReadMasterTreeAndLoci (topology, calibrations)
// and by the step-3 and step-2 objectives (ages); read by CopyMasterTree and
// the dating steps.
struct MasterTree {
  int nbranch = 0, nnode = 0, root = 0, ns = 0;
  int nfossil = 0;  // calibrated nodes
  std::vector<MasterNode> nodes;
};
extern MasterTree sptree;

// One locus: its data, model and gene tree, and its own conditional stores
// (swapped into `cond` while the locus is current, so that every locus keeps
// the vectors of its last evaluation and the next one recomputes only what
// changed).
struct Locus {
  int ns = 0, ls = 0, npatt = 0;
  std::vector<double> fpatt;
  std::vector<std::vector<unsigned char>> seqdata;  // swapped into com while current
  double pi[4] = {0.25, 0.25, 0.25, 0.25};
  double kappa = 0, omega = 0, alpha = 0;
  int cleandata = 1;
  std::vector<Node> nodes;  // gene tree, 2 ns - 1 records; ipop gives the master node
  int root = 0;
  int nbrate = 1;          // rate groups (dating step 2)
  ConditionalStore store;  // held here while another locus is current
  // The inputs and the -lnL of the locus's last step-3 evaluation: a call
  // that changes nothing of this locus (a derivative in another locus's
  // rate, say) takes the value over, the same double.
  std::vector<double> lastBranch;
  double lastKappa = -1, lastAlpha = -1, lastLnL = 0;
};

// The loci record. Written by ReadMasterTreeAndLoci and the dating steps
// (kappa, alpha, nbrate); current is the locus whose data and stores sit in
// com and cond (-1: none).
struct LociRecord {
  int nlocus = 0;
  std::vector<Locus> loci;
  int current = -1;
};
extern LociRecord lociRec;

// Reads the master tree (from com.treef) and every locus (com.ndata data
// sets of com.seqf); fout is the main output file.
void ReadMasterTreeAndLoci(FILE* fout);

// Builds and keeps the gene tree of locus l (its data in com) from the
// master tree.
void BuildGeneTree(int l);

// Makes the master tree the current tree (nodes, root, counts, ages and the
// branch lengths from the ages; the tip names are the master names). The
// data of the current locus stay in com.
void CopyMasterTree();

// Makes locus l the current data and tree. setmodel: its kappa, alpha,
// base frequencies, eigen system and rate categories; setnames: its tip
// names from the master tree.
void SwitchToLocus(int l, int setmodel, int setnames);

// Puts the current locus's data and stores back into its record.
void ReleaseCurrentLocus();

// The conditional stores of every locus and their scaling nodes.
void AllocateLocusStores();

// Frees the gene trees, the stores and the sequences of all loci.
void ReleaseLocusStores();
