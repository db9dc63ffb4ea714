// Speed of the numerics the likelihood runs on: the eigen system of a 4 x 4
// reversible rate matrix (once per rate-matrix change), the exponential of
// a 4 x 4 matrix (once per branch for non-reversible models), the discrete
// gamma rates (once per change of alpha) and ming2 on the Rosenbrock
// function in n dimensions, whose cost is counted in evaluations.
#include <benchmark/benchmark.h>

#include <vector>

#include "numerics/distributions.h"
#include "numerics/linalg.h"
#include "numerics/minimiser.h"

namespace {

const double kQ[16] = {-0.83, 0.4,  0.15,  0.28, 0.2,  -0.53, 0.09, 0.24,
                       0.05,  0.06, -1.71, 1.6,  0.07, 0.12,  1.2,  -1.39};
const double kPi[4] = {0.1, 0.2, 0.3, 0.4};

void BM_EigenReversibleQ(benchmark::State& state) {
  double Root[4], U[16], V[16], space[4];
  for (auto _ : state) {
    EigenReversibleQ(kQ, kPi, 4, Root, U, V, space);
    benchmark::DoNotOptimize(Root);
  }
}
BENCHMARK(BM_EigenReversibleQ);

void BM_MatExponential(benchmark::State& state) {
  double Q[16], space[16];
  for (auto _ : state) {
    for (int i = 0; i < 16; i++) Q[i] = kQ[i];
    MatExponential(Q, 0.3, 4, 10, space);
    benchmark::DoNotOptimize(Q);
  }
}
BENCHMARK(BM_MatExponential);

void BM_DiscreteGammaRates(benchmark::State& state) {
  int K = static_cast<int>(state.range(0));
  std::vector<double> freq(K), rate(K);
  for (auto _ : state) {
    DiscreteGammaRates(freq.data(), rate.data(), 0.37, 0.37, K, 0);
    benchmark::DoNotOptimize(rate.data());
  }
}
BENCHMARK(BM_DiscreteGammaRates)->Arg(4)->Arg(8);

int nevaluation = 0;
double Rosenbrock(double* x, int n) {
  nevaluation++;
  double f = 0;
  for (int i = 0; i + 1 < n; i++)
    f += 100 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1 - x[i]) * (1 - x[i]);
  return f;
}

void BM_Ming2Rosenbrock(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<double> x(n), xb(2 * n), space(MinimiserSpaceDoubles(n));
  for (int i = 0; i < n; i++) xb[2 * i] = -5, xb[2 * i + 1] = 5;
  nevaluation = 0;
  double f;
  for (auto _ : state) {
    minstate = MinimiserState{};
    for (int i = 0; i < n; i++) x[i] = i % 2 ? 1 : -1.2;
    ming2(nullptr, &f, Rosenbrock, x.data(), xb.data(), space.data(), 1e-8, n);
    benchmark::DoNotOptimize(f);
  }
  state.counters["evaluations"] =
      benchmark::Counter(nevaluation, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Ming2Rosenbrock)->Arg(2)->Arg(10)->Arg(40);

}  // namespace
