// The SIMD node updates against the portable loops on the same inputs: every
// kind of son (interior, tip by state codes with missing data), one to three
// sons, with and without scaling (including patterns that underflow), odd
// pattern ranges. The variants keep the portable order of operations, so the
// results must agree to the last bit (which implies 1e-12 relative).
#include "likelihood/kernel/kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lik_fixture.h"
#include "likelihood/kernel/dispatch.h"
#include "likelihood/models.h"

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
std::vector<double> RunUpdate(const kernel::KernelSet& k, const Inputs& in,
                              const std::vector<int>& kinds, bool scale, int n0, int n1) {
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
  k.update(parent.data(), sons.data(), static_cast<int>(sons.size()), scale ? lns.data() : nullptr,
           n0, n1);
  std::vector<double> out(parent.begin(), parent.end());
  out.insert(out.end(), lns.begin(), lns.end());
  return out;
}

TEST(KernelVariants, BitIdenticalToPortable) {
  const auto variants = Variants();
  if (variants.empty()) GTEST_SKIP() << "no SIMD variant on this CPU or build";
  const Inputs in(203, 17);
  // kinds: 1 interior son, 0 tip son by states.
  const std::vector<std::vector<int>> cases = {{1},    {0},       {1, 1},    {0, 1},    {1, 0},
                                               {0, 0}, {1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {}};
  const int ranges[][2] = {{0, 203}, {1, 202}, {3, 4}, {10, 10}, {7, 150}};
  for (const Variant& v : variants)
    for (const auto& kinds : cases)
      for (bool scale : {false, true})
        for (const auto& r : ranges) {
          const auto want = RunUpdate(kernel::PortableKernels(), in, kinds, scale, r[0], r[1]);
          const auto got = RunUpdate(*v.set, in, kinds, scale, r[0], r[1]);
          ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)))
              << v.name << " sons " << kinds.size() << " first kind "
              << (kinds.empty() ? -1 : kinds[0]) << " scale " << scale << " patterns [" << r[0]
              << ", " << r[1] << ")";
        }
}

TEST(KernelVariants, LongVectorsStreamedPastTheCaches) {
  // Vectors of STREAM_PATTERNS patterns or more are stored past the caches;
  // the values must not change (aligned and unaligned starts).
  const auto variants = Variants();
  if (variants.empty()) GTEST_SKIP() << "no SIMD variant on this CPU or build";
  const int n = static_cast<int>(kernel::simd::STREAM_PATTERNS) + 37;
  const Inputs in(n, 29);
  for (const Variant& v : variants)
    for (const auto& kinds : std::vector<std::vector<int>>{{1, 1}, {0, 1}, {1}})
      for (bool scale : {false, true})
        for (int n0 : {0, 1}) {
          const auto want = RunUpdate(kernel::PortableKernels(), in, kinds, scale, n0, n);
          const auto got = RunUpdate(*v.set, in, kinds, scale, n0, n);
          ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)))
              << v.name << " sons " << kinds.size() << " scale " << scale << " from " << n0;
        }
}

TEST(KernelVariants, BranchSumsBitIdenticalToPortable) {
  // The sums of a branch likelihood and its two derivatives (3 matrices) or
  // of the likelihood alone (1), over ranges that leave 0 to 3 patterns for
  // the tail loop.
  const Inputs in(203, 41);
  std::vector<double> M(48);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& m : M) m = u(rng);
  const double pi[4] = {0.1, 0.2, 0.3, 0.4};
  std::vector<const kernel::KernelSet*> sets;
  for (const Variant& v : Variants()) sets.push_back(v.set);
  if (sets.empty()) GTEST_SKIP() << "no SIMD variant on this CPU or build";
  for (const kernel::KernelSet* k : sets) {
    ASSERT_NE(k->branchSums, nullptr) << k->name;
    for (int nmat : {1, 3})
      for (const auto& r : {std::pair{0, 203}, std::pair{1, 65}, std::pair{5, 7}, std::pair{9, 10},
                            std::pair{4, 8}}) {
        const size_t n = static_cast<size_t>(r.second - r.first) * nmat;
        std::vector<double> want(n, -7.0), got(n, -7.0);
        kernel::BranchSums(M.data(), nmat, pi, in.child[0].data(), in.child[1].data(), want.data(),
                           r.first, r.second);
        k->branchSums(M.data(), nmat, pi, in.child[0].data(), in.child[1].data(), got.data(),
                      r.first, r.second);
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), n * sizeof(double)))
            << k->name << " nmat " << nmat << " [" << r.first << ", " << r.second << ")";
      }
  }
}

TEST(KernelVariants, TipSetsOfStatesEqualTheirVectors) {
  // A tip given by sets of states (bit j: state j) gives the same bits as
  // its vector of ones and zeros, in every variant and with every partner.
  const Inputs in(131, 5);
  std::vector<unsigned char> masks(in.npatt);
  kernel::AlignedVector ones(4 * static_cast<size_t>(in.npatt));
  for (int h = 0; h < in.npatt; h++) {
    masks[h] = static_cast<unsigned char>(1 + (h * 7) % 15);
    for (int j = 0; j < 4; j++) ones[4 * h + j] = (masks[h] >> j) & 1;
  }
  std::vector<const kernel::KernelSet*> sets = {&kernel::PortableKernels()};
  for (const Variant& v : Variants()) sets.push_back(v.set);
  for (const kernel::KernelSet* k : sets)
    for (int partner = -1; partner <= 2; partner++)  // none, tip states, interior, tip masks
      for (bool scale : {false, true}) {
        kernel::SonInput a, b;
        a.P = in.P[0].data();
        b.P = in.P[1].data();
        if (partner == 0) b.states = in.states[1].data();
        if (partner == 1) b.partial = in.child[1].data();
        if (partner == 2) b.states = masks.data(), b.masks = true;
        kernel::SonInput byVector[2] = {a, b}, byMask[2] = {a, b};
        byVector[0].partial = ones.data();
        byMask[0].states = masks.data();
        byMask[0].masks = true;
        if (partner == 2)
          byVector[1].partial = ones.data(), byVector[1].states = nullptr,
          byVector[1].masks = false;
        const int nson = partner < 0 ? 1 : 2;
        std::vector<double> want(4 * in.npatt), got(4 * in.npatt), lw(in.npatt), lg(in.npatt);
        kernel::PortableKernels().update(want.data(), byVector, nson, scale ? lw.data() : nullptr,
                                         0, in.npatt);
        k->update(got.data(), byMask, nson, scale ? lg.data() : nullptr, 0, in.npatt);
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)))
            << k->name << " partner " << partner << " scale " << scale;
        EXPECT_EQ(0, std::memcmp(lw.data(), lg.data(), lw.size() * sizeof(double))) << k->name;
      }
}

TEST(KernelVariants, TipPairsInAllCategoriesAtOnce) {
  // Two tip sons in several rate categories at once (codes shared, one
  // matrix per category and son): each category's vector is the one the
  // portable update gives it, for state codes (with missing data), sets of
  // states, and one of each; 4 categories and odd counts, odd ranges.
  const Inputs in(149, 23);
  std::vector<unsigned char> masks(in.npatt);
  for (int h = 0; h < in.npatt; h++) masks[h] = static_cast<unsigned char>((h * 5) % 16);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> P(2 * 11 * 16);
  for (double& p : P) p = u(rng);
  for (const Variant& v : Variants()) {
    ASSERT_NE(v.set->updateTipPairs, nullptr) << v.name;
    for (int kinds = 0; kinds < 3; kinds++)  // states + states, masks + masks, states + masks
      for (int ncat : {1, 4, 5, 11})
        for (const auto& r : {std::pair{0, 149}, std::pair{3, 98}}) {
          std::vector<kernel::SonInput> sons(2 * static_cast<size_t>(ncat));
          for (int c = 0; c < ncat; c++)
            for (int s = 0; s < 2; s++) {
              kernel::SonInput& a = sons[2 * c + s];
              a.P = P.data() + (2 * c + s) * 16;
              const bool m = kinds == 1 || (kinds == 2 && s == 1);
              a.states = m ? masks.data() : in.states[s].data();
              a.masks = m;
            }
          std::vector<kernel::AlignedVector> want(ncat), got(ncat);
          std::vector<double*> parents(ncat);
          for (int c = 0; c < ncat; c++) {
            want[c].assign(4 * static_cast<size_t>(in.npatt), -7.0);
            got[c].assign(4 * static_cast<size_t>(in.npatt), -7.0);
            parents[c] = got[c].data();
            kernel::PortableKernels().update(want[c].data(), &sons[2 * c], 2, nullptr, r.first,
                                             r.second);
          }
          v.set->updateTipPairs(parents.data(), sons.data(), ncat, r.first, r.second);
          for (int c = 0; c < ncat; c++)
            ASSERT_EQ(0,
                      std::memcmp(want[c].data(), got[c].data(), want[c].size() * sizeof(double)))
                << v.name << " kinds " << kinds << " ncat " << ncat << " category " << c;
        }
  }
}

TEST(KernelVariants, LongTipPairsStreamedPastTheCaches) {
  // Long vectors of two-tip nodes are written past the caches two patterns
  // at a time: starts on a line, half-way into one (one pattern first), and
  // categories at different places in a line (no streaming); the values
  // must not change.
  const auto variants = Variants();
  if (variants.empty()) GTEST_SKIP() << "no SIMD variant on this CPU or build";
  const int n = static_cast<int>(kernel::simd::STREAM_PATTERNS) + 5, ncat = 4;
  std::vector<unsigned char> za(n), zb(n);
  for (int h = 0; h < n; h++)
    za[h] = static_cast<unsigned char>(h % 7), zb[h] = static_cast<unsigned char>((h / 3) % 16);
  double P[2 * ncat][16];
  for (int k = 0; k < 2 * ncat; k++)
    for (int i = 0; i < 16; i++) P[k][i] = 0.01 * (k + 1) + 0.03 * i;
  for (const Variant& v : variants)
    for (bool masks : {false, true})
      for (int n0 : {0, 1})
        for (int shift : {0, 4}) {  // category 1 four doubles further on
          std::vector<kernel::SonInput> sons(2 * ncat);
          for (int c = 0; c < 2 * ncat; c++) {
            sons[c].P = P[c];
            sons[c].states = c % 2 ? zb.data() : za.data();
            sons[c].masks = masks && c % 2 == 1;
          }
          std::vector<kernel::AlignedVector> want(ncat), got(ncat);
          std::vector<double*> parents(ncat);
          for (int c = 0; c < ncat; c++) {
            want[c].assign(4 * static_cast<size_t>(n), -7.0);
            got[c].assign(4 * static_cast<size_t>(n) + 4, -7.0);
            parents[c] = got[c].data() + (c == 1 ? shift : 0);
            kernel::PortableKernels().update(want[c].data(), &sons[2 * c], 2, nullptr, n0, n);
          }
          v.set->updateTipPairs(parents.data(), sons.data(), ncat, n0, n);
          for (int c = 0; c < ncat; c++)
            ASSERT_EQ(0, std::memcmp(want[c].data() + 4 * n0, parents[c] + 4 * n0,
                                     4 * sizeof(double) * (n - n0)))
                << v.name << " masks " << masks << " from " << n0 << " shift " << shift
                << " category " << c;
        }
}

TEST(KernelVariants, ScalingTakesTheUnderflowBranch) {
  // Two sons whose product falls below 1e-300 at pattern 3: ones and -800.
  const Inputs in(8, 3);
  for (const auto* k :
       {&kernel::PortableKernels(), kernel::Avx2Kernels(), kernel::Avx512Kernels()}) {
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
  // The set TAVORN_KERNELS names, when this CPU runs it; else a SIMD variant
  // whenever the CPU has one (AVX-512 or AVX2), else the portable loops.
  const std::string chosen = kernel::Kernels().name;
  const char* forced = std::getenv("TAVORN_KERNELS");
  if (forced && kernel::KernelsNamed(forced))
    EXPECT_EQ(chosen, kernel::KernelsNamed(forced)->name);
  else if (kernel::Avx512Kernels())
    EXPECT_TRUE(chosen == "AVX-512" || chosen == "AVX2") << chosen;
  else if (kernel::Avx2Kernels())
    EXPECT_EQ(chosen, "AVX2");
  else
    EXPECT_EQ(chosen, "portable");
}

TEST(KernelVariants, NamedAsTheEnvironmentGivesThem) {
  // Only the three lower-case names, and only sets this CPU runs; anything
  // else leaves the automatic choice.
  const struct {
    const char* name;
    const kernel::KernelSet* want;
  } cases[] = {{"portable", &kernel::PortableKernels()},
               {"avx2", kernel::Avx2Kernels()},
               {"avx512", kernel::Avx512Kernels()},
               {"AVX2", nullptr},
               {"", nullptr},
               {"avx", nullptr},
               {"avx2 ", nullptr}};
  for (const auto& c : cases)
    EXPECT_EQ(kernel::KernelsNamed(c.name), c.want) << "'" << c.name << "'";
}

}  // namespace

// ---------------------------------------------------------------------------
// Incremental evaluation: after a change of a few branch lengths only the
// paths from them to the root are recomputed, and the log-likelihood is the
// same, bit for bit, as after a full recomputation; after a change of a
// substitution parameter everything is recomputed. Every model and every
// site-rate model, with and without per-category vectors, with scaling.
namespace {

int updateCount = 0;  // node updates seen by the counting kernels

void CountingUpdate(double* parent, const kernel::SonInput* sons, int nson, double* lnscale, int n0,
                    int n1) {
  updateCount++;
  kernel::PortableKernels().update(parent, sons, nson, lnscale, n0, n1);
}
const kernel::KernelSet countingKernels = {"counting", CountingUpdate};

const double PiInc[4] = {0.24, 0.32, 0.33, 0.11};

struct IncCase {
  const char* what;
  int model;
  std::vector<double> rates;
  double alpha;
  int ncatG, nparK, method;
  double rho;
  bool oneBlock = false;  // the joint fit kept to one block for all categories
};

const IncCase INC_CASES[] = {
    {"JC69", JC69, {}, 0, 1, 0, 0, 0},
    {"K80", K80, {3.5}, 0, 1, 0, 0, 0},
    {"F81", F81, {}, 0, 1, 0, 0, 0},
    {"F84", F84, {2.0}, 0, 1, 0, 0, 0},
    {"HKY85", HKY85, {3.5}, 0, 1, 0, 0, 0},
    {"T92", T92, {3.5}, 0, 1, 0, 0, 0},
    {"TN93", TN93, {4.2, 2.7}, 0, 1, 0, 0, 0},
    {"REV", REV, {4.0, 0.5, 0.7, 0.9, 0.3}, 0, 1, 0, 0, 0},
    {"UNREST", UNREST, {1.1, 0.5, 0.7, 4.0, 0.9, 0.3, 0.6, 1.2, 0.8, 3.0, 0.4}, 0, 1, 0, 0, 0},
    {"HKY85+G4", HKY85, {3.5}, 0.5, 4, 0, 0, 0},
    {"REV+G4", REV, {4.0, 0.5, 0.7, 0.9, 0.3}, 0.5, 4, 0, 0, 0},
    {"HKY85+G4 one block", HKY85, {3.5}, 0.5, 4, 0, 0, 0, true},
    {"REV+G4 one block", REV, {4.0, 0.5, 0.7, 0.9, 0.3}, 0.5, 4, 0, 0, 0, true},
    {"HKY85+G4 per-category vectors", HKY85, {3.5}, 0.5, 4, 0, 1, 0},
    {"UNREST+G4 per-category vectors",
     UNREST,
     {1.1, 0.5, 0.7, 4.0, 0.9, 0.3, 0.6, 1.2, 0.8, 3.0, 0.4},
     0.5,
     4,
     0,
     1,
     0},
    {"HKY85 auto-discrete gamma", HKY85, {3.5}, 0.5, 4, 0, 0, 0.4},
    {"HKY85 rate classes", HKY85, {3.5}, 0.5, 3, 2, 0, 0},
};

// Sets com for c with every branch length a parameter (x[0 .. ntime-1]).
std::vector<double> SetUpIncremental(const IncCase& c) {
  const double limit = cond.perCategoryLimit;
  if (c.oneBlock) {
    cond.conPPerCat = 0;
    cond.perCategoryLimit = 0;
  }
  likfix::Model m;
  m.model = c.model;
  m.rates = c.rates;
  for (int j = 0; j < 4; j++) m.pi[j] = PiInc[j];
  m.alpha = c.alpha;
  m.ncatG = c.ncatG;
  likfix::SetUp(m);
  com.fix_blength = 1;
  com.method = c.method;
  com.nparK = c.nparK;
  com.ncatG = c.alpha > 0 ? c.ncatG : 1;
  com.rho = c.rho;
  if (ratecat.fhK.size() < static_cast<size_t>(com.ncatG) * com.npatt)
    AllocatefhK(com.ncatG, com.npatt);
  std::vector<double> x = likfix::SetUpKeeping(m);
  cond.perCategoryLimit = limit;
  if (c.oneBlock) {
    EXPECT_EQ(cond.conPPerCat, 0) << c.what;
  }
  AssignConP(cond.conP1.data());  // conP1 may have grown to one block per category
  for (int i = 0; i < tree.nnode; i++)
    if (i != tree.root) x[nodes[i].ibranch] = nodes[i].branch;
  return x;
}

// -lnL of x, first as it comes (reusing what the last call left), then from
// scratch; both must be the same double.
void ExpectSameAsFull(std::vector<double>& x, const std::string& what) {
  const double inc = lnLFunction(x.data(), com.np);
  ForgetConditionals();
  const double full = lnLFunction(x.data(), com.np);
  EXPECT_EQ(0, std::memcmp(&inc, &full, sizeof inc)) << what << ": " << inc << " vs " << full;
}

void CheckIncremental(const char* aln, const char* tre, int cleandata) {
  likfix::LoadAlignment(aln, cleandata);
  const std::string newick = likfix::ReadText(tre);
  for (const IncCase& c : INC_CASES) {
    likfix::LoadTree(newick);
    std::vector<double> x = SetUpIncremental(c);
    ASSERT_GT(com.ntime, 2) << c.what;
    const std::string what = std::string(aln) + " " + c.what;
    ExpectSameAsFull(x, what + " start");
    x[0] *= 1.25;
    ExpectSameAsFull(x, what + " one branch");
    x[1] += 0.01;
    x[com.ntime - 1] *= 0.8;
    ExpectSameAsFull(x, what + " two branches");
    if (com.np > com.ntime) {
      x[com.ntime] *= 1.1;
      ExpectSameAsFull(x, what + " a substitution parameter");
    }
    x[0] /= 1.25;
    ExpectSameAsFull(x, what + " back");
  }
  cond.conPPerCat = 0;  // set by the per-category cases; once set it stays set
}

TEST(IncrementalEvaluation, PrimatesWithGapsEveryModel) {
  CheckIncremental("lik_primates.phy", "lik_primates.tre", 0);
}

TEST(IncrementalEvaluation, ScaledTreeCleanDataEveryModel) {
  CheckIncremental("lik_tips150.phy", "lik_tips150.tre", 1);
}

// The joint fit keeps a block per rate category when it fits (so that a
// change of a branch length recomputes only a path); the likelihood must be
// the same double as with one block for all categories.
TEST(IncrementalEvaluation, PerCategoryBlocksGiveTheOneBlockLikelihood) {
  const struct {
    const char* aln;
    const char* tre;
    int cleandata;
  } data[] = {{"lik_primates.phy", "lik_primates.tre", 0},
              {"lik_tips150.phy", "lik_tips150.tre", 1}};
  for (const auto& d : data) {
    likfix::LoadAlignment(d.aln, d.cleandata);
    const std::string newick = likfix::ReadText(d.tre);
    for (const IncCase& c : INC_CASES) {
      if (!c.oneBlock) continue;
      likfix::LoadTree(newick);
      std::vector<double> x = SetUpIncremental(c);
      x[0] *= 1.25;
      const double one = lnLFunction(x.data(), com.np);
      IncCase per = c;
      per.oneBlock = false;
      likfix::LoadTree(newick);
      std::vector<double> y = SetUpIncremental(per);
      ASSERT_EQ(cond.conPPerCat, 1);
      y[0] *= 1.25;
      const double blocks = lnLFunction(y.data(), com.np);
      EXPECT_EQ(0, std::memcmp(&one, &blocks, sizeof one))
          << d.aln << " " << c.what << ": " << one << " vs " << blocks;
      cond.conPPerCat = 0;
    }
  }
}

TEST(IncrementalEvaluation, OnlyThePathToTheRootIsRecomputed) {
  likfix::LoadAlignment("lik_tips150.phy", 1);
  likfix::LoadTree(likfix::ReadText("lik_tips150.tre"));
  for (const IncCase& c : {INC_CASES[4], INC_CASES[9], INC_CASES[13]}) {
    std::vector<double> x = SetUpIncremental(c);
    const kernel::KernelSet& chosen = kernel::Kernels();
    kernel::UseKernels(countingKernels);
    lnLFunction(x.data(), com.np);
    updateCount = 0;
    lnLFunction(x.data(), com.np);
    const int unchanged = updateCount;
    // The branch of a tip whose path to the root is the deepest.
    int tip = 0, depth = 0;
    for (int i = 0; i < com.ns; i++) {
      int d = 0;
      for (int v = nodes[i].father; v != -1; v = nodes[v].father) d++;
      if (d > depth) depth = d, tip = i;
    }
    x[nodes[tip].ibranch] *= 1.5;
    updateCount = 0;
    lnLFunction(x.data(), com.np);
    const int changed = updateCount;
    x[com.ntime] *= 1.1;  // kappa
    updateCount = 0;
    lnLFunction(x.data(), com.np);
    const int all = updateCount;
    kernel::UseKernels(chosen);
    const int ncat = cond.conPPerCat ? com.ncatG : 1;
    EXPECT_EQ(0, unchanged) << c.what;
    EXPECT_EQ(depth * ncat, changed) << c.what;
    EXPECT_EQ((tree.nnode - com.ns) * ncat, all) << c.what;
  }
  cond.conPPerCat = 0;
}

}  // namespace
