// Site patterns: gap removal, compression gene by gene, the JC69 relabelling.
#include "data/patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "util/error.h"

namespace {

// Puts an alignment given as rows of characters into com; with coded set the
// bases become state codes (T C A G = 0 1 2 3), as the reader leaves them
// for clean data. marks: the gene of each site (all 0 when empty).
void SetAlignment(const std::vector<std::string>& rows, bool coded, std::vector<int> marks = {},
                  int ngene = 1) {
  ResetSettings();
  com.ns = static_cast<int>(rows.size());
  com.ls = static_cast<int>(rows[0].size());
  com.cleandata = coded;
  com.ngene = ngene;
  com.seqname.assign(com.ns, "s");
  com.seqdata.clear();
  for (const auto& r : rows) {
    std::vector<unsigned char> z(r.begin(), r.end());
    if (coded)
      for (auto& c : z)
        c = static_cast<unsigned char>(std::string("TCAG").find(static_cast<char>(c)));
    com.seqdata.push_back(z);
  }
  com.pose = marks.empty() ? std::vector<int>(com.ls, 0) : marks;
}

// Column k of the patterns as characters.
std::string Pattern(int k) {
  std::string s;
  for (int j = 0; j < com.ns; j++) {
    unsigned char c = com.seqdata[j][k];
    s += com.cleandata ? "TCAG"[c] : static_cast<char>(c);
  }
  return s;
}

struct Compressed {
  std::vector<std::string> patterns;
  std::vector<double> counts;
  std::vector<int> genePatt, pose;
};

// The plain method: for each gene in order, each site in order, a scan over
// the gene's patterns found so far.
Compressed NaiveCompression(const std::vector<std::string>& rows, const std::vector<int>& marks,
                            int ngene) {
  Compressed c;
  size_t ls = rows[0].size();
  c.pose.assign(ls, -1);
  for (int g = 0; g < ngene; g++) {
    c.genePatt.push_back(static_cast<int>(c.patterns.size()));
    for (size_t h = 0; h < ls; h++) {
      if (marks[h] != g) continue;
      std::string col;
      for (const auto& r : rows) col += r[h];
      size_t k = c.genePatt[g];
      while (k < c.patterns.size() && c.patterns[k] != col) k++;
      if (k == c.patterns.size()) {
        c.patterns.push_back(col);
        c.counts.push_back(0);
      }
      c.counts[k]++;
      c.pose[h] = static_cast<int>(k);
    }
  }
  c.genePatt.push_back(static_cast<int>(c.patterns.size()));
  return c;
}

}  // namespace

TEST(CountPatterns, SameNumberingAsAScanOverTheGenesPatterns) {
  struct Case {
    int ns, ls, ngene;
    const char* chars;
    bool coded;
  } cases[] = {
      {9, 3000, 4, "TCAG", true},
      // 3 sequences, characters with ambiguity codes: far more than 5^3 + 1
      // distinct columns per gene can occur, and they must all be accepted
      {3, 5000, 2, "TCAGYRMKSWHBVDN?-", false},
      {1, 50, 3, "TCAG", true},
  };
  std::mt19937 gen(7);
  for (const auto& c : cases) {
    int nchar = static_cast<int>(std::string(c.chars).size());
    std::vector<std::string> rows(c.ns, std::string(c.ls, 'T'));
    for (int h = 0; h < c.ls; h++) {
      // few variable sites, as in real data, so that patterns repeat
      bool variable = gen() % 3 == 0;
      for (int j = 0; j < c.ns; j++)
        rows[j][h] = variable ? c.chars[gen() % nchar] : c.chars[h % 4];
    }
    std::vector<int> marks(c.ls);
    for (int& m : marks) m = static_cast<int>(gen() % c.ngene);
    Compressed want = NaiveCompression(rows, marks, c.ngene);
    SetAlignment(rows, c.coded, marks, c.ngene);
    CountPatterns();
    ASSERT_EQ(com.npatt, static_cast<int>(want.patterns.size())) << c.ns;
    if (c.ns == 3) {
      EXPECT_GT(com.npatt, 2 * 126);
    }
    for (int k = 0; k < com.npatt; k++) ASSERT_EQ(Pattern(k), want.patterns[k]) << k;
    EXPECT_EQ(com.fpatt, want.counts);
    EXPECT_EQ(com.pose, want.pose);
    for (int g = 0; g <= c.ngene; g++) EXPECT_EQ(com.genePatt[g], want.genePatt[g]);
    int cumulative = 0;
    for (int g = 0; g < c.ngene; g++) {
      for (int h = 0; h < c.ls; h++) cumulative += marks[h] == g;
      EXPECT_EQ(com.lgene[g], cumulative);
    }
  }
}

TEST(CountPatterns, IdenticalColumnsInTwoGenes) {
  // sites 1, 2 in gene 1 and sites 3, 4 in gene 2; columns AA, CC, AA, CC
  SetAlignment({"ACAC", "ACAC"}, true, {0, 0, 1, 1}, 2);
  CountPatterns();
  EXPECT_EQ(com.npatt, 4);
  EXPECT_EQ(com.genePatt[1], 2);
  EXPECT_EQ(com.pose, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Pattern(2), "AA");
}

TEST(RecountPatternsJC69, MergesRelabelledColumns) {
  // columns AACC, GGTT, AACC: 2 patterns (2, 1); both become TTCC, one of 3
  SetAlignment({"AGA", "AGA", "CTC", "CTC"}, true);
  CountPatterns();
  EXPECT_EQ(com.fpatt, (std::vector<double>{2, 1}));
  RecountPatternsJC69(nullptr);
  EXPECT_EQ(com.npatt, 1);
  EXPECT_EQ(com.fpatt, (std::vector<double>{3}));
  EXPECT_EQ(Pattern(0), "TTCC");
  EXPECT_EQ(com.pose, (std::vector<int>{0, 0, 0}));
  // AACG and CCAT are both TTCA
  SetAlignment({"AC", "AC", "CA", "GT"}, true);
  CountPatterns();
  RecountPatternsJC69(nullptr);
  EXPECT_EQ(com.npatt, 1);
  EXPECT_EQ(Pattern(0), "TTCA");
}

TEST(RecountPatternsJC69, CharactersWithMissingData) {
  struct Case {
    const char* column;
    const char* canonical;
  } cases[] = {
      {"ANC?", "T-C-"},  // missing entries as "-", bases relabelled
      {"-AAG", "-TTC"},  // first sequence missing: the first letter is T
      {"GYAN", "GYAN"},  // a two-base code stops the relabelling
      {"NAYC", "-AYC"},  // ... and leaves the entries before it rewritten
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    for (int j = 0; c.column[j]; j++) rows.push_back(std::string(1, c.column[j]));
    SetAlignment(rows, false);
    CountPatterns();
    RecountPatternsJC69(nullptr);
    EXPECT_EQ(Pattern(0), c.canonical) << c.column;
  }
}

TEST(RecountPatternsJC69, KeepsGenesApart) {
  // gene 1: AC, CA (one pattern after relabelling); gene 2: AC (its own)
  SetAlignment({"ACA", "CAC"}, true, {0, 0, 1}, 2);
  CountPatterns();
  ASSERT_EQ(com.npatt, 3);
  RecountPatternsJC69(nullptr);
  EXPECT_EQ(com.npatt, 2);
  EXPECT_EQ(com.genePatt[1], 1);
  EXPECT_EQ(com.genePatt[2], 2);
  EXPECT_EQ(com.fpatt, (std::vector<double>{2, 1}));
  EXPECT_EQ(com.pose, (std::vector<int>{0, 0, 1}));
}

TEST(RemoveIndel, KeepsOrderAndGeneMarks) {
  // 1000 sites; a gap in one sequence at every 100th site (10 sites)
  std::vector<std::string> rows(3, std::string(1000, 'A'));
  std::vector<int> marks(1000);
  for (int h = 0; h < 1000; h++) {
    rows[1][h] = "TCAG"[h % 4];
    marks[h] = h % 3;
    if (h % 100 == 7) rows[h % 3][h] = '-';
  }
  SetAlignment(rows, false, marks, 3);
  RemoveIndel();
  ASSERT_EQ(com.ls, 990);
  // kept site i is original site i + (number of removed sites before it)
  for (int i = 0; i < 990; i++) {
    int h = i + (i + 92) / 99;
    EXPECT_EQ(com.pose[i], h % 3) << i;
    EXPECT_EQ(com.seqdata[1][i], "TCAG"[h % 4]) << i;
  }
}

TEST(RemoveIndel, ListsRemovedSitesOnlyBelowAThousand) {
  for (int nremoved : {3, 1200}) {
    std::vector<std::string> rows = {std::string(2000, 'A'), std::string(2000, 'C')};
    for (int h = 0; h < nremoved; h++) rows[0][h] = 'N';
    SetAlignment(rows, false);
    noisy = 3;
    testing::internal::CaptureStdout();
    RemoveIndel();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find(std::string("\n").append(std::to_string(nremoved)).append(" sites are removed. ")),
        std::string::npos);
    EXPECT_NE(out.find(std::string("\n") + (nremoved == 3 ? "     3" : "  1200") +
                       " ambiguity characters in seq. 1"),
              std::string::npos);
    EXPECT_EQ(out.find("  1  2  3") != std::string::npos, nremoved == 3) << out.substr(0, 200);
    EXPECT_EQ(com.ls, 2000 - nremoved);
  }
}

TEST(PrintPatternData, Layout) {
  // two genes: gene 1 sites AA CC AA -> 2 patterns (2, 1); gene 2 site GT -> 1
  SetAlignment({"ACAG", "ACAT"}, true, {0, 0, 0, 1}, 2);
  com.seqname = {"one", "two"};
  CountPatterns();
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  PrintPatternData(f);
  fclose(f);
  std::string text(buf, len);
  free(buf);
  std::string pad(38, ' ');
  EXPECT_EQ(text, "\n         2          3  P G\nG 2        2      1\n\none" + pad + "  ACG\ntwo" +
                      pad + "  ACT\n\n\n    2    1    1\n\n");
}
