// The SIMD node updates against the portable loops on the same inputs: every
// kind of son (interior, tip by state codes with missing data), one to three
// sons, with and without scaling (including patterns that underflow), odd
// pattern ranges. The variants keep the portable order of operations, so the
// results must agree to the last bit (which implies 1e-12 relative).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "likelihood/kernel/dispatch.h"
#include "likelihood/kernel/kernel.h"

namespace {

struct Variant {
  const char* name;
  const kernel::KernelSet* set;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  if (kernel::Avx2Kernels()) v.push_back({"AVX2", kernel::Avx2Kernels()});
  if (kernel::Avx512Kernels()) v.push_back({"AVX-512", kernel::Avx512Kernels()});
  return v;
}

// Random stochastic-looking matrix and vectors; some patterns are made tiny
// (below 1e-300 after the products) to take the underflow branch of scaling.
struct Inputs {
  int npatt;
  std::vector<double> P[3];
  kernel::AlignedVector child[3];
  std::vector<unsigned char> states[3];
  explicit Inputs(int n, unsigned seed) : npatt(n) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int s = 0; s < 3; s++) {
      P[s].resize(16);
      for (double& p : P[s]) p = u(rng);
      child[s].resize(4 * static_cast<size_t>(n));
      for (double& c : child[s]) c = u(rng);
      states[s].resize(n);
      for (auto& z : states[s]) z = static_cast<unsigned char>(rng() % 6);  // 4, 5: missing
    }
    for (int h = 3; h < n; h += 7)
      for (int j = 0; j < 4; j++) child[0][4 * h + j] *= 1e-200;
    for (int h = 3; h < n; h += 11)
      for (int j = 0; j < 4; j++) child[1][4 * h + j] *= 1e-200;
  }
};

// Runs one update through set k and returns the parent vector followed by
// the scale factors.
std::vector<double> RunUpdate(const kernel::KernelSet& k, const Inputs& in, const std::vector<int>& kinds,
                        bool scale, int n0, int n1) {
  std::vector<kernel::SonInput> sons;
  for (size_t s = 0; s < kinds.size(); s++) {
    kernel::SonInput a;
    a.P = in.P[s].data();
    if (kinds[s])
      a.partial = in.child[s].data();
    else
      a.states = in.states[s].data();
    sons.push_back(a);
  }
  kernel::AlignedVector parent(4 * static_cast<size_t>(in.npatt), -7.0);
  std::vector<double> lns(in.npatt, -7.0);
  k.update(parent.data(), sons.data(), static_cast<int>(sons.size()), scale ? lns.data() : nullptr, n0,
           n1);
  std::vector<double> out(parent.begin(), parent.end());
  out.insert(out.end(), lns.begin(), lns.end());
  return out;
}

TEST(KernelVariants, BitIdenticalToPortable) {
  const auto variants = Variants();
  if (variants.empty()) GTEST_SKIP() << "no SIMD variant on this CPU or build";
  const Inputs in(203, 17);
  // kinds: 1 interior son, 0 tip son by states.
  const std::vector<std::vector<int>> cases = {{1},    {0},       {1, 1},    {0, 1},   {1, 0},
                                               {0, 0}, {1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {}};
  const int ranges[][2] = {{0, 203}, {1, 202}, {3, 4}, {10, 10}, {7, 150}};
  for (const Variant& v : variants)
    for (const auto& kinds : cases)
      for (bool scale : {false, true})
        for (const auto& r : ranges) {
          const auto want = RunUpdate(kernel::PortableKernels(), in, kinds, scale, r[0], r[1]);
          const auto got = RunUpdate(*v.set, in, kinds, scale, r[0], r[1]);
          ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)))
              << v.name << " sons " << kinds.size() << " first kind " << (kinds.empty() ? -1 : kinds[0])
              << " scale " << scale << " patterns [" << r[0] << ", " << r[1] << ")";
        }
}

TEST(KernelVariants, ScalingTakesTheUnderflowBranch) {
  // Two sons whose product falls below 1e-300 at pattern 3: ones and -800.
  const Inputs in(8, 3);
  for (const auto* k : {&kernel::PortableKernels(), kernel::Avx2Kernels(), kernel::Avx512Kernels()}) {
    if (!k) continue;
    auto out = RunUpdate(*k, in, {1, 1}, true, 0, 8);
    EXPECT_EQ(-800, out[32 + 3]) << k->name;
    for (int j = 0; j < 4; j++) EXPECT_EQ(1.0, out[4 * 3 + j]) << k->name;
    // Elsewhere the largest entry is 1 and the factor its logarithm.
    double mx = 0;
    for (int j = 0; j < 4; j++) mx = std::max(mx, out[j]);
    EXPECT_EQ(1.0, mx) << k->name;
  }
}

TEST(KernelVariants, ChosenOnceFromTheCpu) {
  const char* best = kernel::Avx512Kernels()  ? "AVX-512"
                     : kernel::Avx2Kernels() ? "AVX2"
                                             : "portable";
  EXPECT_STREQ(best, kernel::Kernels().name);
}

}  // namespace
