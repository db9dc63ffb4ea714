#include "data/distances.h"

#include <array>
#include <cmath>

#include "core/com.h"
#include "util/error.h"
#include "util/threads.h"
#include "util/vecmat.h"

DistanceStore dist;

namespace {

constexpr double LARGED = 9;    // distance of a pair the formulas cannot handle
constexpr double LARGEK = 999;  // kappa that cannot be estimated

// The distance transform: -ln x, or its gamma form with shape alpha > 0.
// *ok is cleared when x is not above 0 (NaN included).
double Lfun(double x, double alpha, bool* ok) {
  if (!(x > 0)) {
    *ok = false;
    return 0;
  }
  return alpha <= 0 ? -log(x) : alpha * (pow(x, -1 / alpha) - 1);
}

// The state of each character byte: T C A G as 0..3, anything else 4 (a gap
// or an ambiguity, left out of the pair's comparison).
constexpr std::array<unsigned char, 256> BaseStates = [] {
  std::array<unsigned char, 256> t{};
  t.fill(4);
  t['T'] = 0;
  t['C'] = 1;
  t['A'] = 2;
  t['G'] = 3;
  return t;
}();

// The states of the patterns of sequence i into z: the codes 0..3 of clean
// data as they are, characters through the table; anything else becomes 4.
const unsigned char* SeqStates(int i, std::vector<unsigned char>& z) {
  const std::vector<unsigned char>& x = com.seqdata[i];
  z.resize(com.npatt);
  for (int h = 0; h < com.npatt; h++)
    z[h] = com.cleandata ? (x[h] < 4 ? x[h] : 4) : BaseStates[x[h]];
  return z.data();
}

// The distance of two rows of states: the pair matrix over the patterns
// where both hold a base (a 5 x 5 table whose last row and column collect
// the rest), then the formula.
// The pair matrix of two rows of states, scaled to sum 1; false when no
// pattern holds a base in both.
bool StatesPairMatrix(const unsigned char* a, const unsigned char* b, double F[16]) {
  double F5[25] = {};
  for (int h = 0; h < com.npatt; h++) F5[a[h] * 5 + b[h]] += com.fpatt[h];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) F[i * 4 + j] = F5[i * 5 + j];
  double total = VecSum(F, 16);
  if (!(total > 0)) return false;
  VecScale(1 / total, F, 16);
  return true;
}

// The distance of a pair from its matrix (ok: StatesPairMatrix found one).
double PairDistance(const double F[16], bool ok, int model, double alpha, double* kappa) {
  if (!ok) {
    *kappa = LARGEK;
    return LARGED;
  }
  return DistanceFromPairMatrix(F, model, alpha, kappa);
}

double StatesDistance(const unsigned char* a, const unsigned char* b, int model, double alpha,
                      double* kappa) {
  double F[16];
  const bool ok = StatesPairMatrix(a, b, F);
  return PairDistance(F, ok, model, alpha, kappa);
}

// Row i's pair matrices with the sequences before it, F[16 j] for j < i;
// on the worker threads when the row is long enough to pay for them. Each
// pair's matrix is summed as StatesDistance sums it, so the distances are
// the same for every thread count.
void RowPairMatrices(const std::vector<const unsigned char*>& states, int i, double* F,
                     unsigned char* ok) {
  auto pairs = [&](int j0, int j1) {
    for (int j = j0; j < j1; j++)
      ok[j] = StatesPairMatrix(states[i], states[j], F + 16 * static_cast<size_t>(j));
  };
  // Below this many pattern visits a row stays on the calling thread.
  constexpr double MIN_THREADED_ROW = 5e4;
  const int test = threads::TestBlock();
  if (test == 0 && static_cast<double>(com.npatt) * i < MIN_THREADED_ROW)
    pairs(0, i);
  else
    threads::ForBlocks(0, i, test > 0 ? test : 8, pairs);
}

}  // namespace

double DistanceFromPairMatrix(const double F[16], int model, double alpha, double* kappa) {
  // 1. The matrix must be a distribution.
  double sum = 0;
  bool bad = false;
  for (int k = 0; k < 16; k++) {
    if (!(F[k] >= 0 && F[k] <= 1)) bad = true;
    sum += F[k];
  }
  if (bad || fabs(sum - 1) > 1e-4) {
    MatPrint(stdout, F, 4, 4);
    printf("\nfrequency matrix error, setting distance to large d");
    *kappa = LARGEK;
    return LARGED;
  }

  // 2. Frequencies and the kinds of differences.
  enum { T, C, A, G };
  double pi[4];
  for (int i = 0; i < 4; i++) {
    double rs = 0, cs = 0;
    for (int j = 0; j < 4; j++) {
      rs += F[i * 4 + j];
      cs += F[j * 4 + i];
    }
    pi[i] = (rs + cs) / 2;
  }
  const double piY = pi[T] + pi[C], piR = pi[A] + pi[G];
  double P1 = F[T * 4 + C] + F[C * 4 + T];
  double P2 = F[A * 4 + G] + F[G * 4 + A];
  double Q = 0;
  for (int i : {T, C})
    for (int j : {A, G}) Q += F[i * 4 + j] + F[j * 4 + i];
  const double p = 1 - (F[0] + F[5] + F[10] + F[15]);
  const double eps = 1e-10 / (com.ls > 0 ? com.ls : 1);

  *kappa = LARGEK;
  if (p < eps) return 0;
  if (P1 < eps) P1 = 0;
  if (P2 < eps) P2 = 0;
  if (Q < eps) Q = 0;
  if (model > TN93) model = TN93;
  if ((model == F84 || model == HKY85 || model == TN93) && (piY < eps || piR < eps))
    FatalError("Y or R = 0.");

  // 3-4. By model.
  bool ok = true;
  double d = 0;
  const double piTC = pi[T] * pi[C], piAG = pi[A] * pi[G];
  switch (model) {
    case JC69:
    case F81: {
      double B = 0;
      for (int i = 0; i < 4; i++) B += model == JC69 ? 0.25 * 0.75 : pi[i] * (1 - pi[i]);
      d = B * Lfun(1 - p / B, alpha, &ok);
      break;
    }
    case K80: {
      double a = Lfun(1 - 2 * (P1 + P2) - Q, alpha, &ok), b = Lfun(1 - 2 * Q, alpha, &ok);
      d = a / 2 + b / 4;
      if (b / 4 > eps) *kappa = (a / 2 - b / 4) / (b / 4);
      break;
    }
    case F84: {
      double B = 1 - Q / (2 * piY * piR);
      double A = (2 * B * (piAG * piY / piR + piTC * piR / piY) + 2 * (piAG + piTC) - P1 - P2) /
                 (2 * piAG / piR + 2 * piTC / piY);
      double a = Lfun(A, alpha, &ok), b = Lfun(B, alpha, &ok);
      if (b > 0) {
        double k = a / b - 1;
        if (k < -0.5) k = -0.5;
        *kappa = k;
        d = 2 * b * (piTC * (1 + k / piY) + piAG * (1 + k / piR) + piY * piR);
      } else {
        // No transversions: kappa is unbounded, and the distance is the limit
        // of the formula as b goes to 0 (b kappa -> a).
        d = 2 * a * (piTC / piY + piAG / piR);
      }
      break;
    }
    case HKY85:
    case TN93: {
      double A1 = 1 - piY * P1 / (2 * piTC) - Q / (2 * piY);
      double A2 = 1 - piR * P2 / (2 * piAG) - Q / (2 * piR);
      double B = 1 - Q / (2 * piY * piR);
      double a1 = Lfun(A1, alpha, &ok), a2 = Lfun(A2, alpha, &ok), b = Lfun(B, alpha, &ok);
      if (model == HKY85) {
        double s1 = a1 / piY - piR / piY * b, s2 = a2 / piR - piY / piR * b;
        if (b > 0) *kappa = fmin((s1 + s2) / (2 * b), LARGEK);
        d = (s1 + s2) * (piTC + piAG) + 2 * piY * piR * b;
      } else {
        double s1 = (a1 - piR * b) / (2 * piY), s2 = (a2 - piY * b) / (2 * piR), v = b / 2;
        if (v > 0) *kappa = fmin((s1 + s2) / (2 * v), LARGEK);
        d = 4 * piY * piR * v + 4 * piTC * s1 + 4 * piAG * s2;
      }
      break;
    }
    case T92: {
      double g = pi[G] + pi[C], w = 2 * g * (1 - g);
      double a = Lfun(1 - Q - (P1 + P2) / w, alpha, &ok), b = Lfun(1 - 2 * Q, alpha, &ok);
      if (Q > 0) *kappa = 2 * a / b - 1;
      d = w * a + (1 - w) * b / 2;
      break;
    }
  }
  if (!ok) {
    *kappa = LARGEK;
    return LARGED;
  }
  return d;
}

double PairDistance(int is, int js, int model, double alpha, double* kappa) {
  std::vector<unsigned char> zi, zj;
  return StatesDistance(SeqStates(is, zi), SeqStates(js, zj), model, alpha, kappa);
}

int PairwiseDistances(FILE* fout, FILE* fds, int model, double alpha) {
  const int ns = com.ns;
  if (model > TN93) model = TN93;
  const bool showKappa = model == K80 || model >= F84;
  const size_t npair = static_cast<size_t>(ns) * (ns - 1) / 2;
  const bool keep = dist.SeqDistance.size() >= npair;

  if (fds) fprintf(fds, "%6d\n", ns);
  if (fout) {
    fprintf(fout, "\nDistances:%5s", ModelNames[model]);
    if (model != JC69 && model != F81) fprintf(fout, " (kappa) ");
    fprintf(fout, " (alpha set at %.2f)\n", alpha);
    fprintf(fout, "This matrix is not used in later m.l. analysis.\n");
    if (!com.cleandata) fprintf(fout, "\n(Pairwise deletion.)");
  }
  // The states of every sequence, found once for all pairs.
  std::vector<std::vector<unsigned char>> work(ns);
  std::vector<const unsigned char*> states(ns);
  for (int i = 0; i < ns; i++) states[i] = SeqStates(i, work[i]);

  bool negative = false;
  std::vector<double> F(16 * static_cast<size_t>(ns));
  std::vector<unsigned char> ok(static_cast<size_t>(ns));
  for (int i = 0; i < ns; i++) {
    if (fout) fprintf(fout, "\n%-15s  ", com.seqname[i].c_str());
    if (fds) fprintf(fds, "%-15s   ", com.seqname[i].c_str());
    RowPairMatrices(states, i, F.data(), ok.data());
    for (int j = 0; j < i; j++) {
      double kappa = 0;
      double d = PairDistance(F.data() + 16 * static_cast<size_t>(j),
                              ok[static_cast<size_t>(j)] != 0, model, alpha, &kappa);
      if (d < 0) {
        d = LARGED;
        negative = true;
      }
      if (keep) dist.SeqDistance[static_cast<size_t>(i) * (i - 1) / 2 + j] = d;
      if (fds) fprintf(fds, " %7.4f", d);
      if (fout) {
        fprintf(fout, "%8.4f", d);
        if (showKappa) fprintf(fout, "(%7.4f)", kappa);
      }
    }
    if (fds) fprintf(fds, "\n");
  }
  if (fout) fprintf(fout, "\n");
  if (negative) {
    printf("\ndistance formula sometimes inapplicable..\n");
    return -1;
  }
  return 0;
}
