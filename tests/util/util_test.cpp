#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/alphabet.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timer.h"

TEST(Random, SeedOneGivesHandComputedState) {
  SeedRandom(1);
  EXPECT_EQ(rng.w, 127773u);
  EXPECT_EQ(rng.z, 307u);
  // (69069 * 127773 + 1) mod 2^32 = 8825087384 + 1 mod 2^32 = 235218746 (python3:
  // (69069*127773+1)%2**32)
  EXPECT_DOUBLE_EQ(RandomUniform(), 235218746.0 / 4294967296.0);
  // next: (69069 * 235217546 + 1) mod 2^32, computed by hand with 64-bit arithmetic
  uint64_t next = (69069ull * 235218746ull + 1ull) % 4294967296ull;
  EXPECT_DOUBLE_EQ(RandomUniform(), static_cast<double>(next) / 4294967296.0);
}

// The first data set takes the run's seed; the seeds of the others are
// those of the MurmurHash3 finaliser of their number (values from the
// reference formula, h ^= h >> 16; h *= 0x85ebca6b; h ^= h >> 13;
// h *= 0xc2b2ae35; h ^= h >> 16, in Python:
//   /usr/bin/python3 -c "m=2**32-1
//   def f(h): h^=h>>16; h=h*0x85ebca6b&m; h^=h>>13; h=h*0xc2b2ae35&m; return h^(h>>16)
//   print([hex(f(k)) for k in (1,2,56)])"
// and no two of the first 100000 data sets share a seed.
TEST(Random, DataSetSeedsDependOnlyOnSeedAndNumber) {
  EXPECT_EQ(DataSetSeed(20261221u, 0), 20261221u);
  EXPECT_EQ(DataSetSeed(0u, 1), 0x514e28b7u);
  EXPECT_EQ(DataSetSeed(0u, 2), 0x30f4c306u);
  EXPECT_EQ(DataSetSeed(5u, 56), 5u ^ 0x136b1fb9u);
  std::vector<uint32_t> seeds;
  for (int k = 0; k < 100000; k++) seeds.push_back(DataSetSeed(7u, k));
  std::sort(seeds.begin(), seeds.end());
  EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end());
}

TEST(Timer, ElapsedTimeFormats) {
  char buf[32];
  EXPECT_STREQ(FormatSeconds(buf, 59), " 0:59");
  EXPECT_STREQ(FormatSeconds(buf, 3725), "1:02:05");
  EXPECT_STREQ(FormatSeconds(buf, 600), "10:00");
}

TEST(Alphabet, NucListallExpansions) {
  struct Case {
    char c;
    int n;
    int first;
    int second;
  } cases[] = {{'Y', 2, 0, 1}, {'U', 1, 0, -1}, {'?', 4, 0, 1},
               {'-', 4, 0, 1}, {'R', 2, 2, 3},  {'G', 1, 3, -1}};
  for (const auto& c : cases) {
    int n, list[4];
    ASSERT_EQ(NucListall(c.c, &n, list), 0) << c.c;
    EXPECT_EQ(n, c.n) << c.c;
    EXPECT_EQ(list[0], c.first) << c.c;
    if (c.second >= 0) {
      EXPECT_EQ(list[1], c.second) << c.c;
    }
  }
  int n, list[4];
  EXPECT_EQ(NucListall('Z', &n, list), -1);
}

TEST(Alphabet, CharToIndex) {
  EXPECT_EQ(CharToIndex('T', 0), 0);
  EXPECT_EQ(CharToIndex('U', 0), 0);
  EXPECT_EQ(CharToIndex('G', 0), 3);
  EXPECT_EQ(CharToIndex('a', 0), -1);
  EXPECT_EQ(CharToIndex('V', 2), 19);
}

TEST(Alphabet, CodonTranslation) {
  struct Case {
    const char* codon;
    int icode;
    int ret;
    const char* name;
  } cases[] = {{"TTR", 0, 0, "Leu"},  {"TAR", 0, -1, "***"}, {"YTA", 0, 0, "Leu"},
               {"ATH", 1, 1, "***"},  {"TGA", 1, 0, "Trp"},  // vertebrate mitochondrial: TGA is Trp
               {"AGA", 1, -1, "***"},                        // ... and AGA a stop
               {"CTG", 2, 0, "Thr"},                         // yeast mitochondrial: CTN is Thr
               {"TAA", 5, 0, "Gln"},                         // ciliate nuclear: TAA is Gln
               {"TTT", 11, 0, "Arg"}, {"GGG", 11, 0, "Thr"}};
  for (const auto& c : cases) {
    char name[4] = {};
    int state;
    EXPECT_EQ(CodonToAminoAcid(c.codon, name, c.icode, &state), c.ret) << c.codon;
    EXPECT_STREQ(name, c.name) << c.codon << " code " << c.icode;
  }
}

TEST(Alphabet, GeneticCodesHaveTheirStops) {
  int stops[12] = {};
  for (int c = 0; c < 12; c++)
    for (int k = 0; k < 64; k++) stops[c] += GeneticCode[c][k] == -1;
  int expected[12] = {3, 4, 2, 2, 2, 1, 2, 2, 3, 2, 2, 0};
  for (int c = 0; c < 12; c++) EXPECT_EQ(stops[c], expected[c]) << "code " << c;
}

TEST(Alphabet, Getcodon) {
  char b[4];
  EXPECT_STREQ(getcodon(b, 0), "TTT");
  EXPECT_STREQ(getcodon(b, 63), "GGG");
  EXPECT_STREQ(getcodon(b, 10), "TAA");
  EXPECT_STREQ(getcodon(b, 14), "TGA");
  EXPECT_THROW(getcodon(b, 64), RunEnd);
}

TEST(Text, SplitFields) {
  std::vector<int> pos;
  EXPECT_EQ(SplitFields("  1.5 2\t3  x\nignored", pos), 4);
  EXPECT_EQ(pos, (std::vector<int>{2, 6, 8, 11}));
  EXPECT_EQ(SplitFields("", pos), 0);
  std::string many;
  for (int i = 0; i < 10005; i++) many += "a ";
  EXPECT_EQ(SplitFields(many.c_str(), pos), 10000);
}

TEST(Text, BlankLinesAndCase) {
  EXPECT_EQ(IsBlankLine("  ** --\n"), 1);
  EXPECT_EQ(IsBlankLine(""), 1);
  EXPECT_EQ(IsBlankLine(" a"), 0);
  char s[] = "AcGt";
  ChangeCase(s, 1);
  EXPECT_STREQ(s, "ACGT");
  ChangeCase(s, 0);
  EXPECT_STREQ(s, "acgt");
}
