// Conditional likelihoods by the pruning recursion, and their scaling.
#include "likelihood/conditional.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "likelihood/kernel/dispatch.h"
#include "likelihood/kernel/kernel.h"
#include "likelihood/pmatrix.h"
#include "likelihood/sitemodel.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/threads.h"

ConditionalStore cond;

namespace {

// Doubles of one node's vector.
size_t VectorSize() { return static_cast<size_t>(com.npatt) * 4; }

// Doubles of one category block of the interior area.
size_t CategoryBlock() { return static_cast<size_t>(tree.nnode - com.ns) * VectorSize(); }

// Marks scaling nodes below inode; returns the effective number of tips
// below it (a scaling node counts as one tip for the nodes above it).
int CountScalingTips(int inode) {
  int count = 0;
  const Node& a = nodes[inode];
  for (int i = 0; i < a.nson; i++) {
    const int s = a.sons[i];
    count += nodes[s].nson > 0 ? CountScalingTips(s) : 1;
  }
  if (inode == tree.root || count <= 100) return count;
  cond.scaleNode[static_cast<size_t>(inode)] = 1;
  cond.nscale++;
  return 1;
}

// The tip vector of sequence j over patterns [n0, n1) from its characters.
void FillTipVector(double* v, int j, int n0, int n1) {
  const unsigned char* z = com.seqdata[static_cast<size_t>(j)].data();
  for (int h = n0; h < n1; h++) {
    double* o = v + 4 * static_cast<size_t>(h);
    o[0] = o[1] = o[2] = o[3] = 0;
    const char c = static_cast<char>(z[h]);
    const char* p = c ? std::strchr(NucleotideAlphabet, c) : nullptr;
    if (p == nullptr) {
      printf("Character %d\n", static_cast<int>(z[h]));
      FatalError("seq " + std::to_string(j + 1) + " (" + com.seqname[static_cast<size_t>(j)] +
                 ") holds a character outside the nucleotide alphabet TCAGUYRMKSWHBVDN?-");
    }
    const int b = static_cast<int>(p - NucleotideAlphabet);
    if (b < 4) {
      o[b] = 1;
    } else {
      int nb = 0, list[4];
      NucListall(c, &nb, list);
      for (int k = 0; k < nb; k++) o[list[k]] = 1;
    }
  }
}

}  // namespace

namespace {

// A loop of fewer patterns than MIN_THREADED_PATTERNS, or of less work
// than MIN_THREADED_WORK kernel updates (one pattern of one node's vector
// in one category, some nanoseconds), runs on one thread: there the
// hand-offs cost more than the threads save. A block takes at least
// BLOCK_WORK updates (some microseconds), against a hand-off of one to two
// microseconds. The branch-by-branch fit recomputes one or two nodes per
// branch, so its loops are short; measured with 1000 tips x 5000 sites,
// HKY85+G4, method 1, on a 15-core machine under a load of 4: 30 s on one
// thread, 22 s on four, 20 s on eight, alike for BLOCK_WORK from 2048 to
// 8192; with a floor of 3 million updates every one of its traversals
// stayed on one thread. The example and the real alignments of tests/data
// (fewer than 512 patterns) stay on one thread.
constexpr int MIN_THREADED_PATTERNS = 512;
constexpr double MIN_THREADED_WORK = 2e4;
constexpr double BLOCK_WORK = 2048;
constexpr double BLOCKS_PER_THREAD = 3;

}  // namespace

void ForPatternBlocks(int n0, int n1, double work, const std::function<void(int, int)>& body) {
  const int n = n1 - n0, nthread = threads::Count();
  if (n <= 0) return;
  int block = threads::TestBlock();
  if (block == 0) {
    if (nthread <= 1 || n < MIN_THREADED_PATTERNS || n * work < MIN_THREADED_WORK) {
      body(n0, n1);
      return;
    }
    // A few long blocks a thread: a node's vector is then read and written
    // in long runs, which the caches fetch ahead, while the threads that
    // finish first still find blocks to take. Each block is worth a
    // hand-off.
    const double least = BLOCK_WORK / std::max(work, 1.0);
    const double b = std::max(std::max(n / (BLOCKS_PER_THREAD * nthread), 64.0), least);
    // Whole groups of PatternTotals, so that sums taken inside the blocks
    // leave little to the calling thread.
    constexpr double G = PatternTotals<1>::GROUP;
    block = static_cast<int>(std::min(std::ceil(b / G) * G, static_cast<double>(n)));
  }
  threads::ForBlocks(n0, n1, block, body);
}

void AllocateConditionals(int ns, int npatt, int cleandata, int ncatG) {
  const size_t v = static_cast<size_t>(npatt) * 4;
  cond.conP0.assign(cleandata ? 0 : static_cast<size_t>(ns) * v, 0.0);
  const size_t ninterior = ns > 1 ? static_cast<size_t>(ns - 1) : 1;
  cond.conP1.assign(ninterior * v * (cond.conPPerCat ? static_cast<size_t>(ncatG) : 1), 0.0);
  cond.nscale = 0;
  cond.scaleNode.clear();
  cond.scaleIndex.clear();
  cond.nodeScaleF.clear();
  cond.scaleBase = 0;
  cond.tipMask.clear();
  cond.tipMaskOk = 0;
  ForgetConditionals();
}

size_t ConP0Bytes() { return cond.conP0.size() * sizeof(double); }
size_t ConP1Bytes() { return cond.conP1.size() * sizeof(double); }

void EnlargeConP1PerCategory(int nnode, int ns, int npatt, int ncatG) {
  const size_t need = static_cast<size_t>(nnode - ns) * npatt * 4 * static_cast<size_t>(ncatG);
  if (cond.conP1.size() >= need) return;
  try {
    cond.conP1.assign(need, 0.0);
    ForgetConditionals();
    // The interior nodes pointed into the old area.
    AssignConP(cond.conP1.data());
  } catch (const std::bad_alloc&) {
    FatalError("oom conP1");
  }
  printf("\n%9zu bytes for conP1, adjusted\n", ConP1Bytes());
}

void InitTipConditionals() {
  // New tip data (or state codes) for every vector above them.
  ForgetConditionals();
  if (com.cleandata) return;
  const size_t v = VectorSize();
  if (cond.conP0.size() < static_cast<size_t>(com.ns) * v)
    cond.conP0.assign(static_cast<size_t>(com.ns) * v, 0.0);
  if (com.clock < 5)
    for (int i = 0; i < com.ns; i++) nodes[i].conP = cond.conP0.data() + i * v;
  for (int j = 0; j < com.ns; j++) FillTipVector(nodes[j].conP, j, 0, com.npatt);
  // The same vectors as sets of states.
  const size_t n = static_cast<size_t>(com.ns) * com.npatt;
  cond.tipMask.assign(n, 0);
  for (size_t k = 0; k < n; k++) {
    const double* o = cond.conP0.data() + 4 * k;
    for (int j = 0; j < 4; j++) cond.tipMask[k] |= static_cast<unsigned char>((o[j] == 1.0) << j);
  }
  cond.tipMaskOk = 1;
}

namespace {

// Branch length of son s under the current category, gene and clock.
double EffectiveLength(int s, int igene, const double* x) {
  double t = nodes[s].branch * ratecat.currentCatRate;
  if (com.clock == 0)
    t *= com.rgene[igene];
  else if (com.clock < 5)
    t *= BranchRate(igene, static_cast<int>(nodes[s].label), x);
  return t;
}

// Whether v lies in store (at a whole vector from its start); slot gets the
// vector's index there.
bool InStore(const kernel::AlignedVector& store, const double* v, size_t* slot) {
  const size_t vs = VectorSize();
  const auto b = reinterpret_cast<std::uintptr_t>(store.data()),
             p = reinterpret_cast<std::uintptr_t>(v);
  if (vs == 0 || p < b || p >= b + store.size() * sizeof(double)) return false;
  const size_t off = (p - b) / sizeof(double);
  if ((p - b) % sizeof(double) != 0 || off % vs != 0) return false;
  *slot = off / vs;
  return true;
}

// The stamp of vector v for gene igene, or null when v is not in conP1.
VectorStamp* StampOf(const double* v, int igene) {
  size_t slot = 0;
  if (!InStore(cond.conP1, v, &slot)) return nullptr;
  const size_t n = cond.conP1.size() / VectorSize() * static_cast<size_t>(com.ngene);
  if (cond.stamps.size() < n) cond.stamps.resize(n);
  return &cond.stamps[slot * static_cast<size_t>(com.ngene) + static_cast<size_t>(igene)];
}

// The version of son s's vector v for gene igene (0 for a tip, whose vector
// changes only with the data), or false when it is not known.
bool SonVersion(int s, const double* v, int igene, unsigned long long* version) {
  size_t slot = 0;
  if (s < com.ns) {
    *version = 0;
    return com.cleandata || InStore(cond.conP0, v, &slot);
  }
  const VectorStamp* st = StampOf(v, igene);
  if (st == nullptr || st->node != s || st->version == 0) return false;
  *version = st->version;
  return true;
}

// Whether tip s may be handed to the kernels as its sets of states: its
// vector is the one the sets were made from. Not in the x87 build, where
// the table sums would be rounded to double before the product.
bool TipAsMasks(int s) {
#ifdef __SSE2_MATH__
  return cond.tipMaskOk &&
         nodes[s].conP == cond.conP0.data() + static_cast<size_t>(s) * VectorSize();
#else
  (void)s;
  return false;
#endif
}

// What an interior node's update reads, under the current category rate:
// the matrices along its sons' branches, its sons (interior vectors of
// category r, tips by their codes), where its scale factors go, and its
// stamp with the sons' versions; for nodes of up to N sons.
template <int N>
struct NodeInputs {
  double* v = nullptr;  // the node's vector (category r)
  double P[N][16];
  kernel::SonInput sons[N];
  double* lns = nullptr;
  long scale = -1;
  VectorStamp* st = nullptr;
  unsigned long long ver[STAMP_SONS] = {};
  bool known = false;
};

// Fills in for interior node inode in category r's block; returns true when
// its stamp shows the same inputs (the vector is up to date).
template <int N>
bool GatherInputs(int inode, int igene, const double* x, int r, NodeInputs<N>& in) {
  const Node& a = nodes[inode];
  in.v = CategoryConP(inode, r);
  for (int i = 0; i < a.nson; i++) {
    const int s = a.sons[i];
    BranchPMatrix(in.P[i], x, EffectiveLength(s, igene, x), s);
    kernel::SonInput& son = in.sons[i];  // fresh: every field at its default
    son.P = in.P[i];
    if (com.cleandata && s < com.ns) {
      son.states = com.seqdata[static_cast<size_t>(s)].data();
    } else if (s < com.ns && TipAsMasks(s)) {
      son.states = cond.tipMask.data() + static_cast<size_t>(s) * com.npatt;
      son.masks = true;
    } else {
      son.partial = CategoryConP(s, r);
    }
  }
  in.lns = nullptr;
  in.scale = -1;
  if (cond.nscale > 0 && cond.scaleNode[static_cast<size_t>(inode)]) {
    in.scale = static_cast<long>(cond.scaleBase) + static_cast<long>(r) * com.npatt * cond.nscale +
               static_cast<long>(cond.scaleIndex[static_cast<size_t>(inode)]) * com.npatt;
    in.lns = cond.nodeScaleF.data() + in.scale;
  }
  in.st = StampOf(in.v, igene);
  in.known = in.st != nullptr && a.nson <= STAMP_SONS;
  for (int i = 0; in.known && i < a.nson; i++)
    in.known = SonVersion(a.sons[i], CategoryConP(a.sons[i], r), igene, &in.ver[i]);
  const VectorStamp* st = in.st;
  if (!in.known || st->version == 0 || st->node != inode || st->nson != a.nson ||
      st->scale != in.scale)
    return false;
  for (int i = 0; i < a.nson; i++)
    if (st->son[i] != a.sons[i] || st->sonVersion[i] != in.ver[i] ||
        // The same bits, not the same values: a matrix rebuilt equal is the
        // same input to the update (NaN and -0 included).
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        std::memcmp(st->P[i], in.P[i], sizeof in.P[i]) != 0)
      return false;
  return true;
}

// Records what inode's vector was just computed from.
template <int N>
void RecordInputs(int inode, NodeInputs<N>& in) {
  VectorStamp* st = in.st;
  if (st == nullptr) return;
  const Node& a = nodes[inode];
  st->version = ++cond.nextVersion;
  st->node = in.known ? inode : -1;
  st->nson = a.nson;
  st->scale = in.scale;
  for (int i = 0; in.known && i < a.nson; i++) {
    st->son[i] = a.sons[i];
    st->sonVersion[i] = in.ver[i];
    std::memcpy(st->P[i], in.P[i], sizeof in.P[i]);
  }
}

// The kernel updates of one traversal, in post-order: gathered first on
// the calling thread (matrices, sons, stamps), then run for every pattern
// block of the gene, all nodes of the list in turn, so that the blocks can
// go to different threads with one hand-off per traversal. A job is a plain
// update (ncat 0: parent from nson sons) or a node whose two sons are tips
// in ncat categories at once.
struct UpdateJob {
  int parent;  // first of its parents in Traversal::parents (ncat of them, or one)
  int son;     // first of its sons in Traversal::sons
  int nson;
  int ncat;
  double* lns;
};
struct Traversal {
  std::vector<UpdateJob> jobs;
  std::vector<double*> parents;
  std::vector<kernel::SonInput> sons;
  std::vector<int> sonMatrix;  // per son: its matrix in mats
  std::vector<double> mats;    // 16 doubles per matrix
  const kernel::KernelSet* kernels = nullptr;
  void Clear() {
    jobs.clear();
    parents.clear();
    sons.clear();
    sonMatrix.clear();
    mats.clear();
    kernels = &kernel::Kernels();
  }
  // A job whose parents and sons are the ones added next.
  void AddJob(int nson, int ncat, double* lns) {
    jobs.push_back(
        {static_cast<int>(parents.size()), static_cast<int>(sons.size()), nson, ncat, lns});
  }
  void AddSon(const kernel::SonInput& s) {
    sons.push_back(s);
    sonMatrix.push_back(static_cast<int>(mats.size() / 16));
    mats.insert(mats.end(), s.P, s.P + 16);
  }
  // The sons' matrices are copied into mats, which may move while jobs are
  // added: their pointers are set once the list is complete.
  void Seal() {
    for (size_t i = 0; i < sons.size(); i++)
      sons[i].P = mats.data() + 16 * static_cast<size_t>(sonMatrix[i]);
  }
  void Run(int n0, int n1) const {
    const kernel::KernelSet& k = *kernels;
    for (const UpdateJob& j : jobs) {
      if (j.ncat == 0)
        k.update(parents[static_cast<size_t>(j.parent)], &sons[static_cast<size_t>(j.son)], j.nson,
                 j.lns, n0, n1);
      else
        k.updateTipPairs(&parents[static_cast<size_t>(j.parent)], &sons[static_cast<size_t>(j.son)],
                         j.ncat, n0, n1);
    }
  }
};
// One traversal at a time (the recursion is never entered from a block).
Traversal traversal;

// Queues the update of interior node inode (category r's block) from its
// sons, scaled at a scaling node, unless its stamp shows the same inputs.
// Kept out of the recursion so that the matrices do not sit on the stack
// of every level.
// The inputs are held for N sons: 3 for the nodes of a binary tree and its
// root, MAXNSONS for the rest (a record that size takes longer to set up
// than the update of a short vector).
template <int N>
void QueueInteriorOf(int inode, int igene, const double* x, int r) {
  NodeInputs<N> in;
  if (GatherInputs(inode, igene, x, r, in)) return;
  Traversal& t = traversal;
  const int nson = nodes[inode].nson;
  t.AddJob(nson, 0, in.lns);
  t.parents.push_back(in.v);
  for (int i = 0; i < nson; i++) t.AddSon(in.sons[i]);
  RecordInputs(inode, in);
}
__attribute__((noinline)) void QueueInterior(int inode, int igene, const double* x, int r = 0) {
  if (nodes[inode].nson <= STAMP_SONS)
    QueueInteriorOf<STAMP_SONS>(inode, igene, x, r);
  else
    QueueInteriorOf<MAXNSONS>(inode, igene, x, r);
}

// Interior node inode in every rate category (vectors per category), the
// category rates set in turn. A node with two tip sons goes through the
// kernel that does all categories in one pass.
__attribute__((noinline)) void QueueInteriorCats(int inode, int igene, const double* x) {
  const Node& a = nodes[inode];
  const int K = com.ncatG;
  Traversal& t = traversal;
  const bool tipPair = t.kernels->updateTipPairs && a.nson == 2 && a.sons[0] < com.ns &&
                       a.sons[1] < com.ns &&
                       !(cond.nscale > 0 && cond.scaleNode[static_cast<size_t>(inode)]);
  if (!tipPair) {
    for (int r = 0; r < K; r++) {
      ratecat.currentCatRate = ratecat.catRate[r];
      QueueInterior(inode, igene, x, r);
    }
    return;
  }
  NodeInputs<2> in[NCATG];
  int todo[NCATG], m = 0;
  for (int r = 0; r < K; r++) {
    ratecat.currentCatRate = ratecat.catRate[r];
    if (GatherInputs(inode, igene, x, r, in[r])) continue;
    if (in[r].sons[0].partial || in[r].sons[1].partial) {  // a tip by its vector
      t.AddJob(2, 0, nullptr);
      t.parents.push_back(in[r].v);
      t.AddSon(in[r].sons[0]);
      t.AddSon(in[r].sons[1]);
      RecordInputs(inode, in[r]);
      continue;
    }
    todo[m++] = r;
  }
  if (m == 0) return;
  t.AddJob(2, m, nullptr);
  for (int j = 0; j < m; j++) t.parents.push_back(in[todo[j]].v);
  for (int j = 0; j < m; j++) {
    t.AddSon(in[todo[j]].sons[0]);
    t.AddSon(in[todo[j]].sons[1]);
  }
  for (int j = 0; j < m; j++) RecordInputs(inode, in[todo[j]]);
}

// Runs the queued updates over the patterns [n0, n1).
void RunTraversal(int n0, int n1) {
  Traversal& t = traversal;
  if (t.jobs.empty()) return;
  t.Seal();
  ForPatternBlocks(n0, n1, static_cast<double>(t.jobs.size()),
                   [&t](int b0, int b1) { t.Run(b0, b1); });
}

// A tip at the root: its own data times its sons, in the tip's own vector.
void UpdateTipRoot(int inode, int igene, const double* x, int n0, int n1) {
  const Node& a = nodes[inode];
  double* v = a.conP;
  // The tip's vector no longer holds its data, and conP may be anywhere.
  ForgetConditionals();
  cond.tipMaskOk = 0;
  if (com.cleandata)
    kernel::SetTipStates(v, com.seqdata[static_cast<size_t>(inode)].data(), n0, n1);
  else
    // Its own data, from the characters, not zeros (which would make every
    // pattern's likelihood 0).
    FillTipVector(v, inode, n0, n1);
  for (int i = 0; i < a.nson; i++) {
    const int s = a.sons[i];
    BranchPMatrix(PMat, x, EffectiveLength(s, igene, x), s);
    if (com.cleandata && s < com.ns)
      kernel::UpdateFromStates(v, PMat, com.seqdata[static_cast<size_t>(s)].data(), n0, n1);
    else
      kernel::UpdateFromPartial(v, PMat, nodes[s].conP, n0, n1);
  }
  if (cond.nscale > 0 && cond.scaleNode[static_cast<size_t>(inode)]) NodeScale(inode, n0, n1);
}

// The pruning walk from inode: first the sons whose vectors are not held
// valid, then inode itself by queue(node).
template <class Q>
void PostOrderQueue(int inode, Q queue) {
  const Node& a = nodes[inode];
  for (int i = 0; i < a.nson; i++) {
    const int s = a.sons[i];
    if (nodes[s].nson > 0 && !conPValid[static_cast<size_t>(s)]) PostOrderQueue(s, queue);
  }
  queue(inode);
}

}  // namespace

int NodeConditionalsCats(int inode, int igene, const double* x) {
  traversal.Clear();
  PostOrderQueue(inode, [&](int v) { QueueInteriorCats(v, igene, x); });
  RunTraversal(com.genePatt[igene], com.genePatt[igene + 1]);
  return 0;
}

namespace {

// The walk of NodeConditionals over interior nodes in rate category r's
// block (0: the block the pointers are at).
void InteriorConditionals(int inode, int igene, const double* x, int r) {
  traversal.Clear();
  PostOrderQueue(inode, [&](int v) {
    if (v >= com.ns) QueueInterior(v, igene, x, r);
  });
  RunTraversal(com.genePatt[igene], com.genePatt[igene + 1]);
}

}  // namespace

void NodeConditionals(int inode, int igene, const double* x) {
  InteriorConditionals(inode, igene, x, 0);
  // A tip at the root (only the root can be a tip with sons) comes last,
  // on this thread: it may end the run on a character it cannot read.
  if (inode < com.ns) UpdateTipRoot(inode, igene, x, com.genePatt[igene], com.genePatt[igene + 1]);
}

void ForgetConditionals() { cond.stamps.clear(); }

void ShiftCategoryBlocks(int nblock) {
  const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(CategoryBlock()) * nblock;
  for (int i = com.ns; i < tree.nnode; i++) nodes[i].conP += d;
  if (cond.nscale > 0)
    cond.scaleBase +=
        static_cast<size_t>(static_cast<std::ptrdiff_t>(com.npatt) * cond.nscale * nblock);
}

double* CategoryConP(int inode, int r) {
  return nodes[inode].conP + (inode >= com.ns ? static_cast<std::ptrdiff_t>(r) *
                                                    static_cast<std::ptrdiff_t>(CategoryBlock())
                                              : 0);
}

void ConditionalsAllCats(int inode, const double* x) {
  const int setgene = com.Mgene > 1 || com.nalpha > 1;
  if (!cond.conPPerCat) {
    for (int ig = 0; ig < com.ngene; ig++) {
      if (setgene) SetGenePar(ig, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, x);
      NodeConditionals(inode, ig, x);
    }
    return;
  }
  if (!setgene && inode >= com.ns) {
    for (int ig = 0; ig < com.ngene; ig++) NodeConditionalsCats(inode, ig, x);
    ratecat.currentCatRate = 1.0;
    return;
  }
  // Category by category, gene by gene. An interior node reaches each
  // category's block by its index; a tip at the root (whose update reads
  // its sons through their pointers) by moving every pointer.
  const bool shift = inode < com.ns;
  for (int r = 0; r < com.ncatG; r++) {
    if (r > 0 && shift) ShiftCategoryBlocks(1);
    ratecat.currentCatRate = ratecat.catRate[r];
    for (int ig = 0; ig < com.ngene; ig++) {
      if (setgene) {
        SetGenePar(ig, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, x);
        if (com.nalpha > 1) ratecat.currentCatRate = ratecat.catRate[r];
      }
      if (shift)
        NodeConditionals(inode, ig, x);
      else
        InteriorConditionals(inode, ig, x, r);
    }
  }
  if (shift) ShiftCategoryBlocks(-(com.ncatG - 1));
  ratecat.currentCatRate = 1.0;
}

void ChooseScalingNodes() {
  // The scale factors are laid out anew (and zeroed).
  ForgetConditionals();
  if (com.clock >= 5) return;
  const size_t nn = static_cast<size_t>(tree.nnode);
  try {
    cond.scaleNode.assign(nn, 0);
    cond.scaleIndex.assign(nn, -1);
  } catch (const std::bad_alloc&) {
    FatalError("oom");
  }
  cond.nscale = 0;
  cond.scaleBase = 0;
  CountScalingTips(tree.root);
  for (int i = 0, k = 0; i < tree.nnode; i++)
    if (cond.scaleNode[static_cast<size_t>(i)]) cond.scaleIndex[static_cast<size_t>(i)] = k++;
  if (cond.nscale == 0) {
    cond.nodeScaleF.clear();
    return;
  }
  size_t n = static_cast<size_t>(com.npatt) * cond.nscale;
  if (cond.conPPerCat) n *= static_cast<size_t>(com.ncatG);
  try {
    cond.nodeScaleF.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("oom nscale");
  }
  if (noisy > 0 && !cond.scalingSaid) {
    cond.scalingSaid = true;
    printf("\n%d node(s) used for scaling (nodes with more than 100 tips below):\n", cond.nscale);
    for (int i = 0; i < tree.nnode; i++)
      if (cond.scaleNode[static_cast<size_t>(i)]) printf(" %2d", i + 1);
    printf("\n");
  }
}

void NodeScale(int inode, int n0, int n1) {
  const int k = cond.scaleIndex[static_cast<size_t>(inode)];
  double* f = cond.nodeScaleF.data() + cond.scaleBase + static_cast<size_t>(k) * com.npatt;
  kernel::ScalePatterns(nodes[inode].conP, f, n0, n1);
}

double PatternScaleSum(int h) {
  double s = 0;
  const double* f = cond.nodeScaleF.data() + cond.scaleBase + h;
  for (int k = 0; k < cond.nscale; k++) s += f[static_cast<size_t>(k) * com.npatt];
  return s;
}

void PrintPatternChars(FILE* f, int h) {
  for (int j = 0; j < com.ns; j++) {
    const unsigned char c = com.seqdata[static_cast<size_t>(j)][static_cast<size_t>(h)];
    if (com.cleandata)
      fputc(c < 4 ? NucleotideAlphabet[c] : '?', f);
    else
      fprintf(f, "%c", c);
  }
}
