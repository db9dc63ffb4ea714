// One data set's output kept in memory: what a capture takes in (the screen,
// the run's files, files opened and rewritten while it runs), the packing
// that carries it between processes, and the writing into the run's files.
#include "driver/datasets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "likelihood/summary.h"
#include "util/files.h"

namespace {

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Capture : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/tavorn-datasets-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::filesystem::path old;
};

// Everything written between Start and Stop lands in the output and nowhere
// else; a "w+" file rewritten at its start and read back, as the tree tests
// do with lnf, keeps its final text; a file still open is marked so.
TEST_F(Capture, CaptureTakesScreenRunFilesAndOpenedFiles) {
  FILE* fout = OpenFile("out.txt", "w");
  FILE* fpair = OpenFile("2base.t", "w");
  com.frst = OpenFile("rst", "w");
  com.frst1 = com.frub = com.frst2 = nullptr;
  summary.sets.assign(1, SummaryDataSet());  // a data set written before

  DataSetCapture cap;
  cap.Start(3, fout, fpair);
  printf("on the screen\n");
  fprintf(fout, "main %d\n", 4);
  fputs("pairs", fpair);
  fputs("supplement", com.frst);
  FILE* lnf = OpenFile("lnf", "w+");
  fputs("     0 tail\n", lnf);
  FlushFile(lnf);
  rewind(lnf);
  fputs("     7", lnf);
  fseek(lnf, 0, SEEK_END);
  fputs("more\n", lnf);
  rewind(lnf);
  char back[64] = {};
  ASSERT_TRUE(fgets(back, sizeof back, lnf));
  EXPECT_STREQ(back, "     7 tail\n");
  CloseFile(lnf);
  FILE* rates = OpenFile("rates", "w");
  fputs("half", rates);
  SummaryDataSet d;
  d.dataset = 4;
  summary.sets.push_back(d);
  DataSetOutput out = cap.Stop(fout, fpair);

  EXPECT_EQ(out.idata, 3);
  EXPECT_EQ(out.screen, "on the screen\n");
  EXPECT_EQ(out.fout, "main 4\n");
  EXPECT_EQ(out.fpair, "pairs");
  EXPECT_EQ(out.frst, "supplement");
  ASSERT_EQ(out.opened.size(), 2u);
  EXPECT_EQ(out.opened[0].name, "lnf");
  EXPECT_EQ(out.opened[0].text, "     7 tail\nmore\n");
  EXPECT_TRUE(out.opened[0].closed);
  EXPECT_EQ(out.opened[1].text, "half");
  EXPECT_FALSE(out.opened[1].closed);
  ASSERT_EQ(out.sets.size(), 1u);
  EXPECT_EQ(out.sets[0].dataset, 4);
  // The run's own records are back, and nothing reached the folder.
  EXPECT_EQ(summary.sets.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists("lnf"));
  EXPECT_FALSE(std::filesystem::exists("rates"));

  // Written back: the run's files get their parts, the opened files are
  // written whole (the one left open stays open, as in the failed run).
  out.opened.pop_back();
  WriteDataSetOutput(out, fout, fpair);
  EXPECT_EQ(summary.sets.size(), 2u);
  CloseFile(fout);
  CloseFile(fpair);
  CloseFile(com.frst);
  EXPECT_EQ(ReadWhole("out.txt"), "main 4\n");
  EXPECT_EQ(ReadWhole("2base.t"), "pairs");
  EXPECT_EQ(ReadWhole("rst"), "supplement");
  EXPECT_EQ(ReadWhole("lnf"), "     7 tail\nmore\n");
  summary.sets.clear();
}

// Every field survives the packing; bytes cut short or with a count beyond
// their end are refused.
TEST(DataSetOutputPacking, RoundTripAndDamagedBytes) {
  DataSetOutput a;
  a.idata = 56;
  a.ended = true;
  a.status = 255;
  a.why = "foreign letter";
  a.screen = std::string("screen\0with a zero", 18);
  a.fout = "main";
  a.frst = "rst";
  a.frst1 = "rst1";
  a.frub = "rub";
  a.fpair = "2base";
  a.frst2 = "rst2";
  a.opened = {{"lnf", "w+", "lines", true}, {"rates", "w", "", false}};
  SummaryDataSet d;
  d.dataset = 57;
  d.gene = 2;
  d.ns = 12;
  d.ls = 898;
  d.npatt = 265;
  SummaryTree t;
  t.tree = 1;
  t.model = "HKY85";
  t.ncatG = 4;
  t.lnL = -5877.123456789012;
  t.np = 23;
  t.npFreq = 26;
  t.sites = 898;
  t.estimates = {{"kappa", 2.5, 0.1, "", "rate1"}, {"alpha", 0.005, -1, "*", ""}};
  t.newick = "(a,b,c);";
  t.more["branches"] = {{"4..1", {"a"}}};
  d.trees = {t};
  SummaryTreeTest r;
  r.tree = 1;
  r.best = true;
  r.pKH = -1;
  r.pRELL = 0.75;
  d.tests = {r};
  d.more["search"] = {{"lnL", -5877.5}};
  a.sets = {d};

  std::string bytes = Pack(a);
  DataSetOutput b;
  ASSERT_TRUE(Unpack(bytes, b));
  EXPECT_EQ(Pack(b), bytes);
  EXPECT_EQ(b.screen, a.screen);
  EXPECT_EQ(b.opened[0].mode, "w+");
  EXPECT_EQ(b.sets[0].trees[0].lnL, t.lnL);
  EXPECT_EQ(b.sets[0].trees[0].estimates[1].name, "alpha");
  EXPECT_EQ(b.sets[0].trees[0].estimates[1].mark, "*");
  EXPECT_EQ(b.sets[0].trees[0].estimates[0].formerName, "rate1");
  EXPECT_EQ(b.sets[0].trees[0].more, t.more);
  EXPECT_EQ(b.sets[0].more, d.more);
  EXPECT_TRUE(b.sets[0].tests[0].best);

  for (size_t cut : {size_t(0), size_t(7), bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(Unpack(bytes.substr(0, cut), b)) << cut;
  }
  std::string huge = bytes;
  huge[24 + 7] = 0x7f;  // the high byte of the length of why: far beyond the end
  EXPECT_FALSE(Unpack(huge, b));
}

}  // namespace
