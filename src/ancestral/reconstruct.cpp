// The entry of the reconstruction and the listings of the marginal one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "likelihood/conditional.h"
#include "likelihood/lfun.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "likelihood/summary.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"
#include "util/store.h"
#include "util/vecmat.h"

namespace {

constexpr char BASES[] = "TCAG";
constexpr double PLIST = 0.001;   // smallest probability listed in the distributions
constexpr int PROGRESS = 100000;  // listing units between progress lines

size_t NPatt() { return static_cast<size_t>(com.npatt); }

int GeneOf(int h) {
  int g = 0;
  while (g + 1 < com.ngene && h >= com.genePatt[g + 1]) g++;
  return g;
}

char TipChar(int j, int h) {
  const unsigned char c = com.seqdata[static_cast<size_t>(j)][static_cast<size_t>(h)];
  if (!com.cleandata) return static_cast<char>(c);
  return c < std::strlen(NucleotideAlphabet) ? NucleotideAlphabet[c] : '?';
}

// Step 4.3: the best amino acid at node row r from the nucleotide posteriors.
void BestAminoAcids(size_t r, const double* post) {
  const int ncodon = com.ls / 3;
  for (int q = 0; q < ncodon; q++) {
    const double* p1 = post + 4 * static_cast<size_t>(com.pose[3 * static_cast<size_t>(q)]);
    const double* p2 =
        post +
        4 * static_cast<size_t>(com.pose[3 * static_cast<size_t>(q) + static_cast<size_t>(1)]);
    const double* p3 =
        post +
        4 * static_cast<size_t>(com.pose[3 * static_cast<size_t>(q) + static_cast<size_t>(2)]);
    double paa[20] = {}, pstop = 0;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++) {
          const double p = p1[i] * p2[j] * p3[k];
          const int aa = GeneticCode[static_cast<size_t>(com.icode)][static_cast<size_t>(i) * 16 +
                                                                     static_cast<size_t>(j) * 4 +
                                                                     static_cast<size_t>(k)];
          if (aa == -1)
            pstop += p;
          else
            paa[aa] += p;
        }
    double s = 0;
    for (double v : paa) s += v;
    if (std::fabs(1 - pstop - s) > 1e-6) FatalError("AncestralMarginal strange?");
    int best = 0;
    for (int a = 1; a < 20; a++)
      if (paa[a] > paa[best]) best = a;
    const size_t at = r * static_cast<size_t>(ncodon) + static_cast<size_t>(q);
    anc.pbestAA[at] = pstop < 1 ? paa[best] / (1 - pstop) : 0;
    anc.bestAA[at] = static_cast<unsigned char>(best);
  }
}

// Step 4.2: the distribution at node i, unit by unit.
void PrintDistribution(FILE* rst, int i, const double* post) {
  const char* word = com.readpattern ? "pattern" : "site";
  fprintf(rst, "\nProb distribution at node %d, by %s\n", i + 1, word);
  fprintf(rst, "\n%7s  Freq   Data\n\n", word);
  const int nunit = com.readpattern ? com.npatt : com.ls;
  for (int u = 0; u < nunit; u++) {
    const int h = com.readpattern ? u : com.pose[static_cast<size_t>(u)];
    fprintf(rst, "%7d%7.0f   ", u + 1, com.fpatt[static_cast<size_t>(h)]);
    PrintPatternChars(rst, h);
    fprintf(rst, ": ");
    for (int k = 0; k < 4; k++) {
      const double p = post[4 * static_cast<size_t>(h) + static_cast<size_t>(k)];
      if (p >= PLIST) fprintf(rst, "%c(%5.3f) ", BASES[k], p);
    }
    fprintf(rst, "\n");
  }
}

// Step 6: best amino acids by codon.
void PrintAminoAcids(FILE* rst) {
  fprintf(rst, "\nBest amino acids reconstructed from nucleotide model.\n");
  fprintf(rst, "Prob at each node listed by amino acid (codon) site\n");
  fprintf(rst, "(Please ignore if not relevant)\n\n");
  const int ncodon = com.ls / 3;
  for (int q = 0; q < ncodon; q++) {
    fprintf(rst, "%4d ", q + 1);
    for (int j = 0; j < com.ns; j++) {
      char codon[4], name[3];
      for (int k = 0; k < 3; k++)
        codon[k] = TipChar(j, com.pose[3 * static_cast<size_t>(q) + static_cast<size_t>(k)]);
      codon[3] = '\0';
      int state = 20;
      CodonToAminoAcid(codon, name, com.icode, &state);
      fprintf(rst, " %s(%c)", codon, AminoAcidAlphabet[state]);
    }
    fprintf(rst, ": ");
    for (int v = com.ns; v < tree.nnode; v++) {
      const size_t at =
          static_cast<size_t>(v - com.ns) * static_cast<size_t>(ncodon) + static_cast<size_t>(q);
      fprintf(rst, " %1c (%5.3f)", AminoAcidAlphabet[anc.bestAA[at]], anc.pbestAA[at]);
    }
    fprintf(rst, "\n");
  }
}

// Step 8: the best state at every node, unit by unit.
void PrintBestStates(FILE* rst) {
  const char* word = com.readpattern ? "pattern" : "site";
  fprintf(rst, "\nProb of best state at each node, listed by %s", word);
  if (com.ngene > 1)
    fprintf(rst, "\n\n%7s (g) Freq  Data: \n", word);
  else
    fprintf(rst, "\n\n%7s   Freq   Data: \n", word);
  const int nunit = com.readpattern ? com.npatt : com.ls;
  for (int u = 0; u < nunit; u++) {
    const int h = com.readpattern ? u : com.pose[static_cast<size_t>(u)];
    fprintf(rst, "\n%4d ", u + 1);
    if (com.ngene > 1) fprintf(rst, "(%d)", GeneOf(h) + 1);
    fprintf(rst, " %5.0f   ", com.fpatt[static_cast<size_t>(h)]);
    PrintPatternChars(rst, h);
    fprintf(rst, ": ");
    for (int v = com.ns; v < tree.nnode; v++) {
      const size_t at = static_cast<size_t>(v - com.ns) * NPatt() + static_cast<size_t>(h);
      fprintf(rst, "%c(%5.3f) ", BASES[anc.charNode[at]], anc.pnode[at]);
    }
    if (noisy > 0 && (u + 1) % PROGRESS == 0) printf("\r\tprinting, %d sites done", u + 1);
  }
  if (noisy > 0 && nunit >= PROGRESS) printf("\n");
}

// Step 9: the changes along every branch of the table.
void PrintBranchChanges(FILE* rst, int aaflag) {
  fprintf(rst, "\n\nSummary of changes along branches.\n");
  fprintf(rst, "Check root of tree for directions of change.\n");
  const unsigned char* cn = anc.charNode.data();
  for (int b = 0; b < tree.nbranch; b++) {
    const int f = tree.branches[b][0], s = tree.branches[b][1];
    fprintf(rst, "\nBranch %d:%5d..%-2d", b + 1, f + 1, s + 1);
    if (s < com.ns) fprintf(rst, " (%s) ", com.seqname[static_cast<size_t>(s)].c_str());
    if (aaflag) {
      double n = 0, sy = 0;
      for (int q = 0; q < com.ls / 3; q++) {
        char cs[4], cf[4];
        NodeCodon(cs, cn, s, q);
        NodeCodon(cf, cn, f, q);
        double ss, as, sd, nd;
        difcodonNG(cs, cf, &ss, &as, &sd, &nd, 0, com.icode);
        n += nd;
        sy += sd;
      }
      fprintf(rst, " (n=%4.1f s=%4.1f)", n, sy);
    }
    fprintf(rst, "\n\n");
    const size_t rf = static_cast<size_t>(f - com.ns) * NPatt();
    const size_t rs = s >= com.ns ? static_cast<size_t>(s - com.ns) * NPatt() : 0;
    for (int i = 0; i < com.ls; i++) {
      const int h = com.pose[static_cast<size_t>(i)];
      const char cf = BASES[cn[rf + static_cast<size_t>(h)]];
      const char cs = s >= com.ns ? BASES[cn[rs + static_cast<size_t>(h)]] : TipChar(s, h);
      if (cf == cs) continue;
      fprintf(rst, "\t%4d ", i + 1);
      if (s < com.ns)
        fprintf(rst, "%c %.3f -> %1c\n", cf, anc.pnode[rf + static_cast<size_t>(h)], cs);
      else
        fprintf(rst, "%c %.3f -> %1c %.3f\n", cf, anc.pnode[rf + static_cast<size_t>(h)], cs,
                anc.pnode[rs + static_cast<size_t>(h)]);
    }
    fprintf(rst, "\n");
  }
}

// For every interior node, the 1-based name of the branch above it ("7..8",
// "" for the root) in the tree as rooted on entry: the summary maps each
// branch name to the taxa below it, so that other programs' nodes can be
// matched by clade.
std::vector<std::string> NodeBranches() {
  std::vector<std::string> out;
  for (int i = com.ns; i < tree.nnode; i++) {
    const int f = nodes[i].father;
    out.push_back(f < 0 ? "" : std::to_string(f + 1) + ".." + std::to_string(i + 1));
  }
  return out;
}

// The rows of interior node i (posteriors post, npatt x 4) of the table of
// ancestral states, by site (by pattern for pattern input).
void WriteStateRows(FILE* t, int i, const std::string& branch, const double* post) {
  const int nunit = com.readpattern ? com.npatt : com.ls;
  for (int u = 0; u < nunit; u++) {
    const int h = com.readpattern ? u : com.pose[static_cast<size_t>(u)];
    const double* p = post + 4 * static_cast<size_t>(h);
    fprintf(t, "%d\t%d\t%d\t%s\t%d\t%c\t%.6f\t%.6f\t%.6f\t%.6f\n", anctab.dataset, anctab.tree,
            i + 1, branch.c_str(), u + 1,
            BASES[anc.charNode[static_cast<size_t>(i - com.ns) * NPatt() + static_cast<size_t>(h)]],
            p[0], p[1], p[2], p[3]);
  }
}

}  // namespace

int AncestralMarginal(FILE* rst, double* x, double* fh, double* ScaleC) {
  // 1-2. Heading and arrays.
  if (noisy > 0) puts("Marginal reconstruction.");
  fprintf(rst, "\n(1) Marginal reconstruction of ancestral sequences\n");
  fprintf(rst,
          "(posterior probabilities of the states at each node, given the data and the fitted "
          "model)\n");
  const int nint = tree.nnode - com.ns;
  const size_t cells = static_cast<size_t>(nint) * NPatt();
  AssignOrFail(anc.post, NPatt() * 4, "oom pnode");
  AssignOrFail(anc.pnode, cells, "oom pnode");
  AssignOrFail(anc.charNode, cells + 9, "oom pnode");
  // Codons are read through the sites' patterns.
  const int aaflag =
      com.coding && com.ls % 3 == 0 && com.pose.size() >= static_cast<size_t>(com.ls);
  if (aaflag) {
    const size_t n = static_cast<size_t>(nint) * static_cast<size_t>(com.ls / 3);
    AssignOrFail(anc.pbestAA, n, "oom pbestAA");
    AssignOrFail(anc.bestAA, n, "oom pbestAA");
  }

  // 3. Model; every category's vectors at the root of entry for case A.
  SetPar(x);
  const int root0 = tree.root;
  if (com.verbose > 1)
    fprintf(rst, "\nProb distribs at nodes, those with p < %.3f not listed\n", PLIST);
  if (MarginalByCategoryBlocks()) {
    std::fill(conPValid.begin(), conPValid.end(), 0);
    ConditionalsAllCats(tree.root, x);
  }

  // 4. Node by node.
  const std::vector<std::string> branches =
      anctab.states ? NodeBranches() : std::vector<std::string>();
  for (int i = com.ns; i < tree.nnode; i++) {
    double L = 0;
    PostProbNode(i, x, fh, ScaleC, &L, anc.post.data(), anc.charNode.data(), anc.pnode.data());
    if (anctab.states)
      WriteStateRows(anctab.states, i, branches[static_cast<size_t>(i - com.ns)], anc.post.data());
    if (noisy > 0) printf("\tNode %3d: lnL = %12.6f\n", i + 1, -L);
    if (com.verbose > 1) PrintDistribution(rst, i, anc.post.data());
    if (aaflag) BestAminoAcids(static_cast<size_t>(i - com.ns), anc.post.data());
  }

  // 5. Back to the root of entry.
  std::fill(conPValid.begin(), conPValid.end(), 0);
  MoveRoot(root0);

  // 6. Amino acids.
  if (aaflag && !com.readpattern) PrintAminoAcids(rst);

  // 7. Accuracy.
  std::vector<double> asite(static_cast<size_t>(nint), 0.0), aseq(static_cast<size_t>(nint), 1.0);
  for (int j = 0; j < nint; j++) {
    double lnb = 0;
    for (int h = 0; h < com.npatt; h++) {
      const double p = anc.pnode[static_cast<size_t>(j) * NPatt() + static_cast<size_t>(h)];
      const double w = com.fpatt[static_cast<size_t>(h)];
      asite[static_cast<size_t>(j)] += w * p / com.ls;
      if (w != 0) lnb += w * std::log(p);
    }
    aseq[static_cast<size_t>(j)] = std::exp(lnb);
  }

  // 8-9. Best states, the changes along branches.
  PrintBestStates(rst);
  if (!com.readpattern) PrintBranchChanges(rst, aaflag);

  // 10. Sequences.
  ListAncestralSequences(rst, anc.charNode.data());
  KeepReconstruction(anc.charNode.data(), anc.pnode.data());

  // 11. Accuracy lines.
  fprintf(rst, "\n\nOverall accuracy of the %d ancestral sequences:", nint);
  MatPrintWidth(rst, asite.data(), 1, nint, 9, 5);
  fprintf(rst, "for a site.\n");
  MatPrintWidth(rst, aseq.data(), 1, nint, 9, 5);
  fprintf(rst, "for the sequence.\n");

  // 12. Counts of changes.
  SiteChanges(rst, aaflag, anc.charNode.data());
  return 0;
}

namespace {

// Length given to the branches of length 0 of a tree the data cannot fit.
constexpr double ZERO_BRANCH = 1e-6;
// Below this a length gives the identity as transition matrix.
constexpr double ZERO_BRANCH_FLOOR = 1e-200;

// A branch of length 0 allows no change along it: a site whose tips differ
// across such branches has likelihood 0 on the tree and no posterior (0/0).
// The reconstruction then reads the tree as the limit of short branches:
// every branch of length 0 is taken as ZERO_BRANCH long, so the states
// follow the fewest changes the tips allow, and the lengths are put back
// afterwards. Only lengths fixed by the tree (fix_blength = 2) can be 0; a
// tree every site fits is left as it is. Returns the nodes whose branch was
// lengthened, with the lengths they had.
std::vector<std::pair<int, double>> LengthenZeroBranches(FILE* rst, double* x, double* fh,
                                                         double* sc) {
  std::vector<std::pair<int, double>> changed;
  if (com.fix_blength != 2) return changed;
  double L = 0;
  RootSiteLikelihoods(x, &L, fh, sc);
  int impossible = 0;
  for (int h = 0; h < com.npatt; h++)
    if (com.fpatt[static_cast<size_t>(h)] > 0 && !(fh[h] > 0)) impossible++;
  if (impossible == 0) return changed;
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root && nodes[i].branch < ZERO_BRANCH_FLOOR) {
      changed.emplace_back(i, nodes[i].branch);
      nodes[i].branch = ZERO_BRANCH;
    }
  std::fill(conPValid.begin(), conPValid.end(), 0);
  fprintf(rst,
          "%d site patterns have likelihood 0 on this tree (different states across branches "
          "of length 0): its %zu branches of length 0 are taken as %g long here, so the states "
          "follow the fewest changes.\n",
          impossible, changed.size(), ZERO_BRANCH);
  if (noisy > 0)
    printf(
        "\n%d site patterns have likelihood 0 on this tree: %zu branches of length 0 taken "
        "as %g long for the reconstruction.\n",
        impossible, changed.size(), ZERO_BRANCH);
  return changed;
}

}  // namespace

void AncestralSeqs(FILE* rst, double* x) {
  // 1-3.
  if (com.Mgene == 1) FatalError("When Mgene=1, use RateAncestor = 0.");
  if (tree.nnode == com.ns) {
    puts("\nNo ancestral nodes to reconstruct..\n");
    return;
  }
  if (noisy > 0) printf("\nReconstructed ancestral states go into file rst.\n");
  // 4. The tree three ways and the branch table.
  fprintf(rst, "\nAncestral reconstruction by %s.\n\n", "TAVORN");
  WriteTreeP(rst, 1, PrBranch);
  fprintf(rst, "\n\n");
  WriteTreeP(rst, 0, 0);
  fprintf(rst, "\n\n");
  PrintBranchList(rst);
  fprintf(rst, "\n");
  fprintf(rst, "\ntree with node labels for the tree viewer TreeView\n");
  WriteTreeP(rst, 1, PrNodeNum);
  fprintf(rst, "\n");
  fprintf(rst, "\nNodes %d to %d are ancestral\n", com.ns + 1, tree.nnode);
  // 5. Arrays.
  AssignOrFail(anc.fhsiteAnc, NPatt(), "oom fhsiteAnc");
  anc.ScaleC.clear();
  if (cond.nscale > 0 && com.ncatG >= 2)
    AssignOrFail(anc.ScaleC, std::max(static_cast<size_t>(com.ncatG), NPatt()),
                 "oom ScaleC in AncestralSeqs");
  double* fh = anc.fhsiteAnc.data();
  double* sc = anc.ScaleC.empty() ? nullptr : anc.ScaleC.data();
  // 6-7. Notes.
  if (com.alpha != 0) puts("Rates are variable among sites, marginal reconstructions only.");
  if (com.verbose == 0) fprintf(rst, "Constant sites not listed for verbose=0\n");
  if (com.cleandata == 0) fprintf(rst, "Unreliable at sites with alignment gaps\n");
  const auto lengthened = LengthenZeroBranches(rst, x, fh, sc);
  // 8-9. Marginal.
  double L = 0;
  if (!MarginalByCategoryBlocks()) RootSiteLikelihoods(x, &L, fh, sc);
  AncestralMarginal(rst, x, fh, sc);
  FlushFile(rst);
  // 10. Joint.
  if (com.ncatG <= 1 && com.ns + 1 < tree.nnode) {
    RootSiteLikelihoods(x, &L, fh, sc);
    for (int h = 0; h < com.npatt; h++)
      fh[h] = std::log(fh[h]) + (cond.nscale > 0 ? PatternScaleSum(h) : 0.0);
    JointReconstruction(rst, x);
  }
  // 11.
  fprintf(rst, "\n");
  anc = AncestralRecord();
  for (const auto& [i, t] : lengthened) nodes[i].branch = t;
  if (!lengthened.empty()) std::fill(conPValid.begin(), conPValid.end(), 0);
}

AncestralTables anctab;
AncestralKept ancKept;

namespace {

// The tables of the run, opened with their header row at their first use.
FILE* OpenTable(FILE*& f, const char* name, const char* header) {
  if (!f) {
    f = OpenFile(ResultName(name).c_str(), "w");
    fputs(header, f);
  }
  return f;
}

}  // namespace

void RateAncestorAnalyses(FILE* frate, double* x, int np) {
  // The trees of a data set are numbered from 1, in the order they are fitted.
  static int lastDataset = 0;
  anctab.tree = summary.dataset == lastDataset ? anctab.tree + 1 : 1;
  anctab.dataset = lastDataset = summary.dataset;
  if (ancKept.keep) ancKept.fits.push_back({anctab.dataset, anctab.tree, {}, {}, {}, {}, {}, {}});
  const bool rates = lnLFunction != lfun && frate;
  const bool states =
      com.nhomo <= 0 && com.nparK == 0 && com.model <= REV && com.rho == 0 && tree.nnode > com.ns;
  if (rates) OpenTable(anctab.rates, "rates.tsv", "dataset\ttree\tsite\tpattern\trate\tcategory\n");
  if (states)
    OpenTable(anctab.states, "ancestral.tsv",
              com.readpattern ? "dataset\ttree\tnode\tbranch\tpattern\tstate\tp_T\tp_C\tp_A\tp_G\n"
                              : "dataset\ttree\tnode\tbranch\tsite\tstate\tp_T\tp_C\tp_A\tp_G\n");
  if (rates) lfunRates(frate, x, np);
  // Every homogeneous model up to REV, JC69 and K80 included.
  if (com.nhomo <= 0 && com.nparK == 0 && com.model <= REV && com.rho == 0) {
    // The fit and its site lines are complete: a reconstruction that fails
    // (a stop codon, a node of too many sons) keeps them and what it wrote.
    try {
      AncestralSeqs(com.frst, x);
      if (anctab.states) FlushFile(anctab.states);
    } catch (...) {
      KeepEveryFile(com.frst);
      throw;
    }
  }
}
