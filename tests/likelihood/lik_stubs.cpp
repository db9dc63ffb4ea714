// Stand-ins for the minimiser until the numerics room provides it; weak, so
// the real definitions win as soon as they are linked.
#include "numerics/minimiser.h"

__attribute__((weak)) MinimiserState minstate;
__attribute__((weak)) int ming2(FILE*, double* f, ObjectiveFunction fun, double* x, const double*,
                                double*, double, int n) {
  *f = fun(x, n);
  return 0;
}
