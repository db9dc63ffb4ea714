// Conditional likelihoods by the pruning recursion, and their scaling.
#include "likelihood/conditional.h"

#include <cmath>
#include <cstring>

#include "driver/com.h"
#include "likelihood/kernel/kernel.h"
#include "likelihood/lfun.h"
#include "likelihood/pmatrix.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "util/alphabet.h"
#include "util/error.h"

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
      EndRun(FAIL_STATUS, "character outside the nucleotide alphabet");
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
}

size_t ConP0Bytes() { return cond.conP0.size() * sizeof(double); }
size_t ConP1Bytes() { return cond.conP1.size() * sizeof(double); }

void EnlargeConP1PerCategory(int nnode, int ns, int npatt, int ncatG) {
  const size_t need = static_cast<size_t>(nnode - ns) * npatt * 4 * static_cast<size_t>(ncatG);
  if (cond.conP1.size() >= need) return;
  try {
    cond.conP1.assign(need, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("oom conP1");
  }
  printf("\n%9zu bytes for conP1, adjusted\n", ConP1Bytes());
}

void InitTipConditionals() {
  if (com.cleandata) return;
  const size_t v = VectorSize();
  if (cond.conP0.size() < static_cast<size_t>(com.ns) * v)
    cond.conP0.assign(static_cast<size_t>(com.ns) * v, 0.0);
  if (com.clock < 5)
    for (int i = 0; i < com.ns; i++) nodes[i].conP = cond.conP0.data() + i * v;
  for (int j = 0; j < com.ns; j++) FillTipVector(nodes[j].conP, j, 0, com.npatt);
}

int NodeConditionals(int inode, int igene, const double* x) {
  const int n0 = com.genePatt[igene], n1 = com.genePatt[igene + 1];
  Node& a = nodes[inode];
  for (int i = 0; i < a.nson; i++) {
    const int s = a.sons[i];
    if (nodes[s].nson > 0 && !conPValid[static_cast<size_t>(s)]) NodeConditionals(s, igene, x);
  }

  double* v = a.conP;
  if (inode >= com.ns) {
    kernel::FillOnes(v, n0, n1);
  } else if (com.cleandata) {
    kernel::SetTipStates(v, com.seqdata[static_cast<size_t>(inode)].data(), n0, n1);
  } else {
    // A tip at the root: its own data, from the characters, not zeros (which
    // would make every pattern's likelihood 0).
    FillTipVector(v, inode, n0, n1);
  }

  for (int i = 0; i < a.nson; i++) {
    const int s = a.sons[i];
    double t = nodes[s].branch * ratecat.currentCatRate;
    if (com.clock == 0)
      t *= com.rgene[igene];
    else if (com.clock < 5)
      t *= BranchRate(igene, static_cast<int>(nodes[s].label), x);
    BranchPMatrix(PMat, x, t, s);
    if (com.cleandata && s < com.ns)
      kernel::UpdateFromStates(v, PMat, com.seqdata[static_cast<size_t>(s)].data(), n0, n1);
    else
      kernel::UpdateFromPartial(v, PMat, nodes[s].conP, n0, n1);
  }
  if (cond.nscale > 0 && cond.scaleNode[static_cast<size_t>(inode)]) NodeScale(inode, n0, n1);
  return 0;
}

void ShiftCategoryBlocks(int nblock) {
  const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(CategoryBlock()) * nblock;
  for (int i = com.ns; i < tree.nnode; i++) nodes[i].conP += d;
  if (cond.nscale > 0)
    cond.scaleBase +=
        static_cast<size_t>(static_cast<std::ptrdiff_t>(com.npatt) * cond.nscale * nblock);
}

int ConditionalsAllCats(int inode, const double* x) {
  const int setgene = com.Mgene > 1 || com.nalpha > 1;
  if (!cond.conPPerCat) {
    for (int ig = 0; ig < com.ngene; ig++) {
      if (setgene) SetGenePar(ig, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, x);
      NodeConditionals(inode, ig, x);
    }
    return 0;
  }
  for (int r = 0; r < com.ncatG; r++) {
    if (r > 0) ShiftCategoryBlocks(1);
    ratecat.currentCatRate = ratecat.catRate[r];
    for (int ig = 0; ig < com.ngene; ig++) {
      if (setgene) {
        SetGenePar(ig, com.Mgene > 1, com.Mgene > 1, com.nalpha > 1, x);
        if (com.nalpha > 1) ratecat.currentCatRate = ratecat.catRate[r];
      }
      NodeConditionals(inode, ig, x);
    }
  }
  ShiftCategoryBlocks(-(com.ncatG - 1));
  ratecat.currentCatRate = 1.0;
  return 0;
}

void ChooseScalingNodes() {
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
  if (noisy > 0) {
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
