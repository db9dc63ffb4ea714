// The program's front door: command line, control file, files of the run,
// the data-set loop and its messages, run on the built program.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Four sequences of 20 sites, one of them ambiguous (N), sequential layout
// (made up for these tests): 9 site patterns, 8 without the N column.
std::string DataSet(const char* extraHeader = "", const char* geneLine = "") {
  return std::string("4 20 ") + extraHeader + "\n" + geneLine +
         "seqA  TCAGTCAGTCAGTCAGTCAG\n"
         "seqB  TCAGTCAGTCAGTCAGTCAA\n"
         "seqC  TCAGTTAGTCAGTCGGTCAA\n"
         "seqD  TCTGTTAGTCAGACGGTCAN\n";
}

const std::string FILES = "seqfile = data.phy\ntreefile = data.trees\noutfile = results.txt\n";

struct Case {
  const char* name;
  std::string ctl;                       // written to the control file
  std::vector<std::string> args;         // command line ({} reads tavorn.ctl)
  std::string ctlname;                   // name of the control file
  std::string data;                      // sequence file data.phy ("" none)
  int status;                            // -1: not checked
  std::vector<std::string> out;          // expected pieces of standard output
  std::vector<std::string> absent = {};  // pieces that must not appear
};

std::vector<Case> Cases() {
  return {
      {"no argument reads tavorn.ctl",
       "foo = 1\n",
       {},
       "tavorn.ctl",
       "",
       255,
       {"TAVORN in ", "\nError: option foo in tavorn.ctl not recognised: the closest key is "}},
      {"one argument names the file",
       "foo = 1\n",
       {"my.ctl"},
       "my.ctl",
       "",
       255,
       {"\nError: option foo in my.ctl not recognised: the closest key is "}},
      {"unknown option glued to its value",
       "kappa5=5\n",
       {"a.ctl"},
       "a.ctl",
       "",
       255,
       {"\nError: option kappa5 in a.ctl not recognised: the closest key is kappa (tavorn --help "
        "lists the options).\n"}},
      {"missing =", "noisy 3\n", {}, "tavorn.ctl", "", 255, {"\nError: option file..\n"}},
      {"missing control file",
       "",
       {"none.ctl"},
       "other.ctl",
       "",
       255,
       {"\nerror when opening file none.ctl: No such file or directory\n",
        "tell me the full path-name of the file? ", "Can't find the file.  I give up.\n",
        "\nError: cannot open none.ctl: No such file or directory; check the name and the "
        "folder.\n"}},
      {"clock 4 refused",
       "clock = 4\n",
       {},
       "tavorn.ctl",
       "",
       255,
       {"\nError: clock = 4 is not available: use 0, 1, 2, 3, 5 or 6.\n"}},
      {"model 11 refused",
       "model = 11\n",
       {},
       "tavorn.ctl",
       "",
       255,
       {"\nError: model = 11 is not available: use 0 to 10.\n"}},
      {"long file name refused",
       "seqfile = " + std::string(300, 'x') + "\n",
       {},
       "tavorn.ctl",
       "",
       255,
       {"\nError: the name given for seqfile is longer than 255 characters.\n"}},
      {"long control file name refused",
       "",
       {std::string(300, 'c')},
       "x.ctl",
       "",
       255,
       {"\nError: file name longer than 255 characters: "}},
      {"sequence file not found",
       FILES,
       {},
       "tavorn.ctl",
       "",
       255,
       {"\nError: sequence file data.phy not found (seqfile in tavorn.ctl): check the name and the "
        "folder.\n"}},
      {"runmode 1: summary and distances only",
       FILES + "runmode = 1\nmodel = 1\n",
       {},
       "tavorn.ctl",
       DataSet(),
       0,
       {"\n     1152 bytes for conP0\n      864 bytes for conP1\n",
        "        0 bytes for fhK\n  8000000 bytes for space\n", "\n       72 bytes for distance ",
        "\nTime used: "},
       {"Data set"}},
      {"cleandata 1: no tip store",
       FILES + "runmode = 1\nmodel = 1\ncleandata = 1\nalpha = 0.5\nncatG = 5\n",
       {},
       "tavorn.ctl",
       DataSet(),
       0,
       {"\n        0 bytes for conP0\n      768 bytes for conP1\n      320 bytes for fhK\n"}},
      {"Mgene with one gene",
       FILES + "runmode = 1\nMgene = 2\nmodel = 4\n",
       {},
       "tavorn.ctl",
       DataSet(),
       255,
       {"\nError: option Mgene for 1 gene?.\n"}},
      {"separate genes and several data sets",
       FILES + "runmode = 1\nMgene = 1\nndata = 2\nmodel = 4\n",
       {},
       "tavorn.ctl",
       DataSet("G", "G 2 10 10\n") + DataSet("G", "G 2 10 10\n"),
       255,
       {"\nData set    1\n", "\nError: multiple data sets & multiple genes?.\n"}},
      {"data set without sites",
       FILES + "runmode = 1\n",
       {},
       "tavorn.ctl",
       "4 0\n\na\nb\nc\nd\n",
       255,
       {"\nError: the sequence file data.phy has no sites: nothing to fit.\n"},
       {"bytes for conP0"}},
      {"separate genes",
       FILES + "runmode = 1\nMgene = 1\nmodel = 4\n",
       {},
       "tavorn.ctl",
       DataSet("G", "G 2 10 10\n"),
       -1,
       {"\n\nGene  1  ls:  10  npatt:   6\n"}},
      // The first data set has no ambiguity; the second keeps its N column
      // (conP0 is allocated for it: 4 JC69 patterns x 4 sequences x 4 states x 8
      // bytes) because cleandata stays the file's 0.
      {"clean data set does not clean the next one",
       FILES + "runmode = 1\nndata = 2\n",
       {},
       "tavorn.ctl",
       std::string("4 4\nseqA  TCAG\nseqB  TCAG\nseqC  TCAA\nseqD  TCTA\n") + DataSet(),
       0,
       {"\n        0 bytes for conP0\n", "\n      512 bytes for conP0\n"}},
      {"three data sets from one file",
       FILES + "runmode = 1\nndata = 3\n",
       {},
       "tavorn.ctl",
       DataSet() + DataSet() + DataSet(),
       0,
       {"\nData set    1\n", "\nData set    2\n", "\nData set    3\n"}},
  };
}

TEST(ProgramRun, TableOfCases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.ctl.empty()) dir.Write(c.ctlname, c.ctl);
    if (!c.data.empty()) dir.Write("data.phy", c.data);
    ProgramRun r = RunTavorn(dir, c.args);
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
    for (const auto& piece : c.out)
      EXPECT_TRUE(Has(r.out, piece)) << "missing: " << piece << "\noutput:\n" << r.out;
    for (const auto& piece : c.absent) EXPECT_FALSE(Has(r.out, piece)) << "present: " << piece;
    EXPECT_FALSE(Has(r.err, "runtime error")) << r.err;
  }
}

// TAVORN_SEED repeats a run: its value is the seed used.
TEST(ProgramRun, GivenSeedIsUsed) {
  TempDir dir;
  dir.Write("tavorn.ctl", FILES + "runmode = 1\n");
  dir.Write("data.phy", DataSet());
  RunTavorn(dir);
  EXPECT_EQ(dir.Read("results.txt").rfind(std::string("\nseed used = ") + TEST_SEED + "\n", 0), 0u);
}

// A run that fails once its result files are open keeps its main output
// file up to the failure, with a line saying so at its end; the other result
// files of the run are dropped (see outputs_e2e_test.cpp).
TEST(ProgramRun, MainOutputOfAFailedRunIsKeptMarkedIncomplete) {
  TempDir dir;
  dir.Write("tavorn.ctl", FILES + "runmode = 1\n");
  dir.Write("data.phy", "4 20\nseqA  TCAG\n");
  int64_t t0 = time(nullptr);
  ProgramRun r = RunTavorn(dir, {}, TAVORN_BIN, true);
  int64_t t1 = time(nullptr);
  EXPECT_EQ(r.status, 255);
  // The seed is 4t + 1 for the start time t, printed as a signed 32-bit number.
  std::string out = dir.Read("results.txt");
  ASSERT_EQ(out.rfind("\nseed used = ", 0), 0u) << out;
  long long seed = std::stoll(out.substr(13));
  bool match = false;
  for (int64_t t = t0; t <= t1; t++) {
    match = match || seed == static_cast<int32_t>(static_cast<uint32_t>(4 * t + 1));
  }
  EXPECT_TRUE(match) << seed;
  EXPECT_TRUE(
      Has(out,
          "\n\nThis run did not complete (the sequence file data.phy ends inside seq 1, at site 5 "
          "of the 20 the header gives: check the number of sites in the header or the sequence): "
          "the results above are incomplete.\n"))
      << out;
  for (const char* f : {"rst", "rst1", "2base.t"}) EXPECT_FALSE(dir.Exists(f)) << f;
}

TEST(ProgramRun, BundledExampleRuns) {
  TempDir dir;
  CopyExample(dir);
  ProgramRun r = RunTavorn(dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(dir.Read("results.txt"), "\nTAVORN (in ")) << dir.Read("results.txt");
  EXPECT_TRUE(Has(dir.Read("results.txt"), "primates.phy  HKY85 dGamma (ncatG=4)"));
  EXPECT_FALSE(dir.Read("2base.t").empty());
}

// The pairwise distances are kept in memory only for the least-squares start
// of small trees (12 bytes a pair); above 200 tips they are printed without
// being kept, and print the same, size line included.
TEST(ProgramRun, DistancesOfManyTipsArePrintedWithoutBeingKept) {
  // n sequences of 30 sites from a fixed generator, and a caterpillar tree
  // with fixed lengths (evaluation only).
  auto files = [](int n) {
    std::string phy = std::to_string(n) + " 30\n", tree;
    unsigned x = 12345;
    for (int i = 0; i < n; i++) {
      phy.append("s").append(std::to_string(i)).append("   ");
      for (int j = 0; j < 30; j++) {
        x = x * 1103515245u + 12345u;
        phy += "TCAG"[(x >> 16) % 4];
      }
      phy += "\n";
      if (i == 0) {
        tree = "s0:0.1";
      } else {
        tree.insert(tree.begin(), '(');
        tree.append(",s").append(std::to_string(i)).append(":0.1):0.1");
      }
    }
    return std::make_pair(phy, std::to_string(n) + " 1\n" + tree + ";\n");
  };
  const struct {
    int tips;
    const char* bytes;
  } cases[] = {{200, "\n   238800 bytes for distance "}, {201, "\n   241200 bytes for distance "}};
  std::vector<std::string> rows[2];
  for (int c = 0; c < 2; c++) {
    TempDir dir;
    const auto [phy, trees] = files(cases[c].tips);
    dir.Write("data.phy", phy);
    dir.Write("data.trees", trees);
    dir.Write("tavorn.ctl", FILES + "model = 0\nfix_blength = 2\nnoisy = 1\n");
    ProgramRun r = RunTavorn(dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, cases[c].bytes)) << r.out.substr(0, 2000);
    std::istringstream in(dir.Read("2base.t"));
    for (std::string line; std::getline(in, line);) rows[c].push_back(line);
    ASSERT_EQ(rows[c].size(), static_cast<size_t>(cases[c].tips) + 1);
    EXPECT_TRUE(Has(dir.Read("results.txt"), "\nDistances:"));
  }
  // The same distances for the 200 sequences both runs share.
  for (size_t i = 1; i < rows[0].size(); i++) EXPECT_EQ(rows[0][i], rows[1][i]) << i;
}

}  // namespace
