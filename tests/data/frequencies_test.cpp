// Base frequencies, homogeneity statistics, constant sites, ln Lmax and the
// model frequencies. Expected values are recomputed by an independent
// /usr/bin/python3 script (counts of each base per sequence divided by the
// length, X2 = sum (f - m)^2 / m, G = sum 2 f ln(f/m) over sequences and
// bases, m the mean over sequences; ln Lmax = -ls ln ls + sum n ln n over
// patterns) or by hand.
#include "data/frequencies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/com.h"

namespace {

// Loads patterns: rows[i] holds sequence i's byte of every pattern (bases as
// state codes when clean is set), weights the counts, genes the number of
// patterns of each gene (one pattern per site unless weights say otherwise).
void LoadPatterns(const std::vector<std::string>& rows, std::vector<double> weights, int model,
                  bool clean = false, std::vector<int> genes = {}) {
  ResetSettings();
  com.model = model;
  com.cleandata = clean;
  com.ns = static_cast<int>(rows.size());
  com.npatt = static_cast<int>(rows[0].size());
  if (weights.empty()) weights.assign(com.npatt, 1.0);
  com.fpatt = weights;
  if (genes.empty()) genes = {com.npatt};
  com.ngene = static_cast<int>(genes.size());
  double sites = 0;
  for (int g = 0, h = 0; g < com.ngene; g++) {
    com.genePatt[g] = h;
    for (int k = 0; k < genes[g]; k++) sites += weights[h++];
    com.lgene[g] = static_cast<int>(sites);
  }
  com.genePatt[com.ngene] = com.npatt;
  com.ls = static_cast<int>(sites);
  for (size_t i = 0; i < rows.size(); i++) {
    com.seqname.push_back(std::string(1, 'S').append(std::to_string(i + 1)));
    std::vector<unsigned char> z(rows[i].begin(), rows[i].end());
    if (clean)
      for (auto& c : z) c = static_cast<unsigned char>(std::string("TCAG").find(c));
    com.seqdata.push_back(z);
  }
}

// Runs CountFrequencies and returns what it wrote into the output file.
std::string Frequencies() {
  FILE* f = tmpfile();
  CountFrequencies(f);
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
  fclose(f);
  return s;
}

void ExpectPi(const double* pi, std::vector<double> want, double tol) {
  for (int j = 0; j < 4; j++) EXPECT_NEAR(pi[j], want[j], tol) << "state " << j;
}

// Three sequences of 12 sites, TTTTCCCAAGGG, TTCCCCAAAAGG, TCCAAAAAGGGG, as
// their 10 patterns (python: columns in first-occurrence order with counts).
const std::vector<std::string> Three = {"TTTTCCAAGG", "TTCCCAAAAG", "TCCAAAAGGG"};
const std::vector<double> ThreeCounts = {1, 1, 1, 1, 2, 1, 1, 1, 1, 2};

TEST(CountFrequencies, TableStatisticsAndLmaxOfOneGene) {
  for (bool clean : {false, true}) {
    LoadPatterns(Three, ThreeCounts, F81, clean);
    std::string blank30(30, ' ');
    EXPECT_EQ(Frequencies(),
              "\nFrequencies..\n" + blank30 + "      T      C      A      G" +
                  "\nS1                             0.3333 0.2500 0.1667 0.2500"
                  "\nS2                             0.1667 0.3333 0.3333 0.1667"
                  "\nS3                             0.0833 0.1667 0.4167 0.3333"
                  "\n\nHomogeneity statistic: X2 = 0.38384 G = 0.39442 "
                  "\n\nAverage                        0.194444 0.250000 0.305556 0.250000"
                  "\n\n# constant sites:      4 (33.33%)"
                  "\nln Lmax (unconstrained) = -27.046291\n");
    ExpectPi(com.pi, {7.0 / 36, 0.25, 11.0 / 36, 0.25}, 1e-12);
    ExpectPi(com.piGene[0], {7.0 / 36, 0.25, 11.0 / 36, 0.25}, 1e-12);
  }
}

TEST(CountFrequencies, TwoGenesWeightedByLength) {
  // The same sites as genes of 8 and 4 sites, one pattern per site.
  LoadPatterns({"TTTTCCCAAGGG", "TTCCCCAAAAGG", "TCCAAAAAGGGG"}, {}, HKY85, false, {8, 4});
  std::string out = Frequencies();
  for (const char* line :
       {"\n\nGene  1 (len    8)", "\n\nGene  2 (len    4)",
        "\n\nMean                           0.2917 0.3750 0.3333 0.0000",
        "\n\nMean                           0.0000 0.0000 0.2500 0.7500",
        "X2 = 0.73958 G = 0.73176 ", "X2 = 0.66667 G = 0.86305 ",
        "\n\nAverage                        0.194444 0.250000 0.305556 0.250000"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("ln Lmax"), std::string::npos);
  ExpectPi(com.piGene[1], {0, 0, 0.25, 0.75}, 1e-12);
}

TEST(CountFrequencies, AmbiguityIterationConverges) {
  // AAAN: the first round shares the N evenly, A = (3 + 1/4)/4 = 0.8125; the
  // iteration moves the N entirely to A.
  LoadPatterns({"AN"}, {3, 1}, F81);
  double prior[4] = {0.25, 0.25, 0.25, 0.25}, f[4] = {};
  int used = 0;
  CountSequenceFreqs(0, 0, prior, f, &used);
  EXPECT_EQ(used, 1);
  ExpectPi(f, {0.25, 0.25, 3.25, 0.25}, 1e-15);

  std::string out = Frequencies();
  EXPECT_NE(out.find("\nS1                             0.0000 0.0000 1.0000 0.0000"),
            std::string::npos);
  EXPECT_NE(out.find("\n(Ambiguity characters are used to calculate freqs.)\n"), std::string::npos);
  EXPECT_EQ(out.find("ln Lmax"), std::string::npos);
  ExpectPi(com.pi, {0, 0, 1, 0}, 1e-7);

  // Two-base codes share by the prior: Y with prior T 0.1, C 0.3 gives 1/4, 3/4.
  LoadPatterns({"Y"}, {1}, F81);
  double p2[4] = {0.1, 0.3, 0.4, 0.2}, f2[4] = {};
  CountSequenceFreqs(0, 0, p2, f2, &used);
  ExpectPi(f2, {0.25, 0.75, 0, 0}, 1e-15);

  // With the N column removed the frequencies are exact at once.
  LoadPatterns({"A"}, {3}, F81, true);
  out = Frequencies();
  EXPECT_NE(out.find("\nS1                             0.0000 0.0000 1.0000 0.0000"),
            std::string::npos);
  EXPECT_EQ(out.find("Ambiguity"), std::string::npos);
}

TEST(CountFrequencies, ConstantSites) {
  // A column of N counts as constant, columns of "-" or "?" do not:
  // (1 + 2) of 31 sites.
  LoadPatterns({"AN-?A", "AN-?C"}, {1, 2, 4, 8, 16}, F81);
  EXPECT_NE(Frequencies().find("\n\n# constant sites:      3 (9.68%)"), std::string::npos);
}

TEST(CountFrequencies, ModelFrequencies) {
  // Data frequencies T 0.1, C 0.2, A 0.3, G 0.4.
  const std::vector<double> counts = {1, 2, 3, 4};
  struct Case {
    int model, nhomo;
    std::vector<double> pi;
  };
  const std::vector<Case> cases = {
      {JC69, 0, {0.25, 0.25, 0.25, 0.25}},   {K80, 0, {0.25, 0.25, 0.25, 0.25}},
      {HKY85, -1, {0.25, 0.25, 0.25, 0.25}}, {T92, 0, {0.2, 0.3, 0.2, 0.3}},
      {HKY85, 0, {0.1, 0.2, 0.3, 0.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModelNames[c.model]);
    LoadPatterns({"TCAG"}, counts, c.model);
    com.nhomo = c.nhomo;
    std::string out = Frequencies();
    // The table shows the data, whatever the model uses.
    EXPECT_NE(out.find(" 0.1000 0.2000 0.3000 0.4000"), std::string::npos);
    ExpectPi(com.pi, c.pi, 1e-12);
    ExpectPi(com.piGene[0], c.pi, 1e-12);
  }
}

TEST(CountFrequencies, EmptyGeneIsTakenAsUniform) {
  // The second gene holds no pattern: each sequence warns and gets 1/4.
  LoadPatterns({"TCAG", "TCAA"}, {}, F81, false, {4, 0});
  testing::internal::CaptureStdout();
  std::string out = Frequencies();
  std::string screen = testing::internal::GetCapturedStdout();
  EXPECT_NE(screen.find("empty sequences?\n"), std::string::npos);
  EXPECT_NE(out.find("\n\nGene  2 (len    0)\n" + std::string(30, ' ') +
                     "      T      C      A      G"
                     "\nS1                             0.2500 0.2500 0.2500 0.2500"
                     "\nS2                             0.2500 0.2500 0.2500 0.2500"),
            std::string::npos);
  ExpectPi(com.pi, {0.25, 0.25, 0.375, 0.125}, 1e-12);
}

TEST(HomogeneityStatistics, IdenticalRowsGiveZero) {
  const double rows[8] = {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
  double x2g[2] = {1, 1};
  HomogeneityStatistics(rows, 2, 4, x2g);
  EXPECT_EQ(x2g[0], 0);
  EXPECT_EQ(x2g[1], 0);
}

}  // namespace
