/*
 * Reads the master tree, then the loci one after another, cuts the master tree down to a gene tree
 * for each locus, and moves loci in and out of the program's single set of current data (com,
 * cond, nodes, tree). The master tree has to come first, because sequences are matched to its tips
 * by name. A locus's sequences, pattern counts and conditional stores are swapped into the globals
 * while it is current and swapped back by ReleaseCurrentLocus, so they are held in one place at a
 * time. CopyMasterTree replaces the tree but not the current locus, so locus work after it needs
 * SwitchToLocus again.
 */
#include "multilocus/loci.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/com.h"
#include "data/frequencies.h"
#include "data/patterns.h"
#include "data/seqread.h"
#include "likelihood/models.h"
#include "likelihood/sitemodel.h"
#include "numerics/distributions.h"
#include "tree/subtree.h"
#include "tree/treeread.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/store.h"

MasterTree sptree;
LociRecord lociRec;

namespace {

std::string NodeName(int i) { return "node " + std::to_string(i + 1); }

// The calibration of master node i from the marks the tree reader kept:
// ">" lower bound, "<" upper bound, "@" or "=" a fixed age. A node is
// calibrated (its age fixed) only with an age; bounds are checked against it.
void SetCalibration(int i) {
  // The marks and ages are those of the tree just read, in calmarks and nodes, while the result
  // goes into sptree, whose node vector must already have its full size. A bound that was not
  // given is NaN.
  MasterNode& m = sptree.nodes[static_cast<size_t>(i)];
  const double lo = calmarks.lower[static_cast<size_t>(i)],
               up = calmarks.upper[static_cast<size_t>(i)];
  const bool haslo = !std::isnan(lo), hasup = !std::isnan(up), hasage = nodes[i].fossil != 0;
  char buf[200];
  if (haslo && hasup) {
    if (lo > up) {
      snprintf(buf, sizeof buf, "%s of the master tree: lower bound %g above upper bound %g",
               NodeName(i).c_str(), lo, up);
      FatalError(buf);
    }
    if (hasage) FatalError("\nUse 'G(alpha, beta)' to specify the gamma calibration");
    m.fossil = 3;
    m.bounds[0] = lo;
    m.bounds[1] = up;
  } else if (haslo) {
    m.fossil = 1;
    m.bounds[0] = lo;
    m.bounds[1] = 0.1;
    m.bounds[2] = 1;
  } else if (hasup) {
    m.fossil = 2;
    m.bounds[1] = up;
  }
  // At this point fossil is nonzero only through a bound, so a node with a bound but no fixed age
  // ends the run here, and a node with neither leaves at the next test uncalibrated.
  if (m.fossil && !hasage) {
    snprintf(buf, sizeof buf,
             "%s of the master tree: a calibration needs the node's age, given with '@' or '='",
             NodeName(i).c_str());
    FatalError(buf);
  }
  if (!hasage) return;
  // An age equal to its bound passes: with a lower bound of 0.5 an age of 0.5 is accepted and 0.49
  // ends the run.
  if ((haslo && nodes[i].age < lo) || (hasup && nodes[i].age > up)) {
    snprintf(buf, sizeof buf, "%s of the master tree: age %g outside its bounds",
             NodeName(i).c_str(), nodes[i].age);
    FatalError(buf);
  }
  m.calibrated = 1;
  sptree.nfossil++;
}

// Steps 1 to 4: the master tree from the tree file into sptree.
void ReadMasterTree() {
  FILE* ftree = OpenFile(com.treef, "r");
  int ns = 0, unused = 0;
  // The second number of the head is read but not used. A failed read may have consumed characters
  // of the tree already, so the file has to go back to its start before the tips are counted.
  if (fscanf(ftree, "%d%d", &ns, &unused) != 2) {
    // Without its head the tree itself gives the number of species.
    rewind(ftree);
    ns = CountTreeTips(ftree);
    if (ns < 0) FatalError("no master tree in the tree file " + com.treef);
  }
  if (ns < 2) FatalError("the tree file must start with the number of species and a second number");
  if (ns > NS) FatalError("raise NS?");
  com.ns = ns;
  if (noisy) printf("Reading master tree.\n");

  AssignOrFail(com.seqname, static_cast<size_t>(ns), "oom");
  try {
    AllocateNodes(2 * ns - 1);
  } catch (const std::exception&) {
    FatalError("oom");
  }
  // Read as under the global clock: "@" and "=" fix ages, and the labels of
  // branch classes, which the dating does not use, are not asked for.
  const int clock = com.clock;
  com.clock = 1;
  int haslength = 0, haslabel = 0;
  const int got = ReadTreeP(ftree, haslength, haslabel, 1, 1);
  com.clock = clock;
  CloseFile(ftree);
  if (got != 0) FatalError("no master tree in the tree file");

  for (int i = 0; i < tree.nnode; i++)
    if (nodes[i].label < 0) nodes[i].label = 0;
  WriteTreeP(stdout, 1, 0);
  printf("\n");
  // A rooted tree with two sons at every interior node has 2 ns - 1 nodes. Five species need 9;
  // one node with three sons would leave 8 and stop the run here.
  if (tree.nnode != 2 * ns - 1)
    FatalError("check and think about multificating trees. The master tree in " + com.treef +
               " must be bifurcating: resolve every node into two sons");

  // Starting from a fresh record sets nfossil to 0, which SetCalibration then counts up from, and
  // gives every node the default of no calibration.
  sptree = MasterTree();
  sptree.ns = ns;
  sptree.nnode = tree.nnode;
  sptree.nbranch = tree.nbranch;
  sptree.root = tree.root;
  sptree.nodes.resize(static_cast<size_t>(tree.nnode));
  for (int i = 0; i < tree.nnode; i++) {
    MasterNode& m = sptree.nodes[static_cast<size_t>(i)];
    const Node& a = nodes[i];
    if (i < ns) m.name = com.seqname[static_cast<size_t>(i)];
    m.father = a.father;
    if (a.nson != 0 && a.nson != 2) FatalError("master tree has to be binary.");
    m.nson = a.nson;
    for (int k = 0; k < a.nson; k++) m.sons[k] = a.sons[k];
    m.age = a.age;
    // Tips are not calibrated; they keep the age the tree reader gave them.
    if (i >= ns) SetCalibration(i);
    nodes[i].label = 0;
    nodes[i].branch = 0;
  }
}

}  // namespace

void ReadMasterTreeAndLoci(FILE* fout) {
  const int cleandataOption = com.cleandata;
  ReadMasterTree();

  const int nlocus = com.ndata;
  if (nlocus < 1) FatalError("ndata must be at least 1 for the loci");
  // The number of loci is taken from com.ndata before it becomes 1, so a second call would find a
  // single locus unless com.ndata were set again.
  com.ndata = 1;
  FILE* fseq = OpenFile(com.seqf, "r");
  lociRec = LociRecord();
  lociRec.nlocus = nlocus;
  try {
    lociRec.loci.resize(static_cast<size_t>(nlocus));
  } catch (const std::exception&) {
    FatalError("oom");
  }
  printf("\nReading sequence data..  %d loci\n", nlocus);

  int allclean = 1;
  for (int l = 0; l < nlocus; l++) {
    fprintf(fout, "\n\n*** Locus %d ***\n", l + 1);
    printf("\n\n*** Locus %d ***\n", l + 1);
    // The user's option is restored for each locus because com.cleandata holds the state of the
    // locus just read afterwards. Without this, the result for one locus would become the option
    // for the next.
    com.cleandata = cleandataOption;
    com.seqname.clear();
    com.seqdata.clear();
    com.fpatt.clear();
    if (ReadSeq(com.verbose ? fout : nullptr, fseq, com.cleandata) != 0) {
      char buf[80];
      snprintf(buf, sizeof buf, "locus %d has no sites", l + 1);
      FatalError(buf);
    }
    CountFrequencies(fout);
    FlushFile(fout);
    if (com.model == JC69) RecountPatternsJC69(fout);

    Locus& L = lociRec.loci[static_cast<size_t>(l)];
    // The record is filled only after the frequencies and, under JC69, the patterns have been
    // recounted, so that npatt, fpatt and seqdata describe the same final patterns.
    std::copy(com.pi, com.pi + 4, L.pi);
    L.cleandata = com.cleandata;
    L.ns = com.ns;
    L.ls = com.ls;
    L.npatt = com.npatt;
    L.fpatt = std::move(com.fpatt);
    L.seqdata = std::move(com.seqdata);
    // A moved-from vector is valid but its content is unspecified, so both are cleared to be
    // surely empty.
    com.fpatt.clear();
    com.seqdata.clear();
    allclean &= L.cleandata;
    printf("%3d patterns, %s\n", L.npatt, L.cleandata ? "clean" : "messy");
    // Needs L.ns and this locus's names in com.seqname. It overwrites com.seqname with the master
    // names, so nothing after it may rely on the names of the locus.
    BuildGeneTree(l);
  }
  // One locus with ambiguous data makes the overall flag 0; the flag of a single locus comes back
  // with SwitchToLocus.
  com.cleandata = allclean;
  CloseFile(fseq);
}

void BuildGeneTree(int l) {
  Locus& L = lociRec.loci[static_cast<size_t>(l)];
  const int ns = sptree.ns;
  std::vector<int> keep(static_cast<size_t>(ns), 0), map(static_cast<size_t>(2 * ns - 1), -1);
  std::unordered_map<std::string, int> species;
  for (int j = 0; j < ns; j++) species.emplace(sptree.nodes[static_cast<size_t>(j)].name, j);
  for (int i = 0; i < L.ns; i++) {
    const std::string& name = com.seqname[static_cast<size_t>(i)];
    auto it = species.find(name);
    if (it == species.end())
      FatalError("species " + name + " not found in master tree: seq " + std::to_string(i + 1) +
                 " of locus " + std::to_string(l + 1) + " in " + com.seqf +
                 " is not a tip of the master tree in " + com.treef +
                 " (names must match exactly)");
    // keep holds the sequence number plus one, as 0 means the species is absent. With master tips
    // A, B, C, D and a locus holding C then A, keep becomes 2, 0, 1, 0.
    keep[static_cast<size_t>(it->second)] = i + 1;
  }
  if (L.ns < 2) {
    char buf[80];
    snprintf(buf, sizeof buf, "locus %d has fewer than two species", l + 1);
    FatalError(buf);
  }

  CopyMasterTree();
  if (GetSubTreeN(keep.data(), map.data()) != 0) FatalError("gene tree of a locus");
  com.ns = L.ns;
  // map leads from master node to gene-tree node, with -1 for nodes that dropped out. ipop stores
  // the way back, through which ages, names and calibrations are later looked up.
  for (int m = 0; m < 2 * ns - 1; m++)
    if (map[static_cast<size_t>(m)] != -1) nodes[map[static_cast<size_t>(m)]].ipop = m;

  const int nn = 2 * L.ns - 1;
  try {
    L.nodes.assign(nodes, nodes + nn);
  } catch (const std::exception&) {
    FatalError("oom gtree");
  }
  L.root = tree.root;
  // The renumbering leaves the other fields of a record where they were;
  // a gene-tree node takes them from its master node.
  for (Node& a : L.nodes) {
    const MasterNode& m = sptree.nodes[static_cast<size_t>(a.ipop)];
    a.age = m.age;
    a.fossil = m.calibrated;
    a.label = 0;
    // The vectors do not exist yet; AllocateLocusStores sets these pointers once the stores have
    // their size.
    a.conP = nullptr;
    a.nodeStr.clear();
  }
  // The root of the gene tree may be an inner node of the master tree, so it must not keep a
  // father.
  L.nodes[static_cast<size_t>(L.root)].father = -1;
}

void CopyMasterTree() {
  const int ns = sptree.ns;
  com.ns = ns;
  if (nodeStore.size() < static_cast<size_t>(sptree.nnode)) AllocateNodes(sptree.nnode);
  // While a locus is current, nodes points into that locus's own gene tree. Pointing it back at
  // nodeStore keeps the copy below from overwriting the gene tree.
  nodes = nodeStore.data();
  tree.root = sptree.root;
  tree.nnode = sptree.nnode;
  tree.nbranch = sptree.nbranch;
  for (int i = 0; i < sptree.nnode; i++) {
    const MasterNode& m = sptree.nodes[static_cast<size_t>(i)];
    Node& a = nodes[i];
    a.father = m.father;
    a.nson = m.nson;
    for (int k = 0; k < m.nson; k++) a.sons[k] = m.sons[k];
    a.fossil = m.calibrated;
    a.age = m.age;
  }
  // A separate loop, because a father can have a higher number than its son and its age must be
  // copied before the difference is taken. The root has no father and is skipped.
  for (int i = 0; i < sptree.nnode; i++)
    if (i != tree.root) nodes[i].branch = nodes[nodes[i].father].age - nodes[i].age;
  com.seqname.resize(static_cast<size_t>(ns));
  for (int j = 0; j < ns; j++)
    com.seqname[static_cast<size_t>(j)] = sptree.nodes[static_cast<size_t>(j)].name;
}

void ReleaseCurrentLocus() {
  if (lociRec.current < 0) return;
  Locus& L = lociRec.loci[static_cast<size_t>(lociRec.current)];
  // Swapping exchanges buffers instead of copying them, and the conP pointers in the gene tree
  // rely on the vectors keeping their buffers.
  std::swap(com.seqdata, L.seqdata);
  std::swap(com.fpatt, L.fpatt);
  std::swap(cond, L.store);
  lociRec.current = -1;
}

void SwitchToLocus(int l, int setmodel, int setnames) {
  Locus& L = lociRec.loci[static_cast<size_t>(l)];
  // The previous locus must be put back first, or its data would end up in the record of locus l.
  // When l is already current the swaps are skipped, since repeating them would take its data out
  // again; the tree and counts below are still reset, which repairs them after CopyMasterTree.
  if (lociRec.current != l) {
    ReleaseCurrentLocus();
    std::swap(com.seqdata, L.seqdata);
    std::swap(com.fpatt, L.fpatt);
    std::swap(cond, L.store);
    lociRec.current = l;
  }
  com.ns = L.ns;
  com.ls = L.ls;
  com.npatt = L.npatt;
  com.ngene = 1;
  com.lgene[0] = L.ls;
  com.genePatt[0] = 0;
  com.genePatt[1] = L.npatt;
  com.cleandata = L.cleandata;
  nodes = L.nodes.data();
  tree.root = L.root;
  tree.nnode = 2 * L.ns - 1;
  tree.nbranch = 2 * L.ns - 2;

  if (setmodel) {
    com.kappa = L.kappa;
    com.omega = L.omega;
    com.alpha = L.alpha;
    if (com.model != JC69 && com.model != K80) {
      if (com.nhomo != -1) std::copy(L.pi, L.pi + 4, com.pi);
    } else {
      std::fill(com.pi, com.pi + 4, 0.25);
    }
    // The eigen system depends on the kappa and frequencies just set, so it comes after them. The
    // same kappa is passed twice, giving both kinds of transition one rate.
    EigenTN93(com.model, com.kappa, com.kappa, com.pi, &nRoots, Root, Cijk);
    if (com.alpha != 0)
      DiscreteGammaRates(ratecat.catFreq, ratecat.catRate, com.alpha, com.alpha, com.ncatG, 0);
  }
  if (setnames) {
    com.seqname.resize(static_cast<size_t>(L.ns));
    for (int j = 0; j < L.ns; j++)
      com.seqname[static_cast<size_t>(j)] =
          sptree.nodes[static_cast<size_t>(L.nodes[static_cast<size_t>(j)].ipop)].name;
  }
}

void AllocateLocusStores() {
  size_t conP0 = 0, conP1 = 0;
  int maxpatt = 0, maxnode = sptree.nnode;
  const int K = com.alpha != 0 ? com.ncatG : 1;
  for (int l = 0; l < lociRec.nlocus; l++) {
    // Makes cond the store of locus l, so the vectors sized below belong to that locus and are
    // swapped out with it.
    SwitchToLocus(l, 0, 0);
    Locus& L = lociRec.loci[static_cast<size_t>(l)];
    // Doubles per node and rate category. With 5 sequences, 100 patterns and 4 categories v is
    // 400, so conP1 takes 4 * 400 * 4 = 6400 doubles, and conP0 takes 2000 if the data are messy
    // and none if clean.
    const size_t v = static_cast<size_t>(L.npatt) * 4;
    try {
      cond.conPPerCat = com.alpha != 0;
      cond.conP0.assign(L.cleandata ? 0 : static_cast<size_t>(L.ns) * v, 0.0);
      cond.conP1.assign(static_cast<size_t>(L.ns - 1) * v * static_cast<size_t>(K), 0.0);
    } catch (const std::exception&) {
      FatalError("oom conP || conP0");
    }
    conP0 += cond.conP0.size() * sizeof(double);
    conP1 += cond.conP1.size() * sizeof(double);
    for (int k = L.ns; k < 2 * L.ns - 1; k++)
      nodes[k].conP = cond.conP1.data() + v * static_cast<size_t>(k - L.ns);
    for (int j = 0; j < L.ns; j++)
      nodes[j].conP = L.cleandata ? nullptr : cond.conP0.data() + v * static_cast<size_t>(j);
    InitTipConditionals();
    maxpatt = std::max(maxpatt, L.npatt);
  }
  printf("\n%5zu bytes for conP0, %5zu bytes for conP1\n", conP0, conP1);
  // fhK and conPValid are shared by the loci, so they are sized for the largest pattern count and
  // for the full master tree.
  if (com.alpha != 0) {
    try {
      AllocatefhK(com.ncatG, maxpatt);
    } catch (const std::exception&) {
      FatalError("oom");
    }
  }
  AssignOrFail(conPValid, static_cast<size_t>(maxnode), "oom");

  // With at most 20 species in the master tree no scaling nodes are chosen for any locus.
  if (sptree.ns <= 20) return;
  for (int l = 0; l < lociRec.nlocus; l++) {
    SwitchToLocus(l, 0, 0);
    const int clock = com.clock, quiet = noisy;
    com.clock = 0;  // the scaling nodes are chosen as for any tree
    noisy = 0;
    ChooseScalingNodes();
    com.clock = clock;
    noisy = quiet;
    if (cond.nscale == 0) continue;
    printf("\n%d node(s) used for scaling at locus %d: \n", cond.nscale, l + 1);
    for (int i = 0; i < tree.nnode; i++)
      if (cond.scaleNode[static_cast<size_t>(i)]) printf(" %2d", i + 1);
    printf("\n");
  }
}

void ReleaseLocusStores() {
  // Puts the data back into the record first, so that they are freed with it instead of staying in
  // com.
  ReleaseCurrentLocus();
  lociRec = LociRecord();
  cond = ConditionalStore();
  // nodes may still point into a gene tree that was just freed, so the master tree is made current
  // again before returning.
  AllocateNodes(sptree.nnode);
  CopyMasterTree();
}
