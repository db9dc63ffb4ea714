// Helpers on arrays of doubles; matrices are stored by rows.
#pragma once
#include <cstdio>

void VecZero(double* x, int n);
double VecSum(const double* x, int n);
void VecFill(double* x, double c, int n);
void VecCopy(const double* x, double* y, int n);
void VecScale(double a, double* x, int n);
void MatIdentity(double* x, int n);
double VecDistance(const double* x, const double* y, int n);
double VecInnerProduct(const double* x, const double* y, int n);
double VecNorm(const double* x, int n);

// Printers: a line break before every row and one after the last.
void MatPrintInt(FILE* f, const int* x, int rows, int cols);                     // "  %4d"
void MatPrint(FILE* f, const double* x, int rows, int cols);                     // " %11.6f"
void MatPrintWidth(FILE* f, const double* x, int rows, int cols, int w, int d);  // " %*.*f", w-1
