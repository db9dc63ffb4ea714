// The screen of a run: small when redirected into a file, with a progress
// line on a terminal, quiet from the command line; "Files written" lists
// the files that hold results.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

// The inputs beside the bundled example: the woodmouse alignment (15
// sequences) and the five trees of the tree-test data.
void Inputs(const TempDir& dir) {
  CopyExample(dir);
  dir.CopyFromSource("tests/data/lik_woodmouse.phy", "woodmouse.phy");
  dir.CopyFromSource("tests/data/lik_primates.phy", "tt.phy");
  dir.CopyFromSource("tests/data/treetests_primates_trees.nwk", "tt.trees");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) n++;
  return n;
}

// The names under "Files written:".
std::vector<std::string> Listed(const std::string& out) {
  std::vector<std::string> names;
  size_t p = out.find("\nFiles written:\n");
  if (p == std::string::npos) return names;
  static const std::regex line("^  (\\S+) ");
  std::string rest = out.substr(p + 16);
  for (size_t a = 0, b; a < rest.size() && rest[a] == ' '; a = b + 1) {
    b = rest.find('\n', a);
    std::smatch m;
    const std::string l = rest.substr(a, b - a);
    if (std::regex_search(l, m, line)) names.push_back(m[1]);
    if (b == std::string::npos) break;
  }
  return names;
}

const std::vector<std::string> SEARCH = {"tavorn.ctl", "seqfile=woodmouse.phy", "runmode=4",
                                         "cleandata=1"};
const std::vector<std::string> TREETESTS = {"tavorn.ctl", "seqfile=tt.phy", "treefile=tt.trees"};

}  // namespace

// Searches and tree tests at noisy = 2 into a file: every counter that
// rewrites its line with "\r" writes once, and nothing goes to standard
// error. (Before: the parsimony start wrote its 12 counts and the tree
// tests 100 RELL counts and 5 "Reading lnf" counts, each after a "\r".)
TEST(QuietScreen, RedirectedRunsStaySmall) {
  struct {
    const char* name;
    std::vector<std::string> args;
    size_t maxLines;  // of standard output, with room for the search's trees
    size_t maxCr;     // carriage returns
  } cases[] = {
      {"star decomposition", {"tavorn.ctl", "runmode=3"}, 260, 1},
      {"NNI search from parsimony", SEARCH, 360, 2},
      {"tree tests", TREETESTS, 200, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Inputs(dir);
    ProgramRun r = RunTavorn(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_LE(Count(r.out, "\n"), c.maxLines);
    EXPECT_LE(Count(r.out, "\r"), c.maxCr) << r.out;
    EXPECT_LE(Count(r.out, " steps]"), 1u);
    EXPECT_LE(Count(r.out, "RELL Bootstrapping"), 1u);
    EXPECT_LE(Count(r.out, "Reading lnf"), 1u);
    // Files written: only files that hold something, and here "rub" (the
    // trace of noisy 3) is among the files opened but left empty.
    const std::vector<std::string> listed = Listed(r.out);
    ASSERT_FALSE(listed.empty()) << r.out;
    for (const std::string& f : listed) EXPECT_NE(dir.Read(f), "") << f;
    if (dir.Read("rub").empty()) {
      EXPECT_EQ(std::count(listed.begin(), listed.end(), "rub"), 0);
    }
  }
}

// On a terminal: the search says where it stands, the standard errors how
// many parameters are done, the tree tests how many replicates; standard
// output and the result files stay those of the redirected run.
TEST(QuietScreen, ProgressOnATerminal) {
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* line;  // on standard error
  } cases[] = {
      {"search", SEARCH,
       "\r  NNI tree [0-9]+, [0-9]+ move\\(s\\), best lnL -[0-9]+\\.[0-9]{3}  lnL = "
       "-[0-9]+\\.[0-9]{6}  "
       "round [0-9]+  time +0:[0-9]{2}"},
      {"standard errors", TREETESTS, "\r  standard errors: parameter 1 of 23  time +0:[0-9]{2}"},
      {"RELL", TREETESTS, "\r  RELL replicate 1 of 10000  time +0:[0-9]{2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir plain, tty;
    Inputs(plain);
    Inputs(tty);
    ProgramRun r = RunTavorn(plain, c.args);
    ASSERT_EQ(r.status, 0);
    const ProgramRun t = RunOnATerminal(tty, c.args, false);
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(std::regex_search(t.err, std::regex(c.line))) << t.err;
    const std::regex time("[0-9]+:[0-9]{2}(:[0-9]{2})?");
    EXPECT_EQ(std::regex_replace(t.out, time, "T"), std::regex_replace(r.out, time, "T"));
    for (const char* f : {"results.txt", "rst", "rst1", "lnf", "results.txt.tree"})
      EXPECT_EQ(tty.Read(f), plain.Read(f)) << f;
  }
}

// With standard output on the terminal too, the counters of the tree tests
// count there in place, as the program's own lines.
TEST(QuietScreen, CountersCountOnATerminal) {
  TempDir dir;
  Inputs(dir);
  const ProgramRun t = RunOnATerminal(dir, TREETESTS, true);
  EXPECT_EQ(t.status, 0);
  const std::string& got = t.out;
  for (const char* s :
       {"\tReading lnf for tree # 1\r", "\tRELL Bootstrapping.. replicate:    100 / 10000",
        "\tRELL Bootstrapping.. replicate:    200 / 10000",
        "\tRELL Bootstrapping.. replicate:  10000 / 10000"})
    EXPECT_NE(got.find(s), std::string::npos) << s;
  // The replicates are not also counted on standard error.
  EXPECT_EQ(got.find("RELL replicate "), std::string::npos);
}

// From the command line: noisy = 0 and verbose = 0 unless given, said on
// the screen; the main output holds the results without the data.
TEST(QuietScreen, CommandLineRunIsQuiet) {
  struct {
    std::vector<std::string> extra;
    const char* said;
    bool dataCopied;
  } cases[] = {
      {{}, ", verbose = 0, noisy = 0\n", false},
      {{"verbose=1"}, ", runmode = 0, noisy = 0\n", true},
      {{"VERBOSE = 1", "noisy=2"}, ", runmode = 0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    TempDir dir;
    Inputs(dir);
    std::vector<std::string> args = {"-s", "primates.phy", "-t", "primates.trees", "-m", "HKY+G4"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProgramRun r = RunTavorn(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t said = r.out.find("The command line sets ");
    ASSERT_NE(said, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said, said), std::string::npos) << r.out;
    const std::string out = dir.Read("primates.phy.out");
    // The first sequence's name and its first bases, as the copy of the data writes them.
    EXPECT_EQ(std::regex_search(out, std::regex("\nHomo_sapiens +AAGCTTCACC")), c.dataCopied)
        << out.substr(0, 600);
    EXPECT_NE(out.find("lnL(ntime:"), std::string::npos);
    if (c.extra.empty()) {
      EXPECT_LE(Count(r.out, "\n"), 30u) << r.out;
    }
    for (const std::string& f : Listed(r.out)) EXPECT_NE(dir.Read(f), "") << f;
  }
}
