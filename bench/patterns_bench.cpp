// Speed of reading a sequence file and of compressing the alignment into
// site patterns, for 100 sequences and up to 1,000,000 sites. Both should
// scale linearly with the number of sites (the reported complexity is O(N)),
// also when the number of distinct patterns grows with the sites.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/patterns.h"
#include "data/seqread.h"

namespace {

constexpr int NSEQ = 100;

// An alignment in which about half of the columns vary: each variable column
// differs from the reference in a few random sequences, so most variable
// columns are new patterns and npatt grows with the sites.
std::vector<std::vector<unsigned char>> MakeAlignment(int ns, int ls) {
  std::mt19937 gen(11);
  std::vector<std::vector<unsigned char>> z(ns, std::vector<unsigned char>(ls));
  for (int h = 0; h < ls; h++) {
    unsigned char ref = static_cast<unsigned char>(gen() % 4);
    for (int j = 0; j < ns; j++) z[j][h] = ref;
    if (gen() % 2) {
      for (int m = 0; m < 3; m++) z[gen() % ns][h] = static_cast<unsigned char>(gen() % 4);
    }
  }
  return z;
}

void SetData(const std::vector<std::vector<unsigned char>>& z) {
  com.seqdata = z;
  com.ns = static_cast<int>(z.size());
  com.ls = static_cast<int>(z[0].size());
  com.ngene = 1;
  com.cleandata = 1;
  com.pose.assign(com.ls, 0);
}

void BM_CountPatterns(benchmark::State& state) {
  ResetSettings();
  int ls = static_cast<int>(state.range(0));
  auto z = MakeAlignment(NSEQ, ls);
  for (auto _ : state) {
    state.PauseTiming();
    SetData(z);
    state.ResumeTiming();
    CountPatterns();
    benchmark::DoNotOptimize(com.npatt);
  }
  state.counters["npatt"] = com.npatt;
  state.SetComplexityN(ls);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ls * NSEQ);
}
BENCHMARK(BM_CountPatterns)
    ->Arg(125000)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A sequential file with one line per sequence (lines of ls characters).
void BM_ReadSeq(benchmark::State& state) {
  ResetSettings();
  int ls = static_cast<int>(state.range(0));
  auto z = MakeAlignment(NSEQ, ls);
  std::string text = std::to_string(NSEQ) + " " + std::to_string(ls) + "\n";
  for (int j = 0; j < NSEQ; j++) {
    text += "seq" + std::to_string(j) + "  ";
    for (int h = 0; h < ls; h++) text += "TCAG"[z[j][h]];
    text += "\n";
  }
  for (auto _ : state) {
    ResetSettings();
    FILE* f = fmemopen(text.data(), text.size(), "r");
    ReadSeq(nullptr, f, 0);
    fclose(f);
    benchmark::DoNotOptimize(com.npatt);
  }
  state.SetComplexityN(ls);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadSeq)
    ->Arg(125000)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
