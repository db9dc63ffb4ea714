// The run as a user meets it from the command line: result files named by a
// prefix (several runs in one folder, a lock per prefix), the message that
// ends a run on standard error, the last line of a run, the seed that
// repeats a run, and what --version says of the build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string DATA = "4 8\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n";
const std::string TREE = "((a,b),c,d);\n";
const std::string CTL = "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n";
// The files a test writes itself, and the locks: what is left are results.
const std::set<std::string> INPUTS = {"a.phy", "t.trees", "tavorn.ctl", "primates.phy",
                                      "primates.trees"};

// Every plain file in the folder (and its subfolders, as "sub/name") with
// its text, but for the inputs and the lock files.
std::map<std::string, std::string> Results(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path())) {
    const std::string name = std::filesystem::relative(e.path(), dir.Path()).string();
    if (!e.is_regular_file() || INPUTS.count(name) || Has(name, "tavorn.lock")) continue;
    files[name] = dir.Read(name);
  }
  return files;
}

// The names under "Files written:" on the screen.
std::set<std::string> ListedAsWritten(const std::string& out) {
  std::set<std::string> names;
  const size_t at = out.find("\nFiles written:\n");
  if (at == std::string::npos) return names;
  std::string rest = out.substr(at + 16);
  for (size_t p = 0; p < rest.size() && rest.compare(p, 2, "  ") == 0;) {
    const size_t end = rest.find_first_of(" \n", p + 2);
    names.insert(rest.substr(p + 2, end - p - 2));
    p = rest.find('\n', p) + 1;
  }
  return names;
}

// Run times and clock seeds read differently in two runs of the same analysis.
std::string WithoutTimes(const std::string& text) {
  static const std::regex time("[0-9]+:[0-9]{2}(:[0-9]{2})?(\\.[0-9]+)?"),
      run("\"run_time_seconds\": [0-9.e+-]+");
  return std::regex_replace(std::regex_replace(text, time, "TIME"), run, "\"run_time_seconds\": T");
}

// ---- item: result files named by a prefix ----

// Every file a run writes carries its prefix and is listed under "Files
// written"; none of the plain names appears.
TEST(Prefix, EveryFileTheRunWritesCarriesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string ctl;                  // "" none
    std::string prefix;               // every result file starts with it ("" plain names)
    std::vector<std::string> needed;  // files that must be among them
  };
  const std::vector<Case> cases = {
      {"alignment's name without a control file",
       {"-s", "a.phy", "-t", "t.trees", "-m", "HKY+G4"},
       "",
       "a.phy.",
       {"a.phy.out", "a.phy.json", "a.phy.rst", "a.phy.rst1", "a.phy.rub", "a.phy.2base.t",
        "a.phy.lnf", "a.phy.in.tavorng"}},
      {"--prefix without a control file",
       {"-s", "a.phy", "-t", "t.trees", "-m", "JC", "--prefix", "jc"},
       "",
       "jc.",
       {"jc.out", "jc.json", "jc.rst", "jc.lnf"}},
      {"--prefix leading into a folder",
       {"-s", "a.phy", "-t", "t.trees", "-m", "K80", "--prefix", "sub/k80"},
       "",
       "sub/k80.",
       {"sub/k80.out", "sub/k80.json", "sub/k80.rst"}},
      {"prefix in the control file wins over outfile",
       {"tavorn.ctl"},
       CTL + "prefix = c1\nmodel = 4\n",
       "c1.",
       {"c1.out", "c1.json", "c1.rst1"}},
      {"--prefix over a control file, rates for sites",
       {"tavorn.ctl", "--prefix", "r", "RateAncestor=1", "alpha=0.5", "fix_alpha=0"},
       CTL + "model = 4\n",
       "r.",
       {"r.out", "r.rates", "r.rst"}},
      {"bootstrap samples",
       {"tavorn.ctl", "--prefix", "b"},
       CTL + "runmode = 1\nbootstrap = 2\n",
       "b.",
       {"b.boot.txt"}},
      {"a control file without prefix keeps the plain names",
       {"tavorn.ctl"},
       CTL + "model = 4\n",
       "",
       {"results.txt", "results.txt.json", "rst", "rst1", "rub", "2base.t", "lnf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("a.phy", DATA);
    dir.Write("t.trees", TREE);
    std::filesystem::create_directory(dir.File("sub"));
    if (!c.ctl.empty()) dir.Write("tavorn.ctl", c.ctl);
    ProgramRun r = RunTavorn(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> files = Results(dir);
    std::set<std::string> names, holding;  // every result file; those not empty
    for (const auto& [name, text] : files) {
      names.insert(name);
      if (!text.empty()) holding.insert(name);
      if (!c.prefix.empty()) {
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
      }
    }
    for (const std::string& n : c.needed) EXPECT_TRUE(names.count(n)) << n << " missing\n" << r.out;
    EXPECT_EQ(ListedAsWritten(r.out), holding) << r.out;
    // The lock of a prefix is its own.
    if (!c.prefix.empty()) {
      const std::string p = c.prefix.substr(0, c.prefix.size() - 1);
      const size_t slash = p.rfind('/');
      const std::string lock =
          slash == std::string::npos
              ? "." + p + ".tavorn.lock"
              : p.substr(0, slash + 1) + "." + p.substr(slash + 1) + ".tavorn.lock";
      EXPECT_TRUE(dir.Exists(lock)) << lock;
      EXPECT_FALSE(dir.Exists(".tavorn.lock"));
    }
  }
}

// The prefix changes the names, nothing in the files (the summary names the
// main output file): a control-file run with --prefix P writes, file for
// file, what the same run without it writes.
TEST(Prefix, ChangesOnlyTheNames) {
  TempDir plain, named;
  for (const TempDir* d : {&plain, &named}) {
    CopyExample(*d);
    d->Write("tavorn.ctl",
             "seqfile = primates.phy\ntreefile = primates.trees\noutfile = results.txt\n"
             "noisy = 0\nmodel = 4\nfix_alpha = 0\nalpha = 0.5\nRateAncestor = 1\ngetSE = 1\n");
  }
  ProgramRun a = RunTavorn(plain, {"tavorn.ctl"});
  ProgramRun b = RunTavorn(named, {"tavorn.ctl", "--prefix", "hky"});
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  std::map<std::string, std::string> want;
  for (const auto& [file, contents] : Results(plain)) {
    std::string name = file, text = contents;
    if (name == "results.txt") name = "out";
    if (name == "results.txt.tree") name = "tree";
    if (name == "results.txt.json") {
      name = "json";
      text = std::regex_replace(text, std::regex("\"outfile\": \"results.txt\""),
                                "\"outfile\": \"hky.out\"");
      // the settings hold the prefix given
      text = std::regex_replace(text, std::regex("\"prefix\": \"\""), "\"prefix\": \"hky\"");
    }
    want["hky." + name] = WithoutTimes(text);
  }
  std::map<std::string, std::string> got;
  for (const auto& [name, text] : Results(named)) got[name] = WithoutTimes(text);
  EXPECT_EQ(got, want);
  EXPECT_GE(got.size(), 8u);
}

// Starts tavorn in dir with args, its screen into the file log; returns the
// process id.
pid_t Start(const TempDir& dir, const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* in = freopen("/dev/null", "r", stdin);
    FILE* out = freopen(log.c_str(), "w", stdout);
    if (!in || !out || chdir(dir.Path().c_str()) != 0) _exit(127);
    ExecTavorn(args);
  }
  return pid;
}

// While a run of one prefix is in the middle of its fit (held there with
// SIGSTOP: its files are open and its lock taken), runs of other prefixes
// and a run without prefix complete in the same folder and a second run of
// its prefix is refused; it then completes with the files it writes alone.
TEST(Prefix, RunsOfOtherPrefixesShareTheFolder) {
  TempDir dir, alone, logs;
  for (const TempDir* d : {&dir, &alone}) {
    d->CopyFromSource("tests/data/lik_tips150.phy", "big.phy");
    d->CopyFromSource("tests/data/lik_tips150.tre", "big.tre");
  }
  const std::vector<std::string> big = {"-s",     "big.phy",  "-t",  "big.tre", "-m",
                                        "HKY+G4", "--prefix", "big", "noisy=1"};
  ASSERT_EQ(RunTavorn(alone, big).status, 0);

  CopyExample(dir);
  dir.Write("a.phy", DATA);
  dir.Write("t.trees", TREE);
  const std::string log = logs.File("big.log");
  pid_t pid = Start(dir, big, log);
  ASSERT_GT(pid, 0);
  bool inFit = false;
  for (int i = 0; i < 20000 && !inFit; i++) {
    inFit = Has(logs.Read("big.log"), "ntime & nrate & np:");
    if (!inFit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGSTOP);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, WUNTRACED), pid);
  ASSERT_TRUE(inFit && WIFSTOPPED(ws))
      << "the run ended before it could be held: " << logs.Read("big.log");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // a piece of the screen
  };
  const std::vector<Case> cases = {
      {"another prefix",
       {"-s", "primates.phy", "-t", "primates.trees", "-m", "HKY+G4", "--prefix", "small"},
       0,
       "\nDone: HKY85+G4 on 1 tree"},
      {"the alignment's name as prefix",
       {"-s", "a.phy", "-t", "t.trees", "-m", "JC"},
       0,
       "results in a.phy.out"},
      {"no prefix: the folder's lock",
       {"tavorn.ctl", "seqfile=a.phy", "treefile=t.trees"},
       0,
       "results in results.txt"},
      {"the same prefix",
       {"-s", "a.phy", "-t", "t.trees", "-m", "JC", "--prefix", "big"},
       255,
       "\nError: another run of tavorn with prefix big is writing its result files (big.rst, "
       "big.lnf, ...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = RunTavorn(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.out)) << r.out;
  }
  EXPECT_TRUE(dir.Exists("small.out") && dir.Exists("a.phy.out") && dir.Exists("results.txt"));

  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << logs.Read("big.log");
  for (const auto& [name, text] : Results(alone)) {
    if (name.rfind("big.", 0) != 0) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(WithoutTimes(dir.Read(name)), WithoutTimes(text));
  }
  EXPECT_TRUE(dir.Exists("big.out"));
}

// ---- item: messages for people and scripts ----

// The message that ends a run goes to standard error too, exactly the Error
// line of the screen; a run that completes writes nothing there and ends on
// its Done line.
TEST(EndOfRun, ErrorOnStandardErrorAndDoneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string ctl, data;
    int status;
    std::string err;  // all of standard error
  };
  const std::vector<Case> cases = {
      {"option refused",
       {"tavorn.ctl"},
       CTL + "runmode = 1\nncatG = 0.5\n",
       DATA,
       255,
       "Error: ncatG = 0.5 in tavorn.ctl is not a whole number.\n"},
      {"no sequence file",
       {"tavorn.ctl"},
       "seqfile = none.phy\noutfile = o.txt\nrunmode = 1\n",
       DATA,
       255,
       "Error: sequence file none.phy not found (seqfile in tavorn.ctl): check the name and the "
       "folder.\n"},
      {"command line refused", {"-q"}, "", DATA, 255, "Error: unknown option -q.\n"},
      {"no alignment of that name",
       {"-s", "none.phy", "-m", "JC"},
       "",
       DATA,
       255,
       "Error: sequence file none.phy not found (seqfile in the command line): check the name and "
       "the folder.\n"},
      {"bad threads",
       {"-T", "0", "tavorn.ctl"},
       CTL,
       DATA,
       255,
       "Error: -T needs a whole number of threads from 1 to "},
      // A fault found in the sequence file (the whole line is compared with
      // the screen's below).
      {"bad letter in the first line of the alignment",
       {"tavorn.ctl"},
       CTL + "runmode = 1\n",
       "4 8 Z\n" + DATA.substr(4),
       255,
       "Error: "},
      {"a run that completes", {"tavorn.ctl"}, CTL + "runmode = 1\n", DATA, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("a.phy", c.data);
    dir.Write("t.trees", TREE);
    if (!c.ctl.empty()) dir.Write("tavorn.ctl", c.ctl);
    ProgramRun r = RunTavorn(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    if (c.status) {
      // The same line ends the screen (before any list of files kept).
      const size_t at = r.out.rfind("\nError: ");
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.substr(at + 1, r.out.find('\n', at + 1) - at), r.err);
      EXPECT_FALSE(Has(r.out, "\nDone: "));
    } else {
      EXPECT_EQ(r.err, "");
      const size_t at = r.out.rfind("\nDone: ");
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.find('\n', at + 1), r.out.size() - 1) << "the Done line is the last";
    }
    // Standard output and standard error into one file: the message once.
    std::string cmd = std::string("cd ") + dir.Path() + " && TAVORN_SEED=1 " + TAVORN_BIN;
    for (const std::string& a : c.args) cmd += " '" + a + "'";
    cmd += " > both.txt 2>&1 < /dev/null";
    EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), c.status);
    const std::string both = dir.Read("both.txt");
    if (c.status) {
      EXPECT_EQ(both.find("Error: "), both.rfind("Error: ")) << both;
    }
  }
}

// The Done line says what was done. A fit names the model, the number of
// trees, the best tree's lnL and the result files: PhyML gives -5728.06285
// for HKY85+G4 on the bundled example:
//   phyml -i primates.phy -u primates.trees -m HKY85 -f e -t e -c 4 -a e -o lr -b 0
TEST(EndOfRun, DoneLineSaysWhatWasDone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string trees;  // t.trees ("" the example's)
    std::string done;   // the line, as a regular expression; the lnL in group 1
    double lnL;         // the lnL it must be near (0: not checked here)
  };
  const std::string LNL = "(-[0-9]+\\.[0-9]{6})";
  const std::vector<Case> cases = {
      {"one tree",
       {"-s", "primates.phy", "-t", "primates.trees", "-m", "HKY+G4"},
       "",
       "HKY85\\+G4 on 1 tree, lnL = " + LNL +
           "; results in primates\\.phy\\.out, primates\\.phy\\.json",
       -5728.06285},
      {"the best of two trees",
       {"-s", "a.phy", "-t", "t.trees", "-m", "K80"},
       "((a,b),c,d);\n((a,c),b,d);\n",
       "K80 on 2 trees, best lnL = " + LNL +
           " \\(tree 1\\); results in a\\.phy\\.out, a\\.phy\\.json",
       0},
      {"data summary",
       {"-s", "a.phy", "-t", "t.trees", "-m", "JC", "runmode=1", "--prefix", "s"},
       "((a,b),c,d);\n",
       "data summary and distances of a\\.phy; results in s\\.out, s\\.json()",
       0},
      {"bootstrap samples",
       {"-s", "a.phy", "-t", "t.trees", "-m", "JC", "runmode=1", "bootstrap=3"},
       "((a,b),c,d);\n",
       "3 bootstrap samples of a\\.phy in a\\.phy\\.boot\\.txt; results in a\\.phy\\.out()",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyExample(dir);
    dir.Write("a.phy", DATA);
    dir.Write("t.trees", c.trees);
    ProgramRun r = RunTavorn(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    const std::regex done("\nDone: " + c.done +
                          " \\(and ([0-9]+) more files listed above\\)\\.\n$");
    ASSERT_TRUE(std::regex_search(r.out, m, done)) << r.out;
    if (c.lnL != 0) {
      EXPECT_NEAR(std::stod(m[1]), c.lnL, 0.01);
    }
    // The files named and those counted are the list.
    const size_t named = 1 + Has(c.done, "json");
    EXPECT_EQ(std::stoul(m[2]) + named, ListedAsWritten(r.out).size());
  }
}

// ---- item: reproducible runs ----

// The seed is on the line after the banner, in the main output and in the
// JSON; given back (--seed or TAVORN_SEED) it repeats the run file for file.
TEST(Seed, PrintedAndRepeatsTheRun) {
  auto run = [](const TempDir& dir, const std::vector<std::string>& extra) {
    CopyExample(dir);
    std::vector<std::string> args = {"-s", "primates.phy", "-t", "primates.trees", "-m", "HKY+G4"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTavorn(dir, args, TAVORN_BIN, true);
  };
  TempDir first;
  ProgramRun r = run(first, {});
  ASSERT_EQ(r.status, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(r.out, m,
                        std::regex("^TAVORN in [^\n]*\nSeed: (-?[0-9]+) \\(TAVORN_SEED or --seed "
                                   "repeats the run\\)\n")))
      << r.out;
  const std::string seed = m[1];
  EXPECT_TRUE(Has(first.Read("primates.phy.out"), "\nseed used = " + seed + "\n"));
  EXPECT_TRUE(Has(first.Read("primates.phy.json"), "\"seed\": " + seed + ",\n"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* env;  // TAVORN_SEED, or null
  };
  for (const Case& c :
       {Case{"--seed", {"--seed", seed}, nullptr}, Case{"TAVORN_SEED", {}, seed.c_str()}}) {
    SCOPED_TRACE(c.name);
    TempDir again;
    CopyExample(again);
    if (c.env) setenv("TAVORN_SEED", c.env, 1);
    ProgramRun s =
        c.env ? RunTavorn(again, {"-s", "primates.phy", "-t", "primates.trees", "-m", "HKY+G4"})
              : run(again, c.args);
    if (c.env) unsetenv("TAVORN_SEED");
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(WithoutTimes(s.out), WithoutTimes(r.out));
    std::map<std::string, std::string> a = Results(first), b = Results(again);
    for (auto* files : {&a, &b})
      for (auto& [name, text] : *files) text = WithoutTimes(text);
    EXPECT_EQ(b, a);
  }
}

// ---- --version ----

// The version, the commit the build came from, the compiler, the kernels of
// this CPU and whether tavorn-mpi was built, each as the build and the CPU
// say it.
TEST(Version, SaysWhatWasBuilt) {
  struct Case {
    const char* bin;
    bool simd;  // the x87 build has the portable loops alone
  };
  for (const Case& c : {Case{TAVORN_BIN, true}, Case{TAVORN87_BIN, false}}) {
    SCOPED_TRACE(c.bin);
    TempDir dir;
    ProgramRun r = RunTavorn(dir, {"--version"}, c.bin);
    ASSERT_EQ(r.status, 0);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(r.out, m,
                         std::regex("tavorn [^\n]+\ncommit:   ([^\n]+)\ncompiler: ([^\n]+)\n"
                                    "kernels:  ([^\n]+)\nMPI:      ([^\n]+)\n")))
        << r.out;
    const std::string commit = m[1], compiler = m[2], kernels = m[3], mpi = m[4];
    // A commit of the source tree's repository, or "unknown" outside one.
    const std::string git =
        std::string("git -C ") + TAVORN_SOURCE_DIR + " rev-parse --git-dir > /dev/null 2>&1";
    if (system(git.c_str()) == 0) {
      ASSERT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{7,40}"))) << commit;
      const std::string known = std::string("git -C ") + TAVORN_SOURCE_DIR + " cat-file -e " +
                                commit + "^{commit} 2>/dev/null";
      EXPECT_EQ(system(known.c_str()), 0) << commit;
    } else {
      EXPECT_TRUE(commit == "unknown" || std::regex_match(commit, std::regex("[0-9a-f]{7,40}")))
          << commit;
    }
#if defined(__clang__)
    EXPECT_EQ(compiler.rfind("clang ", 0), 0u) << compiler;
#else
    EXPECT_EQ(compiler, std::string("GCC ") + __VERSION__);
#endif
    __builtin_cpu_init();
    const bool avx2 = c.simd && __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
    EXPECT_EQ(kernels.rfind("portable", 0), 0u) << kernels;
    EXPECT_EQ(Has(kernels, "AVX2"), avx2) << kernels;
    EXPECT_EQ(Has(kernels, "AVX-512"), avx512) << kernels;
    EXPECT_EQ(mpi.rfind("built", 0) == 0, std::string(TAVORN_MPI_BIN) != "") << mpi;
  }
}

}  // namespace
