// The thread count changes nothing but the time: every result file and the
// screen output of a fit on 1, 2, 3 and 8 threads are the same, byte for
// byte (times stripped), in tavorn and tavorn87. And a thread count that is
// not one is refused with its message.
//
// TAVORN_TEST_BLOCK = 8 cuts every pattern loop into blocks of 8 patterns
// whatever the size of the alignment, so that these small fixtures go
// through the threaded paths (by default alignments of fewer than 512
// patterns stay on one thread). The reference run is the plain one: one
// thread, no test blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Fixture {
  std::string seq, trees;  // paths in the source tree
};
// The bundled example (12 tips); 150 simulated tips, where the nodes with
// more than 100 tips below them are scaled.
const Fixture PRIMATES{"examples/primates.phy", "examples/primates.trees"};
const Fixture TIPS150{"tests/data/lik_tips150.phy", "tests/data/lik_tips150.tre"};

struct Case {
  const char* name;
  Fixture data;
  std::string options;  // control-file lines after the files
  bool x87;             // also run with tavorn87
};

const std::string FIT =
    "noisy = 3\nrunmode = 0\nfix_kappa = 0\nkappa = 2\nfix_alpha = 0\nalpha = 0.5\nncatG = 4\n"
    "RateAncestor = 1\n";

std::vector<Case> Cases() {
  return {
      {"method 0 HKY85+G4", PRIMATES, FIT + "method = 0\nmodel = 4\n", true},
      {"method 0 REV+G4", PRIMATES, FIT + "method = 0\nmodel = 7\n", false},
      {"method 1 HKY85+G4", PRIMATES, FIT + "method = 1\nmodel = 4\n", false},
      {"method 1 REV+G4", PRIMATES, FIT + "method = 1\nmodel = 7\n", true},
      {"method 1 HKY85+G4, scaled nodes", TIPS150, FIT + "method = 1\nmodel = 4\n", true},
      // The branch lengths of the tree file, so that method 0 is quick on
      // 150 tips.
      {"method 0 REV+G4, scaled nodes", TIPS150, FIT + "method = 0\nmodel = 7\nfix_blength = 2\n",
       true},
      {"one rate, method 0 HKY85, scaled nodes", TIPS150,
       "noisy = 3\nrunmode = 0\nmodel = 4\nfix_kappa = 0\nkappa = 2\nmethod = 0\nfix_blength = 2\n"
       "RateAncestor = 1\n",
       false},
  };
}

// Every file of a finished run, and the screen output, with clock times
// (m:ss, h:mm:ss, the summary's run time) blotted out.
std::map<std::string, std::string> Results(const TempDir& dir, const ProgramRun& r) {
  static const std::regex clock("[0-9]+:[0-9][0-9](:[0-9][0-9])?"),
      run("\"run_time_seconds\": [0-9]+");
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = e.path().filename().string();
    files[name] = std::regex_replace(std::regex_replace(dir.Read(name), clock, "T"), run, "T");
  }
  files["(screen)"] = std::regex_replace(r.out, clock, "T");
  return files;
}

std::map<std::string, std::string> Run(const Case& c, const std::string& bin,
                                       const std::string& threads, bool testBlocks) {
  TempDir dir;
  dir.CopyFromSource(c.data.seq, "a.phy");
  dir.CopyFromSource(c.data.trees, "a.trees");
  dir.Write("tavorn.ctl",
            "seqfile = a.phy\ntreefile = a.trees\noutfile = results.txt\n" + c.options);
  if (testBlocks)
    setenv("TAVORN_TEST_BLOCK", "8", 1);
  else
    unsetenv("TAVORN_TEST_BLOCK");
  const ProgramRun r = RunTavorn(dir, {"-T", threads, "tavorn.ctl"}, bin);
  unsetenv("TAVORN_TEST_BLOCK");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
  return Results(dir, r);
}

// The plain run on one thread against runs on 2, 3 and 8 threads in blocks
// of 8 patterns. tavorn87 runs the cases marked for it (its kernels are the
// portable loops, the threads' paths are the same).
void ExpectSameResults(const std::string& bin, bool x87) {
  for (const Case& c : Cases()) {
    if (x87 && !c.x87) continue;
    SCOPED_TRACE(c.name);
    const auto ref = Run(c, bin, "1", false);
    ASSERT_TRUE(ref.count("rst") && ref.count("rub") && ref.count("lnf")) << "files missing";
    for (const char* threads : {"2", "3", "8"}) {
      SCOPED_TRACE(std::string("-T ") + threads);
      const auto got = Run(c, bin, threads, true);
      EXPECT_EQ(got.size(), ref.size());
      for (const auto& [name, text] : ref) {
        const auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name << " not written";
        EXPECT_TRUE(it->second == text) << name << " differs";
      }
    }
  }
}

TEST(Threads, SameResultsForEveryThreadCount) { ExpectSameResults(TAVORN_BIN, false); }

TEST(Threads, SameResultsForEveryThreadCountX87) { ExpectSameResults(TAVORN87_BIN, true); }

// The thread count from the command line, anywhere among the arguments, and
// from the environment; the command line wins.
TEST(Threads, CountFromCommandLineOrEnvironment) {
  struct Given {
    std::vector<std::string> args;
    const char* env;  // TAVORN_THREADS, or null
  };
  const Given given[] = {
      {{"-T", "4", "tavorn.ctl"}, nullptr},
      {{"tavorn.ctl", "--threads", "2"}, nullptr},
      {{"--threads=3", "tavorn.ctl"}, nullptr},
      {{"-T", "auto", "tavorn.ctl"}, nullptr},
      {{"tavorn.ctl"}, "5"},
      {{"tavorn.ctl"}, "auto"},
      {{"-T", "2", "tavorn.ctl"}, "not a count"},
  };
  TempDir ref;
  CopyExample(ref);
  const ProgramRun r0 = RunTavorn(ref, {"tavorn.ctl"});
  ASSERT_EQ(r0.status, 0) << r0.out;
  const std::string expected = Results(ref, r0)["results.txt"];
  for (const Given& g : given) {
    SCOPED_TRACE(g.args[0] + (g.env ? std::string(" TAVORN_THREADS=") + g.env : ""));
    TempDir dir;
    CopyExample(dir);
    if (g.env) setenv("TAVORN_THREADS", g.env, 1);
    const ProgramRun r = RunTavorn(dir, g.args);
    unsetenv("TAVORN_THREADS");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Results(dir, r)["results.txt"] == expected);
  }
}

TEST(Threads, BadCountRefused) {
  struct Bad {
    std::vector<std::string> args;
    const char* env;  // TAVORN_THREADS, or null
    const char* message;
  };
  const std::string T = "\nError: -T needs a whole number of threads from 1 to 256, or auto.\n";
  const std::string LONG =
      "\nError: --threads needs a whole number of threads from 1 to 256, or auto.\n";
  const std::string ENV =
      "\nError: TAVORN_THREADS needs a whole number of threads from 1 to 256, or auto.\n";
  const Bad bad[] = {
      {{"-T", "0", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"-T", "257", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"-T", "-2", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"-T", "2.5", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"-T", "four", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"-T", "", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"tavorn.ctl", "-T"}, nullptr, T.c_str()},
      {{"-T", "99999999999999999999", "tavorn.ctl"}, nullptr, T.c_str()},
      {{"--threads", "8x", "tavorn.ctl"}, nullptr, LONG.c_str()},
      {{"--threads=", "tavorn.ctl"}, nullptr, LONG.c_str()},
      {{"tavorn.ctl"}, "0", ENV.c_str()},
      {{"tavorn.ctl"}, "many", ENV.c_str()},
      {{"tavorn.ctl"}, "AUTO", ENV.c_str()},
      {{}, "3 x", ENV.c_str()},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE((b.args.empty() ? "" : b.args[0] + " " + (b.args.size() > 1 ? b.args[1] : "")) +
                 (b.env ? std::string(" TAVORN_THREADS=") + b.env : ""));
    TempDir dir;
    CopyExample(dir);
    if (b.env) setenv("TAVORN_THREADS", b.env, 1);
    const ProgramRun r = RunTavorn(dir, b.args);
    unsetenv("TAVORN_THREADS");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, b.message);
    // Refused before any result file is opened.
    EXPECT_FALSE(dir.Exists("results.txt"));
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
  }
}

}  // namespace
