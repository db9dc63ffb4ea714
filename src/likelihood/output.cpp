/*
 * Prints the estimates in x as labelled text by walking the vector from front to back with the
 * cursor k: times, gene rates, rate parameters, frequency sets, gamma shapes, then rho. The order
 * of the steps therefore mirrors the layout of x, and a block that is not printed must still be
 * stepped over. Category rates, frequencies and transitions are not in x and come from the shared
 * ratecat arrays, while com selects the steps that run. The helpers receive k by value, so they
 * cannot move the cursor.
 */
#include "likelihood/output.h"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/com.h"
#include "likelihood/lfun.h"
#include "likelihood/models.h"
#include "likelihood/parameters.h"
#include "likelihood/pmatrix.h"
#include "numerics/distributions.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "util/error.h"
#include "util/store.h"

namespace {

void PrintValues(FILE* fout, const double* v, int n) {
  for (int i = 0; i < n; i++) fprintf(fout, " %8.5f", v[i]);
}

// Rate parameters of one set of the model (one gene's block).
int RatesPerSet() {
  // With Mgene of 3 or more, com.nrate counts the rates of all genes together, so 10 rates over 2
  // genes give blocks of 5. The ngene test keeps the division from meeting zero.
  if (com.model == REVu || com.model == UNRESTu)
    return com.Mgene >= 3 && com.ngene > 0 ? com.nrate / com.ngene : com.nrate;
  return com.model <= UNREST ? nRateModel[com.model] : 0;
}

// The REV matrix of one rate block, printed only (the eigen system stays).
void PrintREV(FILE* fout, const double* rates, const double* pi) {
  // Local scratch to fill the signature: with fout given, the call returns before decomposing Q,
  // so Root, Cijk and nRoots keep their values.
  double root[4], cijk[64];
  int n = 4;
  RateMatrixREV(fout, rates, pi, &n, root, cijk);
}

// Step 4: one kappa per branch and one frequency set per node.
void NonHomogeneousNodes(FILE* fout, const double* x, int k) {
  fprintf(fout, "kappa under %s (in order of branches):", ModelNames[com.model]);
  for (int i = 0; i < com.nrate; i++) fprintf(fout, " %8.5f", x[k + i]);
  fprintf(fout, "\n");
  // Installs x first, because the loop below reads nodes[i].pi and OldDistributions works from the
  // model state.
  SetPar(x);
  std::vector<double> freqs;
  // With a nonzero alpha the propagated frequencies are neither computed nor printed, and freqs
  // stays empty.
  const bool propagate = com.alpha == 0;
  if (propagate) {
    AssignOrFail(freqs, static_cast<size_t>(tree.nnode) * 4,
                 "out of memory for OldDistributions()");
    OldDistributions(tree.root, freqs.data());
  }
  fprintf(fout,
          "\nNodes   (frequency parameters for branches)  [frequencies at nodes]  "
          "(base composition changing over the tree)\n\n");
  for (int i = 0; i < tree.nnode; i++) {
    fprintf(fout, "Node #%d  (", i + 1);
    for (int j = 0; j < 4; j++) fprintf(fout, " %7.5f ", nodes[i].pi[j]);
    fprintf(fout, ")");
    if (propagate) {
      fprintf(fout, "  [");
      for (int j = 0; j < 4; j++) fprintf(fout, " %7.5f", freqs[static_cast<size_t>(i) * 4 + j]);
      fprintf(fout, " ]");
    }
    fprintf(fout, "\n");
  }
  fprintf(fout, "\nNote: node %d is root.\n", tree.root + 1);
}

// Step 5, nhomo = 2: expected transitions and transversions per branch.
void BranchKappaTable(FILE* fout) {
  const double* p = com.pi;  // T C A G
  const double pY = p[0] + p[1], pR = p[2] + p[3];
  fprintf(fout, "\nbranch         t    kappa      TS     TV\n");
  for (int b = 0; b < tree.nbranch; b++) {
    const int f = tree.branches[b][0], s = tree.branches[b][1];
    const double t = nodes[s].branch, kappa = nodes[s].kappa;
    double k1 = kappa, k2 = kappa;
    // F84's kappa is turned into separate T-C and A-G multipliers: kappa 1 with pY = 0.5 gives k1
    // = 1 + 1/0.5 = 3.
    if (com.model == F84) {
      k1 = 1 + kappa / pY;
      k2 = 1 + kappa / pR;
    }
    // v and h are the relative rates of transversions and transitions, and t is split in that
    // ratio, so TS + TV = t. With equal frequencies and kappa 2, v = 0.5 and h = 0.25 + 0.25 =
    // 0.5, so t = 0.1 gives 0.05 each.
    const double v = 2 * pY * pR, h = 2 * p[0] * p[1] * k1 + 2 * p[2] * p[3] * k2;
    fprintf(fout, "%2d..%-2d %9.5f %8.5f %9.5f %8.5f\n", f + 1, s + 1, t, kappa, t * h / (v + h),
            t * v / (v + h));
  }
}

// Step 5 otherwise: the rate parameters, per gene with several genes.
void RateParameters(FILE* fout, const double* x, int k) {
  const bool kappaModel = com.model <= TN93;
  if (com.Mgene <= 1) {
    // Other models print nothing here; with a single rate set their matrix comes from step 6 of
    // DetailedOutput.
    if (kappaModel) PrintValues(fout, x + k, com.nrate);
    return;
  }
  const int nr = RatesPerSet();
  for (int g = 0; g < com.ngene; g++) {
    fprintf(fout, "\nGene #%d: ", g + 1);
    // Below Mgene 3 the genes share one rate block, so each gene reads from the same offset.
    const double* rates = x + k + (com.Mgene >= 3 ? g * nr : 0);
    if (kappaModel) {
      PrintValues(fout, rates, nr);
    } else if (com.model == REV || com.model == REVu) {
      PrintREV(fout, rates, com.Mgene == 3 ? com.pi : com.piGene[g]);
    }
  }
}

}  // namespace

void DetailedOutput(FILE* fout, const double* x, const double* var) {
  const int K = com.ncatG;
  // 1. Clock rates and node times.
  fprintf(fout, "\nDetailed output identifying parameters\n");
  if (com.clock) PrintRatesAndTimes(fout, x, var);

  // 2. Gene rates.
  int k = com.ntime;
  // The leading 1 is the first gene's fixed rate, which x does not hold.
  if (com.nGeneRates > 0 && com.clock == 0) {
    fprintf(fout, "\nrates for %d genes:%6.0f", com.ngene, 1.0);
    PrintValues(fout, x + k, com.nGeneRates);
    fprintf(fout, "\n");
  }
  // Advances even when the gene rates were not printed, as under a clock.
  k += com.nGeneRates;
  const int krate = k;

  // 3-5. Rate parameters and frequencies.
  if (com.nhomo == 1) {
    if (com.nrate > 0) {
      fprintf(fout, "kappa under %s:", ModelNames[com.model]);
      PrintValues(fout, x + k, com.nrate);
    }
    fprintf(fout, "\n");
    fprintf(fout, "Base frequencies: ");
    PrintValues(fout, com.pi, 4);
  } else if (com.nhomo >= 3) {
    NonHomogeneousNodes(fout, x, k);
  } else if (!com.fix_kappa) {
    fprintf(fout, "\nParameters %s in the rate matrix (%s) (as in the model's published form):\n",
            com.model <= TN93 ? "(kappa)" : "", ModelNames[com.model]);
    if (com.nhomo == 2)
      BranchKappaTable(fout);
    else
      RateParameters(fout, x, k);
    fprintf(fout, "\n");
  }
  // Recomputed from krate, so the position of the gamma shapes does not depend on which branch
  // above ran.
  k = krate + com.nrate + com.nFreqSets * FreqSetSize();

  // 6. The rate matrix of the general models.
  if (com.Mgene <= 1 && com.nrate > 0 && com.nhomo != 2) {
    if (com.model == REV || com.model == REVu) {
      PrintREV(fout, x + krate, com.pi);
    } else if (com.model == UNREST || com.model == UNRESTu) {
      double Q[16];
      // Besides printing, this overwrites com.pi with the stationary distribution of Q.
      RateMatrixUNREST(fout, Q, x + krate, com.pi);
    }
  }

  // 7. Gamma shapes and the rate categories.
  for (int i = 0; i < com.nalpha; i++, k++) {
    if (com.fix_alpha) continue;
    com.alpha = x[k];
    fprintf(fout, "\nalpha (gamma, K=%d) = %8.5f", K, com.alpha);
    // With several shapes, ratecat can hold the categories of only one at a time, so they are
    // rebuilt for each shape before printing. A single shape prints the arrays as they stand.
    if (com.nalpha > 1)
      DiscreteGammaRates(ratecat.catFreq, ratecat.catRate, com.alpha, com.alpha, K, 0);
    fprintf(fout, "\nrate: ");
    PrintValues(fout, ratecat.catRate, K);
    fprintf(fout, "\nfreq: ");
    PrintValues(fout, ratecat.catFreq, K);
    fprintf(fout, "\n");
  }

  // 8. rho.
  if (!com.fix_rho) {
    fprintf(fout, "rho for the auto-discrete-gamma model: %9.5f", x[k++]);
    fprintf(fout, "\n");
  }

  // 9-10. Nonparametric categories and the transitions between categories.
  if (com.nparK > 0 && com.nalpha <= 1) {
    fprintf(fout, "\nrate:");
    PrintValues(fout, ratecat.catRate, K);
    fprintf(fout, "\nfreq:");
    PrintValues(fout, ratecat.catFreq, K);
    fprintf(fout, "\n");
  }
  if (com.rho != 0 || (com.nparK > 2 && com.nalpha <= 1)) {
    fprintf(fout, "transition probabilities between rate categories:\n");
    for (int r = 0; r < K; r++) {
      // catTrans is K x K by rows, so row r starts at r * K.
      PrintValues(fout, ratecat.catTrans + static_cast<ptrdiff_t>(r) * K, K);
      fprintf(fout, "\n");
    }
  }

  // 11.
  fprintf(fout, "\n");
}
