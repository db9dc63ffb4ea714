// What a run does to the files already in its folder, run on the built
// program: an output never takes the place of an input or of another output;
// a run that fails or is interrupted leaves the older result files as they
// were, but for its main output file, which it keeps up to the failure with a
// line saying so; two runs never write in one folder at once; progress
// reaches a log file while the run goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Four sequences of eight sites (made up).
const std::string DATA = "4 8\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n";
const std::string TREES = "2\n((a,b),c,d);\n((a,c),b,d);\n";
const std::string CTL =
    "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\nrunmode = 0\n"
    "model = 4\nalpha = 0.5\nfix_alpha = 1\nRateAncestor = 1\n";

// Every file of the folder with its contents (the lock file aside).
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = e.path().filename().string();
    if (name != ".tavorn.lock" && e.is_regular_file()) files[name] = dir.Read(name);
  }
  return files;
}

void WriteInputs(const TempDir& dir) {
  dir.Write("tavorn.ctl", CTL);
  dir.Write("a.phy", DATA);
  dir.Write("t.trees", TREES);
}

// An output named like an input, or like another output, is refused before
// any file is written: the folder holds the same files afterwards.
TEST(Outputs, OutputNamedLikeAnInputOrAnotherOutputIsRefused) {
  struct Case {
    const char* option;  // the line that makes the clash
    const char* message;
  };
  const Case cases[] = {
      {"outfile = a.phy",
       "\nError: the output file a.phy (outfile) is the sequence file a.phy: choose another name"},
      {"outfile = ./t.trees",
       "\nError: the output file ./t.trees (outfile) is the tree file t.trees: choose"},
      {"outfile = tavorn.ctl",
       "\nError: the output file tavorn.ctl (outfile) is the control file tavorn.ctl"},
      {"outfile = link.phy",
       "\nError: the output file link.phy (outfile) is the sequence file a.phy"},
      {"outfile = in.tavorn", "(outfile) is the file of initial values in.tavorn"},
      {"outfile = rst",
       "\nError: the output file rst (outfile) is the program's output file rst: choose"},
      {"outfile = lnf",
       "\nError: the output file lnf (outfile) is the program's output file lnf: choose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    WriteInputs(dir);
    dir.Write("tavorn.ctl", CTL + c.option + "\n");
    std::filesystem::create_symlink("a.phy", dir.File("link.phy"));
    dir.Write("rst", "rst of an earlier run\n");
    auto before = Snapshot(dir);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_EQ(Snapshot(dir), before);
  }
  // An input of a name the program writes would be overwritten by it.
  struct InputCase {
    const char* option;
    const char* file;  // the input under the name of an output
    const char* message;
  };
  const InputCase inputs[] = {
      {"seqfile = rst", "rst",
       "\nError: the sequence file rst would be overwritten by the program's output file rst"},
      {"treefile = lnf", "lnf",
       "\nError: the tree file lnf would be overwritten by the program's output file lnf"},
  };
  for (const InputCase& c : inputs) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    WriteInputs(dir);
    dir.Write(c.file, c.file == std::string("rst") ? DATA : TREES);
    dir.Write("tavorn.ctl", CTL + c.option + "\n");
    auto before = Snapshot(dir);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_EQ(Snapshot(dir), before);
  }
  // Outputs to a device may share it.
  TempDir dir;
  WriteInputs(dir);
  dir.Write("tavorn.ctl", CTL + "outfile = /dev/null\n");
  EXPECT_EQ(RunTavorn(dir, {"tavorn.ctl"}).status, 0);
}

// After a good run, runs that fail leave its results as they were: those
// refused before any output is opened leave every file, and one that fails
// on its way keeps only its main output, marked incomplete.
TEST(Outputs, FailedRunKeepsTheResultsOfThePreviousRun) {
  struct Case {
    const char* name;
    const char* file;  // the input made bad
    std::string text;  // its bad contents ("" removes it)
    const char* message;
    bool mainOutputKept;  // the main output is this run's, up to the failure
  };
  const Case cases[] = {
      {"unknown control-file key", "tavorn.ctl", CTL + "kappa_x = 2\n",
       "\nError: option kappa_x in tavorn.ctl not recognised: the closest key is kappa (tavorn "
       "--help lists the options).\n",
       false},
      {"missing sequence file", "a.phy", "",
       "\nError: sequence file a.phy not found (seqfile in tavorn.ctl): check the name and the "
       "folder.\n",
       false},
      {"missing tree file", "t.trees", "",
       "\nError: cannot open t.trees: No such file or directory; check the name and the folder.\n",
       false},
      {"sequence file cut", "a.phy", "4 8\na  TCAG",
       "\nEOF at site 5, seq 1 of the sequence file a.phy\n", true},
      {"broken tree file", "t.trees", "2\n((a,b),c,d);\n((a,c),b,d));\n",
       "\nError: more ')' than '(' in tree.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteInputs(dir);
    ASSERT_EQ(RunTavorn(dir, {"tavorn.ctl"}).status, 0);
    auto good = Snapshot(dir);
    for (const char* f :
         {"results.txt", "rst", "rst1", "rub", "2base.t", "lnf", "in.tavorng", "rates"})
      ASSERT_TRUE(good.count(f)) << f;

    if (c.text.empty())
      std::filesystem::remove(dir.File(c.file));
    else
      dir.Write(c.file, c.text);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;

    auto after = Snapshot(dir);
    std::string out = after["results.txt"];
    if (c.mainOutputKept) {
      EXPECT_NE(out, good["results.txt"]);
      EXPECT_EQ(out.rfind("\nseed used = ", 0), 0u) << out;
      EXPECT_TRUE(Has(out, "\n\nThis run did not complete (")) << out;
      EXPECT_TRUE(Has(out, "): the results above are incomplete.\n")) << out;
    }
    // Nothing else changed, and no temporary file is left behind.
    for (auto& [name, text] : good) {
      if (name == c.file || (c.mainOutputKept && name == "results.txt")) continue;
      EXPECT_EQ(after[name], text) << name;
    }
    for (auto& [name, text] : after) EXPECT_TRUE(good.count(name)) << "new file " << name;
  }
}

// Missing, wrong or unreadable file names get a message that says what is
// wrong, before any result file is written.
TEST(Outputs, FileProblemsAreNamed) {
  struct Case {
    const char* name;
    std::string ctl;
    const char* message;
  };
  const std::string noOut = "seqfile = a.phy\ntreefile = t.trees\nrunmode = 0\n";
  const Case cases[] = {
      {"folder as control file", "",
       "\nError: d is a directory, not a file: give the name of a file.\n"},
      {"folder as sequence file", CTL + "seqfile = d\n",
       "\nError: sequence file d (seqfile in tavorn.ctl) cannot be read: Is a directory.\n"},
      {"no outfile line", noOut, "\nError: file name empty: tavorn.ctl sets no outfile.\n"},
      {"no treefile line", "seqfile = a.phy\noutfile = r.txt\n",
       "\nError: file name empty: tavorn.ctl sets no treefile.\n"},
      {"no seqfile line", "outfile = r.txt\nrunmode = 1\n",
       "\nError: file name empty: tavorn.ctl sets no seqfile.\n"},
      {"folder of the output missing", CTL + "outfile = none/r.txt\n",
       "\nError: cannot open none/r.txt for writing: No such file or directory; check the folder "
       "and its permissions.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteInputs(dir);
    std::filesystem::create_directory(dir.File("d"));
    if (!c.ctl.empty()) dir.Write("tavorn.ctl", c.ctl);
    ProgramRun r = RunTavorn(dir, {c.ctl.empty() ? "d" : "tavorn.ctl"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_FALSE(dir.Exists("rst"));
  }
  // A folder the program may not write in (the superuser may write anywhere).
  if (geteuid() != 0) {
    TempDir dir;
    WriteInputs(dir);
    chmod(dir.Path().c_str(), 0555);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    chmod(dir.Path().c_str(), 0755);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Has(r.out,
                    "\nError: cannot open results.txt for writing: Permission denied; check the "
                    "folder and its permissions.\n"))
        << r.out;
  }
}

// A fit that runs for a while: 40 sequences of 4000 sites (drawn from a fixed
// stream: a root sequence and a quarter of the sites changed in each) on a
// tree without lengths, REV with an estimated gamma shape.
void WriteLongFit(const TempDir& dir) {
  uint32_t w = 12345;
  auto next = [&w]() {
    w = 69069 * w + 1;
    return w >> 8;
  };
  const int ns = 40, ls = 4000;
  std::string root(ls, 'T');
  for (char& ch : root) ch = "TCAG"[next() % 4];
  std::string data = std::to_string(ns) + " " + std::to_string(ls) + "\n", tree = "s0";
  for (int i = 0; i < ns; i++) {
    std::string s = root;
    for (char& ch : s)
      if (next() % 4 == 0) ch = "TCAG"[next() % 4];
    data.append("s").append(std::to_string(i)).append("  ").append(s).push_back('\n');
    if (i) {
      tree.insert(tree.begin(), '(');
      tree.append(",s").append(std::to_string(i)).push_back(')');
    }
  }
  dir.Write("a.phy", data);
  dir.Write("t.trees", tree + ";\n");
  dir.Write("tavorn.ctl",
            "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 1\nrunmode = 0\n"
            "model = 7\nalpha = 0.5\nfix_alpha = 0\n");
}

// Starts the program in dir with its standard output in the file log
// outside the folder; returns its process id.
pid_t Start(const TempDir& dir, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY),
        out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    setenv("TAVORN_SEED", TEST_SEED, 1);
    execl(TAVORN_BIN, TAVORN_BIN, "tavorn.ctl", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits until the log holds text (the program writes progress line by line
// to a file, too); false after a minute.
bool WaitFor(const std::string& log, const std::string& text) {
  for (int i = 0; i < 600; i++) {
    if (Has(ReadFile(log), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The exit status, or -1 when the process did not exit by itself.
int WaitExit(pid_t pid) {
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return -1;
  return WEXITSTATUS(ws);
}

// SIGTERM and SIGINT during a fit end the run as an error does, with the
// status 128 + the signal's number; the older result files stay complete.
TEST(Outputs, SignalEndsTheRunAndKeepsTheOlderResults) {
  const struct {
    int sig;
    int status;
    const char* name;
  } signals[] = {{SIGTERM, 143, "SIGTERM"}, {SIGINT, 130, "SIGINT"}};
  for (const auto& s : signals) {
    SCOPED_TRACE(s.name);
    TempDir dir, logs;
    WriteLongFit(dir);
    for (const char* f : {"rst", "rst1", "rub", "2base.t", "lnf"})
      dir.Write(f, std::string("earlier ") + f + "\n");
    auto before = Snapshot(dir);
    const std::string log = logs.File("log");
    pid_t pid = Start(dir, log);
    ASSERT_GT(pid, 0);
    // The progress line of the fit is in the log while the fit goes on.
    bool started = WaitFor(log, "ntime & nrate & np:");
    kill(pid, s.sig);
    int status = WaitExit(pid);
    ASSERT_TRUE(started) << ReadFile(log);
    EXPECT_EQ(status, s.status) << ReadFile(log);
    EXPECT_TRUE(
        Has(ReadFile(log), std::string("\nInterrupted by ") + s.name + ": the run ends here.\n"));

    auto after = Snapshot(dir);
    std::string out = after["results.txt"];
    EXPECT_TRUE(Has(out, "\nTREE #  1:  ")) << out;
    EXPECT_TRUE(
        Has(out, std::string("\n\nThis run did not complete (interrupted by ") + s.name + ")"))
        << out;
    after.erase("results.txt");
    EXPECT_EQ(after, before);
  }
}

// A second run in a folder where one is running is refused and leaves its
// files alone; the first one goes on.
TEST(Outputs, SecondRunInTheFolderIsRefused) {
  TempDir dir, logs;
  WriteLongFit(dir);
  const std::string log = logs.File("log");
  pid_t pid = Start(dir, log);
  ASSERT_GT(pid, 0);
  bool started = WaitFor(log, "ntime & nrate & np:");
  ProgramRun second = RunTavorn(dir, {"tavorn.ctl"});
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 143);
  ASSERT_TRUE(started) << ReadFile(log);
  EXPECT_EQ(second.status, 255) << second.out;
  EXPECT_TRUE(Has(second.out, "\nError: another run of tavorn is writing its result files"))
      << second.out;
  // The lock ends with the process that held it.
  dir.Write("tavorn.ctl", CTL + "runmode = 1\n");
  dir.Write("a.phy", DATA);
  EXPECT_EQ(RunTavorn(dir, {"tavorn.ctl"}).status, 0);
}

}  // namespace
