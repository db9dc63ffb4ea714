// The list of extant and reconstructed sequences, the counts of changes at
// sites, and the codon comparison after Nei and Gojobori (1986).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "tree/tree.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/text.h"

namespace {

// Turns a table of reconstructed states into listings of sequences and of changes along branches,
// and copies it into ancKept. The table charNode has a row of com.npatt state codes per interior
// node, while tips are read from com.seqdata; Letter hides that difference. Sites reach their
// pattern through com.pose, except with com.readpattern, where the patterns themselves are the
// units listed. For codons, SiteChanges builds both ends of a branch with NodeCodon and has
// difcodonNG count their synonymous and nonsynonymous sites and differences.
constexpr char BASES[] = "TCAG";

// Takes interior nodes only: for a tip, v - com.ns is negative and the cast makes a huge offset.
// With 5 tips and 100 patterns, node 7 starts at 200.
size_t Row(int v) { return static_cast<size_t>(v - com.ns) * static_cast<size_t>(com.npatt); }

// The letter of node v at pattern h: a tip's data character (the letter of
// its state code with cleandata), an interior node's reconstructed state.
char Letter(const unsigned char* charNode, int v, int h) {
  if (v >= com.ns) return BASES[charNode[Row(v) + static_cast<size_t>(h)] & 3];
  const unsigned char c = com.seqdata[static_cast<size_t>(v)][static_cast<size_t>(h)];
  if (!com.cleandata) return static_cast<char>(c);
  return c < std::strlen(NucleotideAlphabet) ? NucleotideAlphabet[c] : '?';
}

// The pattern of listing unit u.
int UnitPattern(int u) { return com.readpattern ? u : com.pose[static_cast<size_t>(u)]; }
int UnitCount() { return com.readpattern ? com.npatt : com.ls; }

// The order T, C, A, G is that of BASES and of the codon index. Other characters, lower case
// included, give -1, which difcodonNG treats as ambiguous.
int BaseIndex(char c) {
  switch (c) {
    case 'T':
    case 'U':
      return 0;
    case 'C':
      return 1;
    case 'A':
      return 2;
    case 'G':
      return 3;
    default:
      return -1;
  }
}

// Amino acid of codon index k under the code, -1 for a stop codon.
int Amino(int k, int icode) {
  return GeneticCode[static_cast<size_t>(icode)][static_cast<size_t>(k)];
}

// P(X <= x) for X binomial(n, p), summed over k = 0, 1, ... while k <= x,
// with real n and x (counts averaged over paths may be fractional).
double BinomialLower(double n, double p, double x) {
  // coef runs through the binomial coefficients: multiplied by (n - k) / (k + 1) at each turn, it
  // gives 1, 4, 6 for n = 4. A fractional x cuts at the whole number below it, so x = 1.5 adds the
  // terms of k = 0 and k = 1.
  double coef = 1, s = 0;
  for (int k = 0; k <= x; k++) {
    s += coef * std::pow(p, k) * std::pow(1 - p, n - k);
    coef *= (n - k) / (k + 1);
  }
  return s;
}

}  // namespace

void ListAncestralSequences(FILE* rst, const unsigned char* charNode) {
  fprintf(rst, "\n\n\nList of extant and reconstructed sequences\n\n");
  if (com.readpattern)
    fprintf(rst, "%6d %6d  P\n\n", tree.nnode, com.npatt);
  else
    fprintf(rst, "%6d %6d\n\n", tree.nnode, com.ls);
  const int n = com.readpattern ? com.npatt : com.ls;
  const int* map = com.readpattern ? nullptr : com.pose.data();
  for (int j = 0; j < com.ns; j++) {
    fprintf(rst, "%-*s   ", 15, com.seqname[static_cast<size_t>(j)].c_str());
    PrintSeqLine(rst, com.seqdata[static_cast<size_t>(j)].data(), n, com.cleandata, map, 0);
    fprintf(rst, "\n");
  }
  for (int v = com.ns; v < tree.nnode; v++) {
    // The label takes 6 + 10 + 2 = 18 columns, as do a tip's 15 + 3, so the sequences line up for
    // names of up to 15 characters.
    fprintf(rst, "node #%-*d  ", 10, v + 1);
    PrintSeqLine(rst, charNode + Row(v), n, 1, map, 0);
    fprintf(rst, "\n");
  }
  if (com.readpattern) {
    fprintf(rst, "\n");
    for (int h = 0; h < com.npatt; h++) {
      fprintf(rst, " %4.0f", com.fpatt[static_cast<size_t>(h)]);
      if ((h + 1) % 15 == 0) fprintf(rst, "\n");
    }
    fprintf(rst, "\n\n");
  }
}

void KeepReconstruction(const unsigned char* charNode, const double* pnode) {
  // Fills the newest entry of ancKept.fits, so the caller must have pushed one for this tree
  // beforehand.
  if (!ancKept.keep || ancKept.fits.empty()) return;
  AncestralFit& k = ancKept.fits.back();
  const int n = UnitCount();
  k.father.assign(static_cast<size_t>(tree.nnode), -1);
  k.name.assign(static_cast<size_t>(tree.nnode), "");
  k.letters.assign(static_cast<size_t>(tree.nnode), std::string(static_cast<size_t>(n), '?'));
  k.p.assign(static_cast<size_t>(tree.nnode - com.ns),
             std::vector<float>(static_cast<size_t>(n), 0.0f));
  for (int v = 0; v < tree.nnode; v++) {
    const size_t sv = static_cast<size_t>(v);
    k.father[sv] = nodes[v].father;
    if (v < com.ns) k.name[sv] = com.seqname[sv];
    for (int u = 0; u < n; u++) {
      const int h = UnitPattern(u);
      k.letters[sv][static_cast<size_t>(u)] = Letter(charNode, v, h);
      // Probabilities exist for interior nodes alone, so the rows of k.p start at node com.ns,
      // while father, name and letters are indexed by node.
      if (v >= com.ns)
        k.p[sv - static_cast<size_t>(com.ns)][static_cast<size_t>(u)] =
            static_cast<float>(pnode[Row(v) + static_cast<size_t>(h)]);
    }
  }
}

// Codon q is made of sites 3q to 3q + 2, each read at its own pattern, so com.pose must cover
// them. The buffer needs four characters for the closing zero.
void NodeCodon(char codon[4], const unsigned char* charNode, int node, int q) {
  for (int i = 0; i < 3; i++)
    codon[i] =
        Letter(charNode, node, com.pose[3 * static_cast<size_t>(q) + static_cast<size_t>(i)]);
  codon[3] = '\0';
}

void SiteChanges(FILE* rst, int coding, const unsigned char* charNode) {
  if (!coding) {
    fprintf(rst, "\n\nCounts of changes at sites%s\n\n",
            com.readpattern ? ", listed by pattern" : "");
    const int nunit = UnitCount();
    for (int u = 0; u < nunit; u++) {
      const int h = UnitPattern(u);
      fprintf(rst, "%4d ", u + 1);
      int n = 0;
      for (int v = 0; v < tree.nnode; v++) {
        // The root has no father to compare with.
        if (v == tree.root) continue;
        const char a = Letter(charNode, nodes[v].father, h), b = Letter(charNode, v, h);
        if (a != b) {
          fprintf(rst, " %c%c", a, b);
          n++;
        }
      }
      fprintf(rst, " (%d)\n", n);
    }
    return;
  }
  FILE* rst1 = com.frst1;
  fprintf(rst, "\n\nCounts of changes at sites, listed by %s\n\n",
          com.readpattern ? "pattern" : "site");
  if (rst1) {
    fprintf(rst1, "\nList of sites with changes according to ancestral reconstruction\n");
    fprintf(rst1, "Suzuki-Gojobori (1999) style test\n\n");
  }
  double T = 0;
  for (int v = 0; v < tree.nnode; v++)
    if (v != tree.root) T += nodes[v].branch;
  for (int q = 0; q < com.ls / 3; q++) {
    fprintf(rst, "%4d ", q + 1);
    double S = 0, N = 0, Sd = 0, Nd = 0;
    for (int v = 0; v < tree.nnode; v++) {
      if (v == tree.root) continue;
      const double b = nodes[v].branch;
      char cf[4], cv[4];
      NodeCodon(cf, charNode, nodes[v].father, q);
      NodeCodon(cv, charNode, v, q);
      double s, n, sd, nd;
      difcodonNG(cf, cv, &s, &n, &sd, &nd, 0, com.icode);
      // A tree of zero length gives every branch the same weight of nothing.
      if (T > 0) {
        // The weights b / T sum to 1 over the branches, so S and N are averages of the sites per
        // codon in which long branches count more.
        S += s * b / T;
        N += n * b / T;
      }
      if (sd != 0 || nd != 0) {
        Sd += sd;
        Nd += nd;
        fprintf(rst, " %3s.%3s ", cf, cv);
      }
    }
    // Shares of the two kinds of site, both 0 on a tree of zero length. They are printed times 3,
    // to read as sites per codon: S = 0.75 and N = 2 print as 0.818 and 2.182.
    const double pS = S + N > 0 ? S / (S + N) : 0, pN = S + N > 0 ? N / (S + N) : 0;
    fprintf(rst, "(S N: %7.3f%7.3f Sd Nd: %6.1f %5.1f)\n", 3 * pS, 3 * pN, Sd, Nd);
    if (!rst1) continue;
    fprintf(rst1, "%4d S N: %7.3f%7.3f Sd Nd: %6.1f %5.1f ", q + 1, 3 * pS, 3 * pN, Sd, Nd);
    const double total = Sd + Nd;
    if (total > 0) {
      double p;
      char sign;
      // The tail is taken on the side that has fewer changes than expected. With total = 4, Nd = 1
      // and pN = 0.75, the observed share 0.25 is below 0.75, so the sign is '-' and p = 0.0039 +
      // 0.0469 = 0.051, which gets no star.
      if (pN > Nd / total) {
        p = BinomialLower(total, pN, Nd);
        sign = '-';
      } else {
        p = BinomialLower(total, pS, Sd);
        sign = '+';
      }
      fprintf(rst1, " %c p =%6.3f %s", sign, p, p < 0.01 ? "**" : p < 0.05 ? "*" : "");
    }
    fprintf(rst1, "\n");
  }
}

// Returns the number of differing positions. Sites are averaged over the two codons, differences
// over the orders in which the positions can change.
int difcodonNG(const char* codon1, const char* codon2, double* SynSite, double* AsynSite,
               double* SynDif, double* AsynDif, int asindices, int icode) {
  int b[2][3], ndiff = 0, by[3] = {16, 4, 1};
  const char* c[2] = {codon1, codon2};
  int strange = 0;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) {
      b[i][j] = asindices ? c[i][j] : BaseIndex(c[i][j]);
      if (b[i][j] < 0 || b[i][j] > 3) {
        if (noisy > 8) printf("\nwarning: strange character '%c' ", c[i][j]);
        strange = 1;
      }
    }
  // Compares raw characters and is returned for ambiguous codons only; the normal return counts
  // base indices, where T and U are equal.
  for (int j = 0; j < 3; j++) ndiff += codon1[j] != codon2[j];
  // Ambiguous codons get fixed site counts that add up to 3, and a difference at the third
  // position is split evenly. ACN against ATG gives 0.5 synonymous and 1.5 nonsynonymous
  // differences.
  if (strange) {
    if (noisy > 8) printf("\nwarning ambiguity in difcodonNG: %.3s %.3s", codon1, codon2);
    *SynSite = 0.5;
    *AsynSite = 2.5;
    *SynDif = codon1[2] != codon2[2] ? 0.5 : 0;
    *AsynDif = (codon1[0] != codon2[0]) + (codon1[1] != codon2[1]) + *SynDif;
    return ndiff;
  }
  int ic[2], aa[2], kstop = 0, ksyn = 0;
  for (int i = 0; i < 2; i++) {
    ic[i] = b[i][0] * 16 + b[i][1] * 4 + b[i][2];
    aa[i] = Amino(ic[i], icode);
    if (aa[i] == -1) {
      char name[4];
      FatalError(std::string("NG86: stop codon ") + getcodon(name, ic[i]) +
                 " under icode = " + std::to_string(icode) +
                 " in the codons compared along a branch: remove the stop codons, or check "
                 "icode and the reading frame, or leave icode out");
    }
    // Tries the 9 single changes of each codon; by[j] is the weight of position j in the codon
    // index, so T to A in the middle adds 2 * 4. There are 3 changes per position and 2 codons,
    // hence the division of ksyn by 6. TTT against itself has ksyn = 2 under the standard code,
    // for 0.333 synonymous and 2.667 nonsynonymous sites.
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 4; k++) {
        if (k == b[i][j]) continue;
        const int m = Amino(ic[i] + (k - b[i][j]) * by[j], icode);
        if (m == -1)
          kstop++;
        else if (m == aa[i])
          ksyn++;
      }
  }
  *SynSite = ksyn / 6.0;
  *AsynSite = 3 * (1 - kstop / 18.0) - *SynSite;
  int dpos[3], nd = 0;
  for (int j = 0; j < 3; j++)
    if (b[0][j] != b[1][j]) dpos[nd++] = j;
  *SynDif = *AsynDif = 0;
  if (nd == 0) return 0;
  if (nd == 1) {
    (aa[0] == aa[1] ? *SynDif : *AsynDif) = 1;
    return 1;
  }
  // Every order of changing the differing positions, one at a time.
  static const int orders2[2][3] = {{0, 1, 0}, {1, 0, 0}};
  static const int orders3[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int npath = nd == 2 ? 2 : 6;
  int nstoppath = 0;
  double sd = 0, asd = 0;
  for (int p = 0; p < npath; p++) {
    const int* o = nd == 2 ? orders2[p] : orders3[p];
    // Each order walks from the first codon to the second and compares every step with the amino
    // acid just before it. Under the standard code TTT to GTA passes GTT (one change of each kind)
    // or TTA (two nonsynonymous), so the averages are 0.5 and 1.5.
    int cur[3] = {b[0][0], b[0][1], b[0][2]}, prev = aa[0];
    double s1 = 0, a1 = 0;
    bool stop = false;
    for (int step = 0; step < nd; step++) {
      const int j = dpos[o[step]];
      cur[j] = b[1][j];
      const int a = Amino(cur[0] * 16 + cur[1] * 4 + cur[2], icode);
      if (a == -1) {
        stop = true;
        break;
      }
      (a == prev ? s1 : a1) += 1;
      prev = a;
    }
    // A path through a stop codon is left out of both the sums and the divisor.
    if (stop) {
      nstoppath++;
      continue;
    }
    sd += s1;
    asd += a1;
  }
  // With no path left to average, fixed values are used that still add up to nd: 0 + 2 or 1 + 2.
  if (nstoppath == npath) {
    puts("NG86: All paths are through stop codons..");
    *SynDif = nd == 2 ? 0 : 1;
    *AsynDif = 2;
  } else {
    *SynDif = sd / (npath - nstoppath);
    *AsynDif = asd / (npath - nstoppath);
  }
  return nd;
}
