// The joint reconstruction against a brute-force enumeration of every
// assignment of states to the interior nodes, under F81 whose transition
// probabilities have the closed form
//   P_ij(t) = exp(-b t) [i = j] + (1 - exp(-b t)) pi_j,  b = 1 / (1 - sum pi^2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../likelihood/lik_fixture.h"
#include "ancestral/ancestral.h"
#include "tempfile_text.h"

namespace {

const double PiP[4] = {0.24, 0.32, 0.33, 0.11};
const char* Bases = "TCAG";

double PF81(int i, int j, double t) {
  const double b =
      1 / (1 - (PiP[0] * PiP[0] + PiP[1] * PiP[1] + PiP[2] * PiP[2] + PiP[3] * PiP[3]));
  const double e = std::exp(-b * t);
  return (i == j ? e : 0) + (1 - e) * PiP[j];
}

// The states a tip character stands for.
std::vector<int> TipStates(char c) {
  switch (c) {
    case 'T':
      return {0};
    case 'C':
      return {1};
    case 'A':
      return {2};
    case 'G':
      return {3};
    case 'Y':
      return {0, 1};
    case 'R':
      return {2, 3};
    default:
      return {0, 1, 2, 3};
  }
}

struct Reconstruction {
  std::string states;  // interior nodes in node order
  double p;
};

// Every assignment of pattern h with its posterior probability, best first.
std::vector<Reconstruction> Enumerate(int h) {
  const int nint = tree.nnode - com.ns;
  int n = 1;
  for (int i = 0; i < nint; i++) n *= 4;
  std::vector<Reconstruction> all;
  double total = 0;
  std::vector<int> s(tree.nnode);
  for (int a = 0; a < n; a++) {
    for (int i = 0, r = a; i < nint; i++, r /= 4) s[com.ns + i] = r % 4;
    double p = PiP[s[tree.root]];
    for (int v = 0; v < tree.nnode; v++) {
      if (v == tree.root) continue;
      const int f = s[nodes[v].father];
      const double t = nodes[v].branch;
      if (v >= com.ns) {
        p *= PF81(f, s[v], t);
      } else {
        const unsigned char c = com.seqdata[v][h];
        double y = 0;
        for (int j : TipStates(com.cleandata ? Bases[c] : static_cast<char>(c))) y += PF81(f, j, t);
        p *= y;
      }
    }
    std::string str;
    for (int i = 0; i < nint; i++) str += Bases[s[com.ns + i]];
    all.push_back({str, p});
    total += p;
  }
  for (auto& r : all) r.p /= total;
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.p > y.p; });
  return all;
}

// The listing prints probabilities with 3 decimals; the site likelihoods
// are handed over divided by SHOW, so that the listing shows SHOW times each
// probability (to 1e-9 of the probability).
constexpr double SHOW = 1e6;

std::string RunJoint(std::vector<double>& x) {
  anc.fhsiteAnc.assign(com.npatt, 0.0);
  anc.ScaleC.clear();
  double L = 0;
  RootSiteLikelihoods(x.data(), &L, anc.fhsiteAnc.data(), nullptr);
  for (double& f : anc.fhsiteAnc) f = std::log(f) - std::log(SHOW);
  return WrittenText([&](FILE* f) { JointReconstruction(f, x.data()); });
}

struct Case {
  const char* name;
  const char* tree;
  std::vector<std::string> seqs;
  int cleandata;
};

class JointReconstructionTest : public ::testing::TestWithParam<Case> {};

TEST_P(JointReconstructionTest, ListsTheBestAssignmentsOfTheEnumeration) {
  const Case& c = GetParam();
  std::vector<std::string> names;
  for (size_t j = 0; j < c.seqs.size(); j++)
    names.push_back(std::string(1, static_cast<char>('a' + j)));
  likfix::LoadSequences(names, c.seqs, c.cleandata);
  likfix::LoadTree(c.tree);
  likfix::Model m;
  m.model = F81;
  std::copy(PiP, PiP + 4, m.pi);
  std::vector<double> x = likfix::SetUp(m);
  lnLFunction(x.data(), com.np);
  const std::string text = RunJoint(x);

  // Pattern lines: "%4d  %6.0f  data: recon (p) ... (total %6.3f)".
  std::istringstream in(text.substr(text.find("Pattern Freq   Data:")));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  for (int h = 0; h < com.npatt; h++) {
    ASSERT_TRUE(std::getline(in, line));
    const std::vector<Reconstruction> all = Enumerate(h);
    std::istringstream ls(line.substr(line.find(": ") + 2));
    std::vector<Reconstruction> listed;
    std::string s, p;
    double sum = 0;
    while (ls >> s >> p && s != "(total") {
      listed.push_back({s, std::stod(p.substr(1)) / SHOW});
      sum += listed.back().p;
    }
    SCOPED_TRACE(line);
    ASSERT_GE(listed.size(), std::min<size_t>(6, all.size()));
    // Every listed assignment has its enumerated probability.
    for (const auto& r : listed) {
      auto it =
          std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.states == r.states; });
      ASSERT_NE(it, all.end());
      EXPECT_NEAR(r.p, it->p, 1e-9) << r.states;
    }
    // The four best are the four best of the enumeration, in order.
    for (size_t i = 0; i < 4 && i < all.size(); i++) EXPECT_NEAR(listed[i].p, all[i].p, 1e-9);
    EXPECT_EQ(listed[0].states, all[0].states);
    EXPECT_NEAR(std::stod(p.substr(0, p.size() - 1)) / SHOW, sum, 1e-9 * listed.size());
  }
  // The best assignment is the one in the list of sequences.
  for (int v = com.ns; v < tree.nnode; v++) {
    const std::string key = "node #" + std::to_string(v + 1);
    const size_t at = text.rfind(key);
    ASSERT_NE(at, std::string::npos);
    std::string row = text.substr(at + 18, text.find('\n', at) - at - 18);
    row.erase(std::remove(row.begin(), row.end(), ' '), row.end());
    for (int i = 0; i < com.ls; i++)
      EXPECT_EQ(row[i], Enumerate(com.pose[i])[0].states[v - com.ns])
          << "node " << v + 1 << " site " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, JointReconstructionTest,
    ::testing::Values(Case{"fourInterior",
                           "(((a:0.1,b:0.2):0.05,c:0.3):0.15,d:0.4,(e:0.1,f:0.6):0.2);",
                           {"TTCAGGAC", "TCCAGAAT", "TCCGGAGC", "CCTGAAGC", "CCTAGTGA", "ACTAGTGA"},
                           1},
                      Case{"ambiguousTips",
                           "((a:0.1,b:0.2):0.05,c:0.3,(d:0.15,e:0.25):0.1);",
                           {"TYCAN", "TCC-G", "CCRGG", "ACTAG", "A?TGG"},
                           0},
                      Case{"rootWithFourSons",
                           "((a:0.3,b:0.1):0.2,c:0.3,d:0.2,(e:0.1,f:0.2):0.4);",
                           {"TTCAGA", "TCCAGA", "CCTGAA", "CCTGAG", "CATAGT", "AATAGC"},
                           1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderScores, TiesKeepIndexOrder) {
  const double s[6] = {3, 1, 2, 1, 0.5, 3};
  int order[6];
  char taken[6];
  OrderScores(s, 6, order, 0, taken);
  EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{4, 1, 3, 2, 0, 5}));
  OrderScores(s, 6, order, 1, taken);
  EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{0, 5, 2, 1, 3, 4}));
}

}  // namespace
