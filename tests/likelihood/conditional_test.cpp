// The pruning recursion: scaling, re-rooting, skipped subtrees, tip vectors.
// Reference log-likelihoods from IQ-TREE 2:
//   iqtree2 -s <aln> -te <tree> -m 'HKY{3}+F{0.2,0.2,0.3,0.3}[+G4{0.5}]' -blfix -nt 1
// (base frequencies T C A G = .3 .2 .2 .3).
#include "likelihood/conditional.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lik_fixture.h"
#include "util/error.h"
#include "util/threads.h"

using likfix::Model;

namespace {

Model Hky(double alpha) {
  Model m;
  m.model = HKY85;
  m.rates = {3.0};
  const double pi[4] = {0.3, 0.2, 0.2, 0.3};
  for (int j = 0; j < 4; j++) m.pi[j] = pi[j];
  m.alpha = alpha;
  return m;
}

// -lnL of the loaded data under m, and the same with scaling switched off.
void BothWays(const Model& m, double* scaled, double* unscaled) {
  std::vector<double> x = likfix::SetUp(m);
  *scaled = -lnLFunction(x.data(), com.np);
  cond.nscale = 0;
  *unscaled = -lnLFunction(x.data(), com.np);
}

}  // namespace

// 150 tips (more than 100 below the root's sons): scaling changes nothing
// while no product underflows.
TEST(Scaling, SameValueWithAndWithoutScaling) {
  likfix::LoadAlignment("lik_tips150.phy", 0);
  likfix::LoadTree(likfix::ReadText("lik_tips150.tre"));
  const double refs[2] = {-7430.3248, -7614.0210};  // no gamma, +G4{0.5}
  for (int g = 0; g < 2; g++) {
    double s, u;
    BothWays(Hky(g ? 0.5 : 0), &s, &u);
    EXPECT_GT(cond.nodeScaleF.size(), 0u);
    EXPECT_NEAR(s, u, 1e-10 * std::fabs(u));
    EXPECT_NEAR(s, refs[g], 1e-6 * std::fabs(refs[g]) + 1e-4);
  }
}

// 1000 tips with long branches: every site likelihood is about exp(-1200),
// far below the smallest double; only the scaled value is right.
TEST(Scaling, CorrectWhereProductsUnderflow) {
  likfix::LoadAlignment("lik_tips1000.phy", 1);
  likfix::LoadTree(likfix::ReadText("lik_tips1000.tre"));
  const double refs[2] = {-28828.7622, -28972.1323};
  for (int g = 0; g < 2; g++) {
    double s, u;
    BothWays(Hky(g ? 0.5 : 0), &s, &u);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_NEAR(s, refs[g], 1e-6 * std::fabs(refs[g]) + 1e-4);
    EXPECT_GT(std::fabs(u - refs[g]), 1000.0);  // the unscaled products did underflow
  }
}

// A pectinate tree of 250 tips: the node with 101 tips below is flagged and
// then counts as one tip, so the node with 201 tips is flagged too; the root
// never is. At most 100 tips: no scaling at all.
TEST(Scaling, ChooseScalingNodes) {
  for (int ns : {250, 100}) {
    std::vector<std::string> names, seqs;
    std::string newick = "(t1,t2)";
    for (int i = 1; i <= ns; i++) {
      names.push_back(std::string("t").append(std::to_string(i)));
      seqs.push_back("ACGT");
      if (i > 2) newick = "(" + newick + ",t" + std::to_string(i) + ")";
    }
    likfix::LoadSequences(names, seqs, 0);
    likfix::LoadTree(newick + ";");
    noisy = 1;
    cond.scalingSaid = false;  // as a tree search starts
    testing::internal::CaptureStdout();
    ChooseScalingNodes();
    const std::string out = testing::internal::GetCapturedStdout();
    // The next trees of the same search do not say it again; the next search does.
    testing::internal::CaptureStdout();
    ChooseScalingNodes();
    const std::string again = testing::internal::GetCapturedStdout();
    cond.scalingSaid = false;
    testing::internal::CaptureStdout();
    ChooseScalingNodes();
    const std::string next = testing::internal::GetCapturedStdout();
    noisy = 0;
    EXPECT_EQ(again, "");
    EXPECT_EQ(next, out);
    if (ns == 100) {
      EXPECT_EQ(cond.nscale, 0);
      EXPECT_TRUE(cond.nodeScaleF.empty());
      EXPECT_EQ(out, "");
      continue;
    }
    ASSERT_EQ(cond.nscale, 2);
    EXPECT_FALSE(cond.scaleNode[tree.root]);
    EXPECT_EQ(cond.nodeScaleF.size(), static_cast<size_t>(2 * com.npatt));
    int flagged[2], k = 0;
    for (int i = 0; i < tree.nnode; i++)
      if (cond.scaleNode[i]) flagged[k++] = i;
    int tips[2];
    for (int j = 0; j < 2; j++) {  // tips below each flagged node
      std::vector<int> stack = {flagged[j]};
      tips[j] = 0;
      while (!stack.empty()) {
        const int a = stack.back();
        stack.pop_back();
        if (nodes[a].nson == 0) tips[j]++;
        for (int s = 0; s < nodes[a].nson; s++) stack.push_back(nodes[a].sons[s]);
      }
    }
    EXPECT_EQ(std::min(tips[0], tips[1]), 101);
    EXPECT_EQ(std::max(tips[0], tips[1]), 201);
    EXPECT_EQ(out.rfind("\n2 node(s) used for scaling", 0), 0u) << out;
  }
}

// An unrooted tree re-rooted at every node, tips included, keeps its
// log-likelihood (reversible models), with gaps as data and as states.
TEST(Conditional, RerootingInvariance) {
  for (int clean = 0; clean < 2; clean++) {
    likfix::LoadAlignment("lik_primates.phy", clean);
    likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
    Model m = Hky(0.5);
    const double l0 = likfix::LogLikelihood(m);
    Model rev;
    rev.model = REV;
    rev.rates = {4.0, 0.5, 0.7, 0.9, 0.3};
    const double r0 = likfix::LogLikelihood(rev);
    for (int k = 0; k < tree.nnode; k++) {
      MoveRoot(k);
      conPValid.assign(tree.nnode, 0);
      InitTipConditionals();
      AssignConP(cond.conP1.data());
      EXPECT_NEAR(likfix::LogLikelihood(m), l0, 1e-10 * std::fabs(l0))
          << "root " << k << " clean " << clean;
      EXPECT_NEAR(likfix::LogLikelihood(rev), r0, 1e-10 * std::fabs(r0)) << "root " << k;
    }
  }
}

// Subtrees marked valid are not recomputed: a change below them is not seen
// until the marks are cleared.
TEST(Conditional, ValidSubtreesAreSkipped) {
  likfix::LoadAlignment("lik_primates.phy", 0);
  likfix::LoadTree(likfix::ReadText("lik_primates.tre"));
  std::vector<double> x = likfix::SetUp(Hky(0));
  const double l0 = lnLFunction(x.data(), com.np);
  int a = -1;  // an interior son of the root
  for (int i = 0; i < nodes[tree.root].nson; i++)
    if (nodes[nodes[tree.root].sons[i]].nson > 0) a = nodes[tree.root].sons[i];
  ASSERT_GE(a, 0);
  conPValid[a] = 1;
  const int tip = nodes[a].sons[0];
  nodes[tip].branch += 0.3;
  // tip is below a (or a's subtree holds it through its first son)
  EXPECT_DOUBLE_EQ(lnLFunction(x.data(), com.np), l0);
  conPValid[a] = 0;
  EXPECT_GT(std::fabs(lnLFunction(x.data(), com.np) - l0), 1e-3);
}

// Tip vectors: "-" and "?" are four ones, codes their listed bases; a
// character outside the alphabet ends the run with "Character %d".
TEST(Conditional, TipVectorsAndPatternCharacters) {
  likfix::LoadSequences({"a", "b", "c"}, {"T-?RN", "CAGYU", "GGKMA"}, 0);
  likfix::LoadTree("(a,b,c);");
  auto entries = [](int tip, int h) {
    std::string s;
    for (int j = 0; j < 4; j++) s += nodes[tip].conP[h * 4 + j] == 1 ? '1' : '0';
    return s;
  };
  // patterns are the five columns in order (all different)
  ASSERT_EQ(com.npatt, 5);
  EXPECT_EQ(entries(0, 0), "1000");
  EXPECT_EQ(entries(0, 1), "1111");
  EXPECT_EQ(entries(0, 2), "1111");
  EXPECT_EQ(entries(0, 3), "0011");  // R = A, G
  EXPECT_EQ(entries(1, 3), "1100");  // Y = T, C
  EXPECT_EQ(entries(1, 4), "1000");  // U = T
  EXPECT_EQ(entries(2, 2), "1001");  // K = T, G
  EXPECT_EQ(entries(2, 3), "0110");  // M = C, A
  testing::internal::CaptureStdout();
  PrintPatternChars(stdout, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RYM");

  com.seqdata[1][2] = 'X';
  testing::internal::CaptureStdout();
  EXPECT_THROW(InitTipConditionals(), RunEnd);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Character 88\n\nError: seq 2 (b) holds a character outside the nucleotide alphabet "
            "TCAGUYRMKSWHBVDN?-.\n");

  likfix::LoadSequences({"a", "b", "c"}, {"TCAG", "TCAA", "GGCA"}, 1);
  likfix::LoadTree("(a,b,c);");
  testing::internal::CaptureStdout();
  PrintPatternChars(stdout, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GAA");
}

// With method != 0 every rate category keeps its own interior vectors and
// scale factors; the values are those of the shared store.
TEST(Conditional, PerCategoryBlocks) {
  struct Case {
    const char* aln;
    const char* tre;
    int cleandata;
    double lnL;  // HKY{3}+F{0.2,0.2,0.3,0.3}+G4{0.5}, see the head of the file
  };
  const Case cases[] = {{"lik_tips150.phy", "lik_tips150.tre", 0, -7614.0210},
                        {"lik_tips1000.phy", "lik_tips1000.tre", 1, -28972.1323}};
  for (const Case& c : cases) {
    likfix::LoadAlignment(c.aln, c.cleandata);
    likfix::LoadTree(likfix::ReadText(c.tre));
    com.method = 1;
    Model m = Hky(0.5);
    std::vector<double> x = likfix::SetUp(m);  // with method 0
    com.method = 1;
    com.fix_blength = 0;
    testing::internal::CaptureStdout();
    x = likfix::SetUpKeeping(m);  // times from SetupClock, then fixed lengths below
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(cond.conPPerCat, 1);
    EXPECT_NE(out.find(" bytes for conP1, adjusted\n"), std::string::npos);
    EXPECT_GE(cond.conP1.size(), static_cast<size_t>(tree.nnode - com.ns) * com.npatt * 4 * 4);
    EXPECT_EQ(cond.nodeScaleF.size(), static_cast<size_t>(cond.nscale) * com.npatt * 4);
    likfix::LoadTree(likfix::ReadText(c.tre));  // the lengths of the tree again
    AssignConP(cond.conP1.data());
    com.fix_blength = 2;
    x = likfix::SetUpKeeping(m);
    const double lnL = -lnLFunction(x.data(), com.np);
    EXPECT_NEAR(lnL, c.lnL, 1e-6 * std::fabs(c.lnL) + 1e-4) << c.aln;
    // the root vectors of category r, recomputed by ConditionalsAllCats,
    // give fx_r's entries of fhK
    std::vector<double> fhK = ratecat.fhK;
    ConditionalsAllCats(tree.root, x.data());
    for (int r = 0; r < 4; r++) {
      ShiftCategoryBlocks(r);
      for (int h = 0; h < com.npatt; h += 7) {
        const double* v = nodes[tree.root].conP + 4 * h;
        double f = 0;
        for (int j = 0; j < 4; j++) f += com.pi[j] * v[j];
        const double want = fhK[static_cast<size_t>(r) * com.npatt + h];
        EXPECT_NEAR(cond.nscale ? std::log(f) + PatternScaleSum(h) : f, want,
                    1e-9 * std::fabs(want));
      }
      ShiftCategoryBlocks(-r);
    }
    cond.conPPerCat = 0;
    com.method = 0;
  }
}

// Sums over patterns in their fixed order: the same double for every
// thread count and every cut into blocks (whole groups of 256 patterns, or
// blocks of 8 that leave every group to the total), on terms whose sum
// depends on the order of the additions; and exact on integer terms:
// sum of h over [0, n) = n (n - 1) / 2, and n ones.
TEST(PatternTotals, SameSumForEveryThreadCountAndCut) {
  const int n = 5003;
  std::vector<double> v(n);
  for (int h = 0; h < n; h++) v[h] = (h % 7 == 0 ? 1e16 : 1.0) * std::sin(h + 0.5) + 1.0 / (h + 3);
  PatternTotals<3> totals;
  std::vector<double> ref;
  for (int nt : {1, 2, 3, 8}) {
    threads::SetCount(nt);
    for (int block : {8, 64, 256, 1024, n}) {
      totals.Reset(n);
      threads::ForBlocks(0, n, block, [&](int b0, int b1) {
        totals.AddBlock(b0, b1, [&](int h, double* acc) {
          acc[0] += v[h];
          acc[1] += h;
          acc[2] += 1;
        });
      });
      double out[3];
      totals.Total(out);
      EXPECT_EQ(out[1], 0.5 * n * (n - 1.0));
      EXPECT_EQ(out[2], n);
      if (ref.empty()) {
        ref.assign(out, out + 3);
        continue;
      }
      EXPECT_EQ(0, std::memcmp(ref.data(), out, sizeof out))
          << nt << " threads, blocks of " << block;
    }
  }
  threads::SetCount(1);
  // The order matters for these terms: a plain sum in pattern order differs.
  double plain = 0;
  for (double x : v) plain += x;
  EXPECT_NE(plain, ref[0]);
}
