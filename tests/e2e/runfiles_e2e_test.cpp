// Which files a run puts in place, run on the built program in a folder that
// holds the results of an earlier run. A run that completes replaces the files
// it writes and no other; a run that fails keeps the earlier results, but for
// its main output (marked incomplete), or keeps all of its own files when it
// failed after its fits were complete (in the ancestral reconstruction). No
// hidden temporary file is left behind, and no library text reaches the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Four sequences of eight sites (made up).
const std::string DATA = "4 8\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n";
const std::string TREE = "((a,b),c,d);\n";
const std::string CTL =
    "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\nrunmode = 0\n"
    "model = 4\nalpha = 0.5\nfix_alpha = 1\nRateAncestor = 1\n";

// The result files of a fit with rates for sites and ancestral sequences.
const std::vector<std::string> RESULTS = {"results.txt", "results.txt.json", "rst", "rst1",
                                          "rub",         "2base.t",          "lnf", "rates",
                                          "in.tavorng"};
const std::string NOTE = "\n\nThis run did not complete (";

std::string Earlier(const std::string& f) { return "earlier " + f + "\n"; }

// The folder after a good run, each result file then replaced by a marker,
// so that a file of the next run is told from an earlier one.
void EarlierRun(const TempDir& dir) {
  dir.Write("tavorn.ctl", CTL);
  dir.Write("a.phy", DATA);
  dir.Write("t.trees", TREE);
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const std::string& f : RESULTS) {
    ASSERT_TRUE(dir.Exists(f)) << f;
    dir.Write(f, Earlier(f));
  }
}

// The names listed under "Files written".
std::set<std::string> Listed(const std::string& out) {
  std::set<std::string> names;
  size_t p = out.find("\nFiles written:\n");
  if (p == std::string::npos) return names;
  for (p = out.find('\n', p + 1) + 1; p < out.size() && out.compare(p, 2, "  ") == 0;) {
    size_t end = out.find('\n', p);
    std::string line = out.substr(p + 2, end - p - 2);
    names.insert(line.substr(0, line.find(' ')));
    p = end + 1;
  }
  return names;
}

// Hidden files of the folder but the lock.
std::vector<std::string> Hidden(const TempDir& dir) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = e.path().filename().string();
    if (name[0] == '.' && name != ".tavorn.lock") left.push_back(name);
  }
  return left;
}

enum Kind { Earlier_, New, Noted, Gone };

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>>
      files;            // inputs written over those of the earlier run
  std::string options;  // added to the control file
  int status;
  std::string message;
  // What each result file is after the run: the earlier one, this run's,
  // this run's marked incomplete, or removed. Files not named stay the
  // earlier ones.
  std::vector<std::pair<std::string, Kind>> after;
  std::string shell = "";  // run through bash with this first (a limit)
};

std::vector<Case> Cases() {
  const std::string latin1 = "4 8\na\xe9  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n";
  std::vector<std::pair<std::string, Kind>> all;
  for (const std::string& f : RESULTS) all.emplace_back(f, New);
  auto allBut = [&all](std::vector<std::pair<std::string, Kind>> changed) {
    std::vector<std::pair<std::string, Kind>> v = all;
    for (auto& [f, k] : v)
      for (auto& [g, kg] : changed)
        if (f == g) k = kg;
    return v;
  };
  // A root of 17 sons, one of them a cherry: the joint reconstruction packs
  // the choices of at most 16 sons, after the marginal one is written.
  std::string sons = "18 6\n", wide = "((s0,s1)";
  for (int j = 0; j < 18; j++) {
    const std::string name = std::string("s") += std::to_string(j);
    (sons += name) += j % 2 ? "  TCAGTC\n" : "  TCAGAA\n";
    if (j > 1) (wide += ",") += name;
  }
  return {
      // A Latin-1 byte in a name: the run completes, the summary is UTF-8.
      {"Latin-1 sequence name",
       {{"a.phy", latin1}, {"t.trees", "((a\xe9,b),c,d);\n"}},
       "",
       0,
       "\nNote: names or file names that are not UTF-8 text (Latin-1?) are written into "
       "results.txt.json\n",
       all},
      {"Latin-1 sequence file name",
       {{"s\xe9q.phy", DATA}},
       "seqfile = s\xe9q.phy\n",
       0,
       "U+FFFD in the place of each such byte",
       all},
      // A failing fit empties no file.
      {"tree file without a tree",
       {{"t.trees", "4 1\n"}},
       "",
       255,
       "\nError: no tree read from the tree file t.trees.\n",
       {{"results.txt", Noted}}},
      {"tree with a name not in the alignment",
       {{"t.trees", "((a,b),x,d);\n"}},
       "",
       255,
       "x is in the tree file t.trees but not in the alignment",
       {{"results.txt", Noted}}},
      // No rates for sites: "rates" is neither written nor listed.
      {"RateAncestor = 0",
       {},
       "RateAncestor = 0\n",
       0,
       "\nFiles written:\n",
       allBut({{"rates", Earlier_}})},
      // Nothing to fit.
      {"FASTA of names only",
       {{"a.phy", ">a\n>b\n>c\n>d\n"}},
       "",
       255,
       "\nError: the sequence file a.phy has no sites: nothing to fit.\n",
       {{"results.txt", Noted}}},
      {"PHYLIP header of no sites",
       {{"a.phy", "4 0\na\nb\nc\nd\n"}},
       "",
       255,
       "\nError: the sequence file a.phy has no sites: nothing to fit.\n",
       {{"results.txt", Noted}}},
      {"second data set without sites",
       {{"a.phy", DATA + "\n4 0\na\nb\nc\nd\n"}},
       "ndata = 2\n",
       255,
       "\nError: this data set of the sequence file a.phy has no sites: nothing to fit.\n",
       {{"results.txt", Noted}}},
      {"cleandata removes every column",
       {{"a.phy", "4 3\na  A-G\nb  AC-\nc  NCG\nd  ACR\n"}},
       "cleandata = 1\n",
       255,
       "\nError: cleandata = 1 removed all 3 columns of the sequence file a.phy: each holds a gap",
       {{"results.txt", Noted}}},
      // Other runmodes write a summary of their own.
      {"runmode 1",
       {},
       "runmode = 1\n",
       0,
       "\nFiles written:\n",
       allBut({{"lnf", Earlier_}, {"rates", Earlier_}, {"in.tavorng", Earlier_}})},
      {"runmode 3",
       {},
       "runmode = 3\n",
       0,
       "\nFiles written:\n",
       allBut({{"lnf", Earlier_}, {"rates", Earlier_}, {"in.tavorng", Earlier_}})},
      // A run without results: the earlier summary is removed.
      {"bootstrap samples",
       {},
       "bootstrap = 2\n",
       0,
       "\nGenerating bootstrap samples in file boot.txt\n",
       allBut({{"results.txt.json", Gone},
               {"lnf", Earlier_},
               {"rates", Earlier_},
               {"in.tavorng", Earlier_}})},
      // The reconstruction fails after the fit: the run's files are kept, rst
      // marked incomplete.
      {"node of 17 sons",
       {{"a.phy", sons}, {"t.trees", wide + ");\n"}},
       "model = 0\nalpha = 0\n",
       255,
       " sons, and the joint reconstruction takes at most 16 (NBESTANC too large or too many "
       "sons): resolve the node "
       "in the tree file into smaller groups, or use RateAncestor = 0.\n",
       allBut({{"results.txt", Noted},
               {"rst", Noted},
               {"rates", Earlier_},
               {"in.tavorng", Earlier_}})},
  };
}

TEST(RunFiles, WhatARunPutsInPlace) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EarlierRun(dir);
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    dir.Write("tavorn.ctl", CTL + c.options);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_FALSE(Has(r.out, "json.exception")) << r.out;
    EXPECT_EQ(Hidden(dir), std::vector<std::string>());
    std::set<std::string> listed = Listed(r.out);
    // A run that completes lists its files (the bootstrap samples too, which
    // end the run early on purpose); a failed one lists none.
    EXPECT_EQ(listed.empty(), c.status != 0) << r.out;
    for (const std::string& f : RESULTS) {
      SCOPED_TRACE(f);
      Kind k = Earlier_;
      for (const auto& [g, kg] : c.after)
        if (g == f) k = kg;
      std::string text = dir.Read(f);
      switch (k) {
        case Earlier_:
          EXPECT_EQ(text, Earlier(f));
          EXPECT_EQ(listed.count(f), 0u);
          break;
        case Gone:
          EXPECT_FALSE(dir.Exists(f));
          EXPECT_EQ(listed.count(f), 0u);
          break;
        case New:
        case Noted:
          EXPECT_TRUE(dir.Exists(f));
          EXPECT_NE(text, Earlier(f));
          EXPECT_EQ(Has(text, NOTE), k == Noted) << text;
          // "Files written" lists the files that hold something ("rub"
          // stays empty below noisy 3, "rst1" without a fit).
          if (!listed.empty()) {
            EXPECT_EQ(listed.count(f), text.empty() ? 0u : 1u);
          }
          break;
      }
    }
    if (c.status == 0 && dir.Exists("results.txt.json") && access("/usr/bin/python3", X_OK) == 0) {
      // The summary is strict UTF-8 JSON; a byte that is not UTF-8 became U+FFFD.
      ProgramRun py = RunTavorn(
          dir,
          {"-c",
           "import json; d = json.load(open('results.txt.json', encoding='utf-8')); "
           "print(d['seqfile'], [t['newick'] for s in d['datasets'] for t in s['trees']])"},
          "/usr/bin/python3");
      EXPECT_EQ(py.status, 0) << py.err;
      const std::string& out = py.out;
      if (Has(c.name, "Latin-1")) {
        EXPECT_TRUE(Has(out, "\xef\xbf\xbd")) << out;
      }
    }
    if (Has(c.name, "Latin-1")) {
      // Said once.
      EXPECT_EQ(r.out.find("U+FFFD"), r.out.rfind("U+FFFD")) << r.out;
    }
  }
}

// A file-size limit (ulimit -f) is a write error: the run names the file and
// fails; its temporary files go and the earlier results stay, those closed
// before the failure included.
TEST(RunFiles, FileSizeLimitIsAWriteError) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
  TempDir dir;
  CopyExample(dir);
  const std::string ctl = dir.Read("tavorn.ctl") + "\nRateAncestor = 1\nnoisy = 0\n";
  dir.Write("tavorn.ctl", ctl);
  ASSERT_EQ(RunTavorn(dir, {"tavorn.ctl"}).status, 0);
  // rst (the ancestral sequences, about 170 kB) is the one file over 64 kB.
  ASSERT_GT(dir.Read("rst").size(), 100000u);
  for (const std::string& f : RESULTS) {
    if (f != "rst") {
      ASSERT_LT(dir.Read(f).size(), 60000u) << f;
    }
  }
  for (const std::string& f : RESULTS) dir.Write(f, Earlier(f));

  ProgramRun r = RunTavorn(
      dir, {"-c", std::string("ulimit -f 64 && exec ") + TAVORN_BIN + " tavorn.ctl"}, "/bin/bash");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(Has(r.out, "\nError: error writing file rst: File too large.\n")) << r.out;
  EXPECT_EQ(Hidden(dir), std::vector<std::string>());
  for (const std::string& f : RESULTS) {
    if (f == "results.txt") continue;
    EXPECT_EQ(dir.Read(f), Earlier(f)) << f;
  }
  EXPECT_TRUE(Has(dir.Read("results.txt"), NOTE + "error writing file rst: File too large)"));
}

// The multi-locus analysis writes its own summary in place of an earlier
// one, and every file it lists has its description.
TEST(RunFiles, DatingListsItsFilesAndReplacesTheOldSummary) {
  TempDir dir;
  for (const char* f : {"dating.ctl", "primates3.phy", "primates3.trees"})
    dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
  std::string ctl = dir.Read("dating.ctl");
  ctl.replace(ctl.find("clock = 5"), 9, "clock = 6");
  dir.Write("dating.ctl", ctl + "\nnoisy = 0\n");
  dir.Write("dating.txt.json", "{}\n");
  ProgramRun r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(dir.Read("dating.txt.json"), "\"dating\": {")) << dir.Read("dating.txt.json");
  std::set<std::string> listed = Listed(r.out);
  EXPECT_EQ(listed.count("in.BV"), 1u) << r.out;
  EXPECT_EQ(listed.count("RateDist.txt"), 1u) << r.out;
  size_t p = r.out.find("\nFiles written:\n");
  ASSERT_NE(p, std::string::npos);
  for (size_t q = r.out.find('\n', p + 1) + 1;
       q < r.out.size() && r.out.compare(q, 2, "  ") == 0;) {
    size_t end = r.out.find('\n', q);
    std::string line = r.out.substr(q, end - q);
    // Name, blanks, description.
    EXPECT_NE(line.find_first_not_of(' ', line.find(' ', 2)), std::string::npos) << line;
    q = end + 1;
  }
}

}  // namespace
