// Portable loops of the pruning recursion. Written as straight-line code on
// the 4 states of a pattern, with no calls or branches inside the pattern
// loop (except in the rare scaling step), so that the compiler vectorises
// them; explicit SIMD variants can replace these one by one.
#include "likelihood/kernel/kernel.h"

#include <cmath>
#include <cstddef>

namespace kernel {

void FillOnes(double* v, int n0, int n1) {
  double* __restrict p = v + 4 * static_cast<long>(n0);
  const long n = 4 * static_cast<long>(n1 - n0);
  for (long k = 0; k < n; k++) p[k] = 1.0;
}

// Rows 0..3 of the table are the 4 states; row 4 (any code above 3, i.e.
// missing data) is all ones.
static inline int StateRow(unsigned char z) { return z < 4 ? z : 4; }

void SetTipStates(double* v, const unsigned char* state, int n0, int n1) {
  static const double rows[5][4] = {
      {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
  for (int h = n0; h < n1; h++) {
    const double* r = rows[StateRow(state[h])];
    double* __restrict o = v + 4 * static_cast<long>(h);
    for (int j = 0; j < 4; j++) o[j] = r[j];
  }
}

void UpdateFromPartial(double* parent, const double* P, const double* child, int n0, int n1) {
  // Columns of P: out = c0*P[.][0] + c1*P[.][1] + c2*P[.][2] + c3*P[.][3].
  double pt[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) pt[j * 4 + i] = P[i * 4 + j];
  double* __restrict o = parent + 4 * static_cast<long>(n0);
  const double* __restrict c = child + 4 * static_cast<long>(n0);
  const long n = n1 - n0;
  for (long h = 0; h < n; h++, o += 4, c += 4) {
    const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    for (int i = 0; i < 4; i++)
      o[i] *= pt[i] * c0 + pt[4 + i] * c1 + pt[8 + i] * c2 + pt[12 + i] * c3;
  }
}

void UpdateFromStates(double* parent, const double* P, const unsigned char* state, int n0, int n1) {
  // Row z of the table is column z of P; row 4 (missing data) is all ones.
  double pt[5][4];
  for (int i = 0; i < 4; i++) {
    for (int z = 0; z < 4; z++) pt[z][i] = P[i * 4 + z];
    pt[4][i] = 1.0;
  }
  for (int h = n0; h < n1; h++) {
    const double* __restrict col = pt[StateRow(state[h])];
    double* __restrict o = parent + 4 * static_cast<long>(h);
    for (int i = 0; i < 4; i++) o[i] *= col[i];
  }
}

void ScalePatterns(double* v, double* lnscale, int n0, int n1) {
  for (int h = n0; h < n1; h++) {
    double* o = v + 4 * static_cast<long>(h);
    double f = 0;
    for (int j = 0; j < 4; j++)
      if (o[j] > f) f = o[j];
    if (f < 1e-300) {
      for (int j = 0; j < 4; j++) o[j] = 1;
      lnscale[h] = -800;
    } else {
      for (int j = 0; j < 4; j++) o[j] /= f;
      lnscale[h] = std::log(f);
    }
  }
}

void RootLikelihoods(const double* v, const double pi[4], double* fh, int n0, int n1) {
  const double p0 = pi[0], p1 = pi[1], p2 = pi[2], p3 = pi[3];
  for (int h = n0; h < n1; h++) {
    const double* o = v + 4 * static_cast<long>(h);
    fh[h] = p0 * o[0] + p1 * o[1] + p2 * o[2] + p3 * o[3];
  }
}

void BranchSums(const double* M, int nmat, const double pi[4], const double* root, const double* a,
                double* out, int n0, int n1) {
  const long n = n1 - n0;
  for (long h = n0; h < n1; h++) {
    const double* x = a + 4 * h;
    const double* rv = root + 4 * h;
    for (int m = 0; m < nmat; m++) {
      const double* p = M + ptrdiff_t{16} * m;
      double f = 0;
      for (int i = 0; i < 4; i++) {
        const double w = pi[i] * rv[i];
        const double* q = p + ptrdiff_t{4} * i;
        f += w * (q[0] * x[0] + q[1] * x[1] + q[2] * x[2] + q[3] * x[3]);
      }
      out[m * n + (h - n0)] = f;
    }
  }
}

}  // namespace kernel
