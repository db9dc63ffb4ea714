// Speed of the tree comparison tests on five trees: 10,000 sites (10,000
// RELL replicates) and 100,000 sites (500 replicates). The cost is
// replicates x (sites drawn + drawn patterns x trees); items are site draws.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/com.h"
#include "treetests/rell.h"
#include "util/timer.h"

namespace {

constexpr int NTREE = 5;

// One gene of ls sites in ls / 5 patterns of random weights, and a
// site-likelihood file of NTREE trees with random values.
FILE* MakeData(int ls) {
  std::mt19937 gen(3);
  int npatt = ls / 5;
  com.npatt = npatt;
  com.fpatt.assign(npatt, 1.0);
  for (int i = npatt; i < ls; i++) com.fpatt[gen() % npatt] += 1;
  com.ls = ls;
  com.ngene = 1;
  com.lgene[0] = ls;
  com.genePatt[0] = 0;
  com.genePatt[1] = npatt;
  FILE* f = tmpfile();
  fprintf(f, "%6d %6d %6d\n", NTREE, ls, npatt);
  std::uniform_real_distribution<double> u(-12, -1);
  for (int t = 0; t < NTREE; t++) {
    fprintf(f, "\n\n%2d\n", t + 1);
    for (int h = 0; h < npatt; h++) fprintf(f, "\n%6d %6.0f %16.10f", h + 1, com.fpatt[h], u(gen));
  }
  return f;
}

void BM_pRELL(benchmark::State& state) {
  ResetSettings();
  int ls = static_cast<int>(state.range(0));
  FILE* flnf = MakeData(ls);
  FILE* fout = tmpfile();
  // the progress lines go to /dev/null, not into the benchmark's report
  fflush(stdout);
  int screen = dup(1), null = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    rewind(flnf);
    rewind(fout);
    SeedRandom(1);
    dup2(null, 1);
    int rc = pRELL(flnf, fout, NTREE);
    fflush(stdout);
    dup2(screen, 1);
    benchmark::DoNotOptimize(rc);
  }
  close(null);
  close(screen);
  int nr = ls < 100000 ? 10000 : 500;
  state.counters["replicates"] = nr;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nr * ls);
  fclose(flnf);
  fclose(fout);
}
BENCHMARK(BM_pRELL)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
