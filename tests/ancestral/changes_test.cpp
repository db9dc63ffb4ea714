// Codon comparisons counted by hand (Nei and Gojobori 1986): synonymous and
// nonsynonymous sites from the nine one-step mutants of both codons,
// differences averaged over the paths that avoid stop codons.
#include <gtest/gtest.h>

#include <string>

#include "ancestral/ancestral.h"
#include "core/com.h"
#include "util/error.h"

namespace {

struct CodonPair {
  const char *c1, *c2;
  int icode, ndiff;
  double S, N, Sd, Nd;
};

// Code 0 is the universal code, code 1 the vertebrate mitochondrial code
// (TGA Trp, ATA Met, AGA and AGG stop).
const CodonPair Pairs[] = {
    // TTT and TTC (Phe): one synonymous mutant each (the other at the 3rd
    // position), no stops: S = 2/6, N = 3 - S.
    {"TTT", "TTC", 0, 1, 2 / 6.0, 3 - 2 / 6.0, 1, 0},
    // TTT (Phe) and TTA (Leu): TTA has CTA and TTG synonymous, TAA and TGA
    // stop; TTT has TTC: S = 3/6, N = 3 (1 - 2/18) - S.
    {"TTT", "TTA", 0, 1, 0.5, 3 * (1 - 2 / 18.0) - 0.5, 0, 1},
    // TGG (Trp) -> TAT (Tyr): via TAG (stop) is discarded, via TGT (Cys) two
    // nonsynonymous steps. TGG: stops TAG TGA, no synonymous mutant; TAT:
    // TAC synonymous, TAA TAG stops: S = 1/6, N = 3 (1 - 4/18) - 1/6.
    {"TGG", "TAT", 0, 2, 1 / 6.0, 3 * (1 - 4 / 18.0) - 1 / 6.0, 0, 2},
    // TTT (Phe) -> GGG (Gly), six paths: GTT GGT GGG (n n s), GTT GTG GGG
    // (n s n), TGT GGT GGG (n n s), TGT TGG GGG, TTG GTG GGG, TTG TGG GGG
    // (n n n each): 3 s and 15 n over 6 paths. GGG: GGT GGC GGA synonymous;
    // TTT: TTC: S = 4/6, N = 3 - S.
    {"TTT", "GGG", 0, 3, 4 / 6.0, 3 - 4 / 6.0, 0.5, 2.5},
    // TGA and TGG are both Trp in the mitochondrial code: synonymous.
    // TGA mutants AGA(stop) CGA GGA TAA(stop) TCA TTA TGT TGC TGG(syn);
    // TGG mutants AGG(stop) CGG GGG TAG(stop) TCG TTG TGT TGC TGA(syn):
    // S = 2/6, N = 3 (1 - 4/18) - 2/6.
    {"TGA", "TGG", 1, 1, 2 / 6.0, 3 * (1 - 4 / 18.0) - 2 / 6.0, 1, 0},
    // ATA and ATG: Ile and Met in the universal code, both Met in the
    // mitochondrial one. Universal: ATA has ATT ATC syn, ATG has none:
    // S = 2/6; mitochondrial: ATA has ATG, ATG has ATA syn, AGA and AGG
    // stop: S = 2/6, N = 3 (1 - 2/18) - 2/6.
    {"ATA", "ATG", 0, 1, 2 / 6.0, 3 - 2 / 6.0, 0, 1},
    {"ATA", "ATG", 1, 1, 2 / 6.0, 3 * (1 - 2 / 18.0) - 2 / 6.0, 1, 0},
    // An ambiguous codon: fixed values, the third position half synonymous.
    {"TTN", "TTT", 0, 1, 0.5, 2.5, 0.5, 0.5},
    {"NTT", "TTT", 0, 1, 0.5, 2.5, 0, 1},
    {"TTT", "TTT", 0, 0, 2 / 6.0, 3 - 2 / 6.0, 0, 0},
};

TEST(difcodonNG, HandCountsForCodonPairs) {
  noisy = 0;
  for (const CodonPair& p : Pairs) {
    SCOPED_TRACE(std::string(p.c1) + "-" + p.c2 + " code " + std::to_string(p.icode));
    double S, N, Sd, Nd;
    EXPECT_EQ(difcodonNG(p.c1, p.c2, &S, &N, &Sd, &Nd, 0, p.icode), p.ndiff);
    EXPECT_NEAR(S, p.S, 1e-12);
    EXPECT_NEAR(N, p.N, 1e-12);
    EXPECT_NEAR(Sd, p.Sd, 1e-12);
    EXPECT_NEAR(Nd, p.Nd, 1e-12);
  }
}

TEST(difcodonNG, StopCodonEndsTheRun) {
  double S, N, Sd, Nd;
  EXPECT_THROW(difcodonNG("TGA", "TGG", &S, &N, &Sd, &Nd, 0, 0), RunEnd);
  EXPECT_THROW(difcodonNG("AGA", "AGC", &S, &N, &Sd, &Nd, 0, 1), RunEnd);
}

}  // namespace
