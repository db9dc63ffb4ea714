// Conditional likelihoods: the stores conP0 (tips) and conP1 (interior
// nodes), the tip vectors, the pruning recursion over the current tree and
// the scaling that keeps large trees from underflowing.
//
// Layout (see kernel/kernel.h): each node's conP points at npatt x 4
// doubles, pattern-major, states T C A G innermost. Tip i's vector is
// conP0 + i*npatt*4 (only with cleandata = 0; with cleandata = 1 the tips'
// state codes in com.seqdata are used directly). Interior nodes take
// consecutive slices of conP1 in node order (AssignConP). With conPPerCat set
// conP1 holds ncatG blocks of (nnode - ns) x npatt x 4 doubles, one per rate
// category, and the scale factors one block of nscale x npatt per category.
// Scale factor of the k-th scaling node (k counts scaling nodes in increasing
// node index) for pattern h: nodeScaleF[scaleBase + k*npatt + h].
#pragma once
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "likelihood/kernel/kernel.h"

// What an interior vector in conP1 was last computed from, for one gene: the
// node, its sons with the versions of their vectors and the matrices along
// their branches, and where its scale factors went. A vector whose inputs
// are all the same again is left as it is (it would come out bit for bit
// the same), so that a change of a few branch lengths recomputes only the
// paths from them to the root. Nodes with more than STAMP_SONS sons are
// always recomputed.
constexpr int STAMP_SONS = 3;
struct VectorStamp {
  unsigned long long version = 0;  // 0: nothing recorded
  int node = -1;                   // -1: the vector cannot be reused
  int nson = 0;
  int son[STAMP_SONS] = {};
  unsigned long long sonVersion[STAMP_SONS] = {};  // 0 for tips
  double P[STAMP_SONS][16] = {};
  long scale = -1;  // offset of the scale factors in nodeScaleF, or -1
};

struct ConditionalStore {
  kernel::AlignedVector conP0;  // ns x npatt x 4 (cleandata = 0 only)
  kernel::AlignedVector conP1;  // interior nodes (x ncatG with conPPerCat)
  int conPPerCat = 0;           // one block per rate category; once set, stays set
  // The largest per-category area (bytes) the joint fit (method 0) takes on
  // for the sake of speed; larger problems keep one block for all
  // categories. Tests set it to 0 to reach the one-block path.
  double perCategoryLimit = 256.0 * 1024 * 1024;
  std::vector<char> scaleNode;     // per node: 1 for a scaling node
  std::vector<int> scaleIndex;     // per node: rank among the scaling nodes, or -1
  int nscale = 0;                  // number of scaling nodes (0: no scaling)
  std::vector<double> nodeScaleF;  // log scale factors, see above
  size_t scaleBase = 0;            // start of the current category's factors
  // The scaling nodes were announced on the screen (noisy > 0); a tree
  // search clears it when it starts, so that its hundreds of trees say it
  // once and not once a tree.
  bool scalingSaid = false;
  // One stamp per vector slot of conP1 and gene (slot x ngene + gene); the
  // counter hands out versions. Cleared whenever the stores, the tip vectors
  // or the scaling layout change.
  std::vector<VectorStamp> stamps;
  unsigned long long nextVersion = 0;
  // The tip vectors of conP0 (all entries 0 or 1) as sets of states, one
  // byte per tip and pattern (bit j: state j), so that the kernels look
  // their contribution up in a table; tipMaskOk says they match conP0.
  std::vector<unsigned char> tipMask;
  int tipMaskOk = 0;
};
// Written by AllocateConditionals (sizes, per data set), the per-tree set-up
// (conPPerCat, the enlarged conP1, the scaling nodes) and the recursion
// (vectors, factors); read by the likelihood functions, the branch-length
// optimiser and ancestral reconstruction.
extern ConditionalStore cond;

// Runs body(b0, b1) on blocks [b0, b1) covering the patterns [n0, n1),
// shared among the threads (threads::ForBlocks), where work is the cost of
// one pattern in kernel updates (one pattern of one node's vector in one
// category; an exp or a log counts as about 8); a range too short to gain
// from threads goes to body in one call. Blocks are
// multiples of 256 patterns (8 in the tests' blocks; bar the last). body
// must write only to places of its own patterns, and print nothing: checks
// belong after the call, in pattern order, and sums over patterns to
// PatternTotals, so that every thread count gives the same bits.
void ForPatternBlocks(int n0, int n1, double work, const std::function<void(int, int)>& body);

// Sums over the patterns [0, npatt) whose order of additions is fixed by
// the pattern indices alone, so that they can be taken inside the blocks of
// a threaded loop and still give the same double for every thread count and
// every cut into blocks: the terms of patterns [8c, 8c + 8) are added in
// order into the sum of chunk c, the chunks of each run of GROUP (256
// patterns) in order into the sum of their group, and the groups in order
// into the total. A block adds its chunks and the groups it holds whole;
// Total adds the groups cut by blocks (few: the blocks of ForPatternBlocks
// and of the branch routines are whole groups) on the calling thread. This
// keeps the serial part of a sum over 50,000 patterns at some 200 additions.
// M sums side by side; term(h, acc) adds pattern h's terms to acc[0..M-1]
// (acc starts at zeros for every chunk).
template <int M>
class PatternTotals {
 public:
  static constexpr int CHUNK = 8;
  static constexpr int GROUP = 256;
  void Reset(int npatt) {
    n = npatt;
    chunks.resize(static_cast<size_t>(M) * ((n + CHUNK - 1) / CHUNK));
    groups.resize(static_cast<size_t>(M) * ((n + GROUP - 1) / GROUP));
    whole.assign(static_cast<size_t>((n + GROUP - 1) / GROUP), 0);
  }
  // The block [b0, b1) of a loop over [0, npatt): b0 a multiple of CHUNK,
  // b1 too or npatt. Writes only the chunks and groups of its own patterns.
  template <class F>
  void AddBlock(int b0, int b1, F term) {
    for (int c0 = b0; c0 < b1; c0 += CHUNK) {
      double acc[M] = {};
      const int c1 = c0 + CHUNK < b1 ? c0 + CHUNK : b1;
      for (int h = c0; h < c1; h++) term(h, acc);
      double* o = chunks.data() + static_cast<size_t>(M) * (c0 / CHUNK);
      for (int m = 0; m < M; m++) o[m] = acc[m];
    }
    for (int g0 = (b0 + GROUP - 1) / GROUP * GROUP; g0 < b1; g0 += GROUP)
      if (g0 + GROUP <= b1 || b1 == n) SumGroup(g0 / GROUP);
  }
  // out[m] = the total of sum m; after every block of the loop is done.
  void Total(double* out) {
    for (int m = 0; m < M; m++) out[m] = 0;
    for (size_t g = 0; g < whole.size(); g++) {
      if (!whole[g]) SumGroup(static_cast<int>(g));
      for (int m = 0; m < M; m++) out[m] += groups[static_cast<size_t>(M) * g + m];
    }
  }

 private:
  void SumGroup(int g) {
    double acc[M] = {};
    const int c0 = g * (GROUP / CHUNK), c1 = (std::min(n, (g + 1) * GROUP) + CHUNK - 1) / CHUNK;
    for (int c = c0; c < c1; c++)
      for (int m = 0; m < M; m++) acc[m] += chunks[static_cast<size_t>(M) * c + m];
    for (int m = 0; m < M; m++) groups[static_cast<size_t>(M) * g + m] = acc[m];
    whole[static_cast<size_t>(g)] = 1;
  }
  int n = 0;
  std::vector<double> chunks, groups;
  std::vector<char> whole;
};

// Sizes the stores for a data set: conP0 to ns*npatt*4 doubles when
// cleandata = 0 (else empty), conP1 to (ns-1)*npatt*4 doubles, or to the
// per-category size when conPPerCat is already set (nnode = 2ns-1 assumed).
// Clears the scaling state. The sizes in bytes are ConP0Bytes() and
// ConP1Bytes().
void AllocateConditionals(int ns, int npatt, int cleandata, int ncatG);
size_t ConP0Bytes();
size_t ConP1Bytes();

// Enlarges conP1 to ncatG blocks of (nnode - ns) x npatt x 4 doubles when it
// is smaller, printing "\n%9d bytes for conP1, adjusted\n", and points the
// interior nodes into the new area.
void EnlargeConP1PerCategory(int nnode, int ns, int npatt, int ncatG);

// Fills the tip vectors from com.seqdata (cleandata = 0) and, when
// com.clock < 5, points tip i's conP at conP0 + i*npatt*4. A character
// outside the nucleotide alphabet prints "Character %d\n" and ends the run.
void InitTipConditionals();

// The conditional vector of inode over the patterns of gene igene,
// recursing first into interior sons whose conPValid byte is clear. x is the
// parameter vector (for BranchPMatrix and BranchRate). The
// updates of the whole walk are gathered first and then run block by block
// over the patterns (ForPatternBlocks); this and the functions below are
// called on the main thread only, never from inside a block.
void NodeConditionals(int inode, int igene, const double* x);
// NodeConditionals in every rate category at once, for vectors per category
// (conPPerCat set, the interior vectors and scale factors at category 0's
// block, inode an interior node): each node's vectors of all categories in
// turn, its sons first, each category at its rate (currentCatRate is left
// at the last category's). The same vectors, bit for bit, as NodeConditionals
// category by category.
int NodeConditionalsCats(int inode, int igene, const double* x);

// NodeConditionals for every gene, and for every rate category when
// conPPerCat is set (the category blocks are left as found).
void ConditionalsAllCats(int inode, const double* x);

// Moves the conP of every interior node and the scale-factor base by nblock
// category blocks (negative to move back). Used with conPPerCat.
void ShiftCategoryBlocks(int nblock);

// Node inode's vector in rate category r's block, as nodes[inode].conP
// would be after ShiftCategoryBlocks(r), without moving any pointer (a
// tip's vector is the same in every category).
double* CategoryConP(int inode, int r);

// Forgets what every vector was computed from, so that the next evaluation
// recomputes them all. For code that writes into conP0 or conP1 by other
// means than NodeConditionals.
void ForgetConditionals();

// Chooses the scaling nodes of the current tree (nodes with more than 100
// effective tips below them, the root never) and sizes the scale factors.
void ChooseScalingNodes();

// Rescales inode's vector over patterns [n0, n1) and records the factors.
void NodeScale(int inode, int n0, int n1);

// Sum of the log scale factors of pattern h over all scaling nodes, in the
// current category block.
double PatternScaleSum(int h);

// Writes the characters of pattern h of all sequences, without separators.
void PrintPatternChars(FILE* f, int h);
