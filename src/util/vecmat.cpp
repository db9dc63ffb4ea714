/*
 * Plain loops over arrays whose sizes the caller gives; nothing is allocated or checked. Entry (i,
 * j) of a matrix with n columns lies at i * n + j. With n = 0 the sums, and the distance and norm
 * built on them, are 0.
 */
#include "util/vecmat.h"

#include <cmath>

void VecZero(double* x, int n) { VecFill(x, 0.0, n); }

// Adds from first to last; another order could change the last bits of the result.
double VecSum(const double* x, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += x[i];
  return s;
}

void VecFill(double* x, double c, int n) {
  for (int i = 0; i < n; i++) x[i] = c;
}

// Copies upwards, so y must not start inside x beyond its first entry.
void VecCopy(const double* x, double* y, int n) {
  for (int i = 0; i < n; i++) y[i] = x[i];
}

void VecScale(double a, double* x, int n) {
  for (int i = 0; i < n; i++) x[i] *= a;
}

void MatIdentity(double* x, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) x[i * n + j] = (i == j);
}

double VecDistance(const double* x, const double* y, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += (x[i] - y[i]) * (x[i] - y[i]);
  return sqrt(s);
}

double VecInnerProduct(const double* x, const double* y, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += x[i] * y[i];
  return s;
}

double VecNorm(const double* x, int n) { return sqrt(VecInnerProduct(x, x, n)); }

void MatPrintInt(FILE* f, const int* x, int rows, int cols) {
  for (int i = 0; i < rows; i++) {
    fputc('\n', f);
    for (int j = 0; j < cols; j++) fprintf(f, "  %4d", x[i * cols + j]);
  }
  fputc('\n', f);
}

void MatPrint(FILE* f, const double* x, int rows, int cols) {
  for (int i = 0; i < rows; i++) {
    fputc('\n', f);
    for (int j = 0; j < cols; j++) fprintf(f, " %11.6f", x[i * cols + j]);
  }
  fputc('\n', f);
}

void MatPrintWidth(FILE* f, const double* x, int rows, int cols, int w, int d) {
  for (int i = 0; i < rows; i++) {
    fputc('\n', f);
    // The leading blank is part of the width: w = 10 prints a blank and a 9-wide number.
    for (int j = 0; j < cols; j++) fprintf(f, " %*.*f", w - 1, d, x[i * cols + j]);
  }
  fputc('\n', f);
}
