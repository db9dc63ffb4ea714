// Joint reconstruction: the most probable assignment of states to all
// interior nodes at once, by dynamic programming from the tips to the root,
// keeping the NBESTANC best partial reconstructions for every node, pattern
// and father state so that the root can list the runners-up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <numeric>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/pmatrix.h"
#include "likelihood/sitemodel.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/progress.h"
#include "util/store.h"

namespace {

// Fills tables of best scores from the tips up, prints the root's ranked reconstructions and then
// reads the single best one back down. JointReconstruction sizes the shared work area jw and, gene
// by gene, sets the tip matrices and calls JointUpPass at the root. For each father state, that
// pass stores the best states of a node with the ranks chosen for its sons, which
// FillReconstruction follows to spell out a whole assignment. JointDownPass runs once all genes
// are done. On entry anc.fhsiteAnc must hold the log likelihoods of the patterns.
constexpr char BASES[] = "TCAG";
// Finite, so that sums containing it can still be ordered; exp(-300) is about 5e-131 and vanishes
// in a printed probability.
constexpr double BIG = 300;  // score of a transition probability of 0

// The work of one call. Scores are minus natural logarithms.
struct JointWork {
  // Holds minus logarithms with cleandata, plain probabilities otherwise, because an ambiguous tip
  // has to add probabilities before the logarithm is taken.
  std::vector<double> PMatTips;      // ns x 16
  // The score of the i-th best reconstruction of v and all below it, the branch above v included,
  // given state l at its father. The root uses l = 0.
  std::vector<double> score;         // [i][v - ns][h][l]
  std::vector<unsigned char> state;  // same layout
  // The rank taken for each son. Two bits per son let 32 bits serve 16 sons, which is the limit
  // checked in JointReconstruction, and restrict ranks to 0 to 3.
  std::vector<uint32_t> choice;      // same layout, son k in bits 2k, 2k+1
  std::vector<unsigned char> charNode;
  std::vector<unsigned char> current;  // one state per node (interior entries used)
  std::vector<double> comb;
  std::vector<double> sonScore;  // one node's sons: [k][state][choice]
  std::vector<int> order;
  int progress = 0;
};
JointWork jw;

// The rank varies slowest and the father state fastest. With 4 tips, 7 nodes and 10 patterns,
// At(1, 5, 2, 3) is ((1 * 3 + 1) * 10 + 2) * 4 + 3 = 171.
size_t At(int i, int v, int h, int l) {
  return ((static_cast<size_t>(i) * static_cast<size_t>(tree.nnode - com.ns) +
           static_cast<size_t>(v - com.ns)) *
              static_cast<size_t>(com.npatt) +
          static_cast<size_t>(h)) *
             4 +
         static_cast<size_t>(l);
}

// The gene's rate applies without a clock, the branch's rate with clocks below 5, and neither from
// 5 on.
double EffectiveLength(int v, int g, const double* x) {
  double t = nodes[v].branch * ratecat.currentCatRate;
  if (com.clock < 5) {
    if (com.clock)
      t *= BranchRate(g, static_cast<int>(nodes[v].label), x);
    else
      t *= com.rgene[g];
  }
  return t;
}

void PrintReconstruction(FILE* rst, double p) {
  for (int v = com.ns; v < tree.nnode; v++) fputc(BASES[jw.current[static_cast<size_t>(v)]], rst);
  fprintf(rst, " (%5.3f) ", p);
}

// Sets jw.current for the interior nodes below v, whose state s is already decided. bits = 4 means
// rank 0 for son 0 and rank 1 for son 1; the son's own entry then supplies the bits for the next
// level.
void FillReconstruction(int h, int v, int s, uint32_t bits) {
  const Node& a = nodes[v];
  for (int k = 0; k < a.nson; k++) {
    const int son = a.sons[k];
    // A tip has no entry in the tables, though it still occupies its two bits.
    if (nodes[son].nson == 0) continue;
    const int i = static_cast<int>(bits >> (2 * k) & 3);
    const size_t at = At(i, son, h, s);
    jw.current[static_cast<size_t>(son)] = jw.state[at];
    FillReconstruction(h, son, jw.state[at], jw.choice[at]);
  }
}

void JointUpPass(FILE* rst, int v, int g, double* x) {
  const Node& a = nodes[v];
  // 1. Interior sons first.
  for (int k = 0; k < a.nson; k++)
    if (nodes[a.sons[k]].nson > 0) JointUpPass(rst, a.sons[k], g, x);
  // 2. Choices of the sons.
  int nch[MAXNSONS];
  // The number of ways to combine the sons' ranks; the 4 states of v multiply it to ncomb.
  size_t t = 1;
  for (int k = 0; k < a.nson; k++) {
    nch[k] = nodes[a.sons[k]].nson > 0 ? NBESTANC : 1;
    t *= static_cast<size_t>(nch[k]);
  }
  const size_t ncomb = 4 * t;
  if (jw.comb.size() < ncomb) AssignOrFail(jw.comb, ncomb, "oom combScore");
  if (jw.order.size() < ncomb) AssignOrFail(jw.order, ncomb, "oom combScore");
  // 3. The branch above v.
  const bool isroot = v == tree.root;
  double P[16];
  if (!isroot) {
    BranchPMatrix(P, x, EffectiveLength(v, g, x), v);
    for (double& p : P) p = p < 1e-300 ? BIG : -std::log(p);
  }
  const int nl = isroot ? 1 : 4;
  // Taken after the recursion and the resizing above, either of which may move the buffers. All
  // nodes share them, which works because the sons' calls have finished by now.
  double* cs = jw.comb.data();
  int* ord = jw.order.data();
  // 4. Pattern by pattern.
  std::vector<double>& tab = jw.sonScore;
  if (tab.size() < static_cast<size_t>(a.nson) * 4 * NBESTANC)
    tab.assign(static_cast<size_t>(a.nson) * 4 * NBESTANC, 0);
  for (int h = com.genePatt[g]; h < com.genePatt[g + 1]; h++) {
    // What each son adds for every state of v and each of its choices; the
    // same for every state of v's father.
    for (int k = 0; k < a.nson; k++) {
      const int son = a.sons[k];
      for (int s = 0; s < 4; s++) {
        double* e = tab.data() + (static_cast<size_t>(k) * 4 + static_cast<size_t>(s)) * NBESTANC;
        if (nodes[son].nson > 0) {
          // For the son, s is the father's state, and its score already includes the branch
          // between the two.
          for (int i = 0; i < NBESTANC; i++) e[i] = jw.score[At(i, son, h, s)];
          continue;
        }
        const double* pt = jw.PMatTips.data() + 16 * static_cast<size_t>(son);
        if (com.cleandata) {
          e[0] = pt[s * 4 + com.seqdata[static_cast<size_t>(son)][static_cast<size_t>(h)]];
        } else {
          const double* o = nodes[son].conP + 4 * static_cast<size_t>(h);
          double y = 0;
          // Sums the probabilities of the states the tip may have: one that can be T or C gets
          // P(s,T) + P(s,C).
          for (int j = 0; j < 4; j++)
            if (o[j] != 0) y += pt[s * 4 + j];
          e[0] = y < 1e-300 ? BIG : -std::log(y);
        }
      }
    }
    for (int l = 0; l < nl; l++) {
      // m is a number in mixed base: the state of v is the leading digit and son 0 the fastest.
      // With two sons of 2 choices each, t = 4 and m = 6 means state 1, rank 0 for son 0 and rank
      // 1 for son 1.
      for (size_t m = 0; m < ncomb; m++) {
        const int s = static_cast<int>(m / t);
        size_t rest = m % t;
        // The root has no branch above it, so the frequency of its state takes the place of the
        // transition; the tiny addend keeps the logarithm finite at frequency 0.
        double sc = isroot ? -std::log(com.pi[s] + 1e-300) : P[l * 4 + s];
        for (int k = 0; k < a.nson; k++) {
          const size_t i = rest % static_cast<size_t>(nch[k]);
          rest /= static_cast<size_t>(nch[k]);
          sc += tab[(static_cast<size_t>(k) * 4 + static_cast<size_t>(s)) * NBESTANC + i];
        }
        cs[m] = sc;
      }
      // Increasing score, ties in combination order.
      const size_t nkeep = isroot ? ncomb : std::min(ncomb, static_cast<size_t>(NBESTANC));
      std::iota(ord, ord + ncomb, 0);
      auto less = [cs](int p, int q) { return cs[p] < cs[q] || (cs[p] == cs[q] && p < q); };
      if (nkeep < ncomb)
        std::partial_sort(ord, ord + nkeep, ord + ncomb, less);
      else
        std::sort(ord, ord + ncomb, less);
      for (int i = 0; i < NBESTANC; i++) {
        const size_t m = static_cast<size_t>(ord[std::min(static_cast<size_t>(i), ncomb - 1)]);
        size_t rest = m % t;
        uint32_t bits = 0;
        for (int k = 0; k < a.nson; k++) {
          bits |= static_cast<uint32_t>(rest % static_cast<size_t>(nch[k])) << (2 * k);
          rest /= static_cast<size_t>(nch[k]);
        }
        // Stored at the root too, where JointDownPass starts from rank 0 and l = 0.
        const size_t at = At(i, v, h, l);
        jw.score[at] = cs[m];
        jw.state[at] = static_cast<unsigned char>(m / t);
        jw.choice[at] = bits;
      }
      if (!isroot) continue;
      // The root's list of reconstructions.
      fprintf(rst, "%4d ", h + 1);
      if (com.ngene > 1) fprintf(rst, "(%d) ", g + 1);
      fprintf(rst, " %6.0f  ", com.fpatt[static_cast<size_t>(h)]);
      PrintPatternChars(rst, h);
      fprintf(rst, ": ");
      double total = 0;
      for (size_t j = 0; j < ncomb; j++) {
        const size_t m = static_cast<size_t>(ord[j]);
        const int s = static_cast<int>(m / t);
        size_t rest = m % t;
        uint32_t bits = 0;
        for (int k = 0; k < a.nson; k++) {
          bits |= static_cast<uint32_t>(rest % static_cast<size_t>(nch[k])) << (2 * k);
          rest /= static_cast<size_t>(nch[k]);
        }
        jw.current[static_cast<size_t>(v)] = static_cast<unsigned char>(s);
        FillReconstruction(h, v, s, bits);
        // The score is minus the log of the joint probability and fhsiteAnc the log of the
        // pattern's likelihood, so the difference gives a posterior probability.
        const double p = std::exp(-cs[m] - anc.fhsiteAnc[static_cast<size_t>(h)]);
        total += p;
        PrintReconstruction(rst, p);
        // Tested after printing, so the list goes on to six entries where there are that many and
        // then ends with the first below 0.001. The total covers the printed entries.
        if (j >= 5 && p < 0.001) break;
      }
      fprintf(rst, " (total %6.3f)\n", total);
    }
    if (jw.progress && (h + 1) % 2000 == 0)
      printf("\r\tUp pass for gene %d node %d sitepatt %d.", g + 1, v + 1, h + 1);
  }
  if (jw.progress) printf("\r\tUp pass for gene %d node %d.", g + 1, v + 1);
}

// A node looks up its best state under the state its father has received, so fathers come before
// sons. Rank 0 is enough at each step: the sons' scores are simply added, so the best sum takes
// the best of each son.
void JointDownPass(int v) {
  const int f = nodes[v].father;
  const size_t row = static_cast<size_t>(v - com.ns) * static_cast<size_t>(com.npatt);
  for (int h = 0; h < com.npatt; h++) {
    const int l =
        v == tree.root
            ? 0
            : jw.charNode[static_cast<size_t>(f - com.ns) * static_cast<size_t>(com.npatt) +
                          static_cast<size_t>(h)];
    jw.charNode[row + static_cast<size_t>(h)] = jw.state[At(0, v, h, l)];
  }
  for (int k = 0; k < nodes[v].nson; k++)
    if (nodes[nodes[v].sons[k]].nson > 0) JointDownPass(nodes[v].sons[k]);
}

}  // namespace

// Selection sort that writes indices to order and leaves scores alone; taken needs room for n
// flags. Scores 0.2, 0.5, 0.3 in descending order give 1, 2, 0. Equal scores keep their index
// order, since the comparison is strict.
void OrderScores(const double* scores, int n, int* order, int descending, char* taken) {
  std::fill(taken, taken + n, 0);
  for (int i = 0; i < n; i++) {
    int j = 0;
    while (taken[j]) j++;
    for (int k = j + 1; k < n; k++)
      if (!taken[k] && (descending ? scores[k] > scores[j] : scores[k] < scores[j])) j = k;
    order[i] = j;
    taken[j] = 1;
  }
}

int JointReconstruction(FILE* rst, double* x) {
  // 1-2.
  // The up pass's counter rewrites its line: on a terminal only.
  jw.progress = noisy > 0 && (com.ns > 300 || com.ls > 1000000) && ScreenIsTerminal();
  if (noisy > 0) puts("Joint reconstruction.");
  for (int i = 0; i < tree.nnode; i++)
    if (nodes[i].nson > 16)
      FatalError(NodeLabel(i, true) + " has " + std::to_string(nodes[i].nson) +
                 " sons, and the joint reconstruction takes at most 16 (NBESTANC too large or too "
                 "many sons): "
                 "resolve the node in the tree file into smaller groups, or use RateAncestor = 0");
  // 3. Work areas of their own: the conditional vectors stay as they are.
  const size_t cells =
      static_cast<size_t>(tree.nnode - com.ns) * static_cast<size_t>(com.npatt) * 4;
  AssignOrFail(jw.PMatTips, static_cast<size_t>(com.ns) * 16, "oom PMatTips");
  AssignOrFail(jw.score, cells * NBESTANC, "oom conP1");
  AssignOrFail(jw.state, cells * NBESTANC, "oom space");
  AssignOrFail(jw.choice, cells * NBESTANC, "oom space");
  AssignOrFail(jw.charNode, cells / 4 + 1, "oom charNode");
  AssignOrFail(jw.current, static_cast<size_t>(tree.nnode), "oom charNode");
  // 4. Heading.
  fprintf(rst, "\n\n(2) Joint reconstruction of ancestral sequences\n");
  fprintf(rst, "(the best assignment of states to all interior nodes at once, by\n");
  fprintf(rst, "the algorithm of Pupko et al. (2000 Mol Biol Evol 17:890-896).\n");
  fprintf(rst, "\nReconstruction (prob.), listed by pattern\n");
  fprintf(rst, "Pattern Freq   Data:\n\n");
  // 5. Gene by gene.
  ratecat.currentCatRate = 1.0;
  for (int g = 0; g < com.ngene; g++) {
    // The gene's parameters must be in place before its matrices are computed, and the tip
    // matrices are overwritten for each gene.
    if (com.Mgene > 1) SetGenePar(g, 1, 1, 0, x);
    for (int j = 0; j < com.ns; j++) {
      double* pt = jw.PMatTips.data() + 16 * static_cast<size_t>(j);
      BranchPMatrix(pt, x, EffectiveLength(j, g, x), j);
      if (com.cleandata)
        for (int k = 0; k < 16; k++) pt[k] = pt[k] < 1e-20 ? BIG : -std::log(pt[k]);
    }
    JointUpPass(rst, tree.root, g, x);
  }
  // 6-7.
  if (jw.progress) puts("\n\tDown pass.");
  JointDownPass(tree.root);
  // Has to come before jw is reset, which frees charNode.
  ListAncestralSequences(rst, jw.charNode.data());
  // 8.
  jw = JointWork();
  return 0;
}
