// runmode 1 on the real alignments: every file is read, summarised and given
// its distance matrix; the figures a user reads are checked against counts
// made outside the program.
#include <gtest/gtest.h>

#include <string>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct RealFile {
  const char* path;  // under the source tree
  int cleandata;
  int model;
  const char* sizes;  // "ns ls" line of the echo, as in the file's header
  int lines2base;     // lines of "2base.t": ns + 1 (head and one row per sequence)
};

class RunmodeOne : public ::testing::TestWithParam<RealFile> {};

TEST_P(RunmodeOne, ReadsSummarisesAndWritesDistances) {
  const RealFile& f = GetParam();
  TempDir dir;
  const std::string path = f.path, file = path.substr(path.rfind('/') + 1);
  dir.CopyFromSource(path, file);
  dir.Write("tavorn.ctl", "seqfile = " + file +
                              "\ntreefile = none.trees\noutfile = results.txt\nrunmode = 1\n"
                              "cleandata = " +
                              std::to_string(f.cleandata) + "\nmodel = " + std::to_string(f.model) +
                              "\n");
  ProgramRun r = RunTavorn(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string out = dir.Read("results.txt");
  EXPECT_TRUE(Has(out, f.sizes)) << out.substr(0, 400);
  EXPECT_TRUE(Has(out, "Average")) << "frequency table missing";
  std::string d = dir.Read("2base.t");
  int lines = 0;
  for (char c : d) lines += c == '\n';
  EXPECT_GE(lines, f.lines2base) << d;
}

// Sizes as in each file's own header (primates.nex: ntax=12 nchar=898).
INSTANTIATE_TEST_SUITE_P(
    SharedData, RunmodeOne,
    ::testing::Values(RealFile{"examples/primates.phy", 0, 4, "     12    898", 13},
                      RealFile{"tests/data/fixtures/primates.nex", 0, 1, "     12    898", 13},
                      RealFile{"tests/data/fixtures/woodmouse.phy", 0, 6, "     15    965", 16},
                      RealFile{"tests/data/fixtures/woodmouse.phy", 1, 2, "     15    965", 16},
                      RealFile{"tests/data/fixtures/h3n2_dated.phy", 0, 3, "     19   1407", 20}),
    [](const ::testing::TestParamInfo<RealFile>& p) {
      std::string n = p.param.path;
      n = n.substr(n.rfind('/') + 1);
      for (char& c : n) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n + "_clean" + std::to_string(p.param.cleandata) + "_model" +
             std::to_string(p.param.model);
    });

// The same alignment with Windows line ends gives the same results.
TEST(RunmodeOneCRLF, SameResultsAsLF) {
  TempDir lf, crlf;
  lf.CopyFromSource("tests/data/fixtures/woodmouse.phy", "w.phy");
  std::string text = lf.Read("w.phy"), dos;
  for (char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  crlf.Write("w.phy", dos);
  std::string ctl =
      "seqfile = w.phy\r\ntreefile = none.trees\r\noutfile = results.txt\r\nrunmode = 1\r\nmodel = "
      "4\r\n";
  lf.Write("tavorn.ctl", ctl);
  crlf.Write("tavorn.ctl", ctl);
  ProgramRun a = RunTavorn(lf), b = RunTavorn(crlf);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  auto afterSeed = [](const std::string& s) { return s.substr(s.find('\n', 2)); };
  EXPECT_EQ(afterSeed(lf.Read("results.txt")), afterSeed(crlf.Read("results.txt")));
  EXPECT_EQ(lf.Read("2base.t"), crlf.Read("2base.t"));
}

}  // namespace
