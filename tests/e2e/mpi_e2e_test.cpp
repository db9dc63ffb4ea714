// Data sets of one run shared among the processes of an MPI job
// (tavorn-mpi), and the random stream of every data set its own
// (streams = 1), on the built programs: every file an MPI run leaves, and
// its screen but for the times, are those of tavorn with streams = 1 and the
// same seed, for any number of processes; a data set that ends the run ends
// it at the same place with the same status. The MPI cases are skipped when
// tavorn-mpi was not built or mpirun is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"

namespace {

const std::string MPI_BIN = TAVORN_MPI_BIN;

// mpirun on the PATH, or "".
std::string FindMpirun() {
  const char* path = getenv("PATH");
  std::string p = path ? path : "";
  for (size_t a = 0; a <= p.size();) {
    size_t b = p.find(':', a);
    if (b == std::string::npos) b = p.size();
    std::string cand = p.substr(a, b - a) + "/mpirun";
    if (access(cand.c_str(), X_OK) == 0) return cand;
    a = b + 1;
  }
  return "";
}

// 240 sites of the primate alignment with ambiguity codes and gaps
// (tests/data/lik_ambig.phy) under HKY85+G4 on two trees (the example's
// and one with Homo and Gorilla swapped), so that the tree tests draw their
// RELL samples from the random stream; ancestral sequences and rates for
// sites fill rst and rates; standard errors are on.
const std::string TREES =
    "2\n"
    "(Tarsius_syrichta,Lemur_catta,((((((Homo_sapiens,Pan),Gorilla),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n"
    "(Tarsius_syrichta,Lemur_catta,((((((Gorilla,Pan),Homo_sapiens),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n";

std::string Control(const std::string& seqfile, int ndata, const std::string& more = "") {
  return "seqfile = " + seqfile +
         "\ntreefile = primates.trees\noutfile = results.txt\nnoisy = 2\n"
         "runmode = 0\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 0\nalpha = 0.5\nncatG = 4\n"
         "getSE = 1\nRateAncestor = 1\nndata = " +
         std::to_string(ndata) + "\n" + more;
}

// The times of a run ("0:01", "1:02:03") made alike.
std::string WithoutTimes(const std::string& s) {
  static const std::regex t("[0-9]+:[0-9][0-9](:[0-9][0-9])?"), run("\"run_time_seconds\": [0-9]+");
  return std::regex_replace(std::regex_replace(s, t, "T"), run, "\"run_time_seconds\": T");
}

// Every file of the folder (the lock file aside), times made alike.
std::map<std::string, std::string> Files(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = e.path().filename().string();
    if (name != ".tavorn.lock" && e.is_regular_file()) files[name] = WithoutTimes(dir.Read(name));
  }
  return files;
}

// The first line of every replicate.
const std::string HEAD = "    12    240";

// Eight bootstrap replicates of the alignment, written by tavorn into dir
// as boot.txt.
void WriteReplicates(const TempDir& dir, int n = 8) {
  dir.CopyFromSource("tests/data/lik_ambig.phy", "primates.phy");
  dir.Write("boot.ctl", Control("primates.phy", 1, "bootstrap = " + std::to_string(n) + "\n"));
  dir.Write("primates.trees", TREES);
  ProgramRun r = RunTavorn(dir, {"boot.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(dir.Exists("boot.txt"));
  std::filesystem::remove(dir.File("boot.ctl"));
  std::filesystem::remove(dir.File("primates.phy"));
}

// The same replicates with a letter J in the second sequence of replicate
// number bad (1-based).
void SpoilReplicate(const TempDir& dir, int bad) {
  std::string text = dir.Read("boot.txt");
  size_t at = std::string::npos;
  for (int k = 0; k < bad; k++) at = text.find(HEAD, at + 1);
  at = text.find('\n', at);
  at = text.find('\n', at + 1);  // the end of the first sequence
  text[at + 31] = 'J';
  dir.Write("boot.txt", text);
}

struct Result {
  int status;
  std::string screen;
  std::map<std::string, std::string> files;
};

Result RunIn(const TempDir& dir, const std::vector<std::string>& args, const std::string& bin) {
  ProgramRun r = RunTavorn(dir, args, bin);
  return {r.status, WithoutTimes(r.out), Files(dir)};
}

// The run of tavorn on the replicates of src, in a folder of its own.
Result OneProcess(const TempDir& src, const std::string& ctl) {
  TempDir dir;
  for (const char* f : {"boot.txt", "primates.trees"})
    std::filesystem::copy_file(src.File(f), dir.File(f));
  dir.Write("run.ctl", ctl);
  return RunIn(dir, {"run.ctl"}, TAVORN_BIN);
}

void MpiEnvironment() {
  setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  // The MPI library keeps its own memory to the end of the process.
  if (TAVORN_SANITIZED) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
}

// tavorn-mpi on np processes in dir with the arguments args.
Result MpiIn(const TempDir& dir, int np, const std::vector<std::string>& args) {
  MpiEnvironment();
  std::vector<std::string> all = {"-np", std::to_string(np), "--oversubscribe", MPI_BIN};
  all.insert(all.end(), args.begin(), args.end());
  return RunIn(dir, all, FindMpirun());
}

Result MpiRun(const TempDir& src, const std::string& ctl, int np) {
  TempDir dir;
  for (const char* f : {"boot.txt", "primates.trees"})
    std::filesystem::copy_file(src.File(f), dir.File(f));
  dir.Write("run.ctl", ctl);
  return MpiIn(dir, np, {"run.ctl"});
}

void ExpectSame(const Result& one, const Result& mpi, int np) {
  EXPECT_EQ(mpi.status, one.status) << "np " << np;
  EXPECT_EQ(mpi.screen, one.screen) << "np " << np;
  std::vector<std::string> a, b;
  for (const auto& [name, text] : one.files) a.push_back(name);
  for (const auto& [name, text] : mpi.files) b.push_back(name);
  EXPECT_EQ(b, a) << "np " << np;
  for (const auto& [name, text] : one.files) {
    if (name == "run.ctl") continue;  // the input, which may leave streams out
    auto it = mpi.files.find(name);
    if (it != mpi.files.end()) {
      EXPECT_TRUE(it->second == text) << name << " differs with np " << np;
    }
  }
}

class MpiRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (MPI_BIN.empty()) GTEST_SKIP() << "tavorn-mpi was not built";
    if (FindMpirun().empty()) GTEST_SKIP() << "mpirun not found";
  }
};

// Every output file, and the screen, of 8 replicates on 1, 2 and 4
// processes: those of tavorn with streams = 1; for the fit on the trees and
// for a search (stepwise addition, whose trees go to rst1).
TEST_F(MpiRuns, EveryFileIsThatOfOneProcess) {
  TempDir src;
  WriteReplicates(src);
  struct Case {
    std::string more;
    std::vector<int> nps;
  };
  const std::string search =
      "runmode = 3\nmethod = 1\nRateAncestor = 0\nfix_alpha = 1\nalpha = 0\ngetSE = 0\n";
  for (const Case& c : {Case{"", {1, 2, 4}}, Case{search, {3}}}) {
    const std::string ctl = Control("boot.txt", 8, c.more + "streams = 1\n");
    Result one = OneProcess(src, ctl);
    ASSERT_EQ(one.status, 0) << one.screen;
    for (const char* f : {"results.txt", "rst", "rst1", "rub", "2base.t"})
      EXPECT_TRUE(one.files.count(f)) << f;
    EXPECT_NE(one.screen.find("Data set    8"), std::string::npos);
    // tavorn-mpi takes every data set on a stream of its own even when the
    // control file does not ask for it.
    const std::string unasked = Control("boot.txt", 8, c.more);
    for (int np : c.nps) ExpectSame(one, MpiRun(src, np == 2 ? unasked : ctl, np), np);
  }
}

// A replicate with bad data ends the run where tavorn ends it: the data sets
// before it written, its message, the status 255, the same files kept.
TEST_F(MpiRuns, BadReplicateEndsTheRunAsInOneProcess) {
  TempDir src;
  WriteReplicates(src);
  SpoilReplicate(src, 5);
  const std::string ctl = Control("boot.txt", 8, "streams = 1\n");
  Result one = OneProcess(src, ctl);
  ASSERT_EQ(one.status, 255);
  ASSERT_NE(one.screen.find("Data set    5"), std::string::npos);
  ASSERT_EQ(one.screen.find("Data set    6"), std::string::npos);
  for (int np : {2, 4}) {
    Result mpi = MpiRun(src, ctl, np);
    ExpectSame(one, mpi, np);
  }
}

// The bootstrap supports of one data set, whose replicates the processes
// share: every file and the screen are those of tavorn with the same seed,
// on 1 and 3 processes. A replicate that draws no pyrimidine stops HKY85
// ("Y or R = 0"): the first such replicate in order ends the run, as in one
// process, whichever process met it first (seed 5: replicate 9 is the first
// of several, seed 7: replicate 7).
TEST_F(MpiRuns, SupportsAreThoseOfOneProcess) {
  const std::string onePyrimidineSite =
      "5 12\na  AGAGAGAGAGAC\nb  AGAGAAAGAGAC\nc  AGGGAAAGAGGC\nd  AAGGAAAGAGAC\ne  AGAGGGAGAAAC\n";
  const struct {
    const char* what;
    std::string data;  // "" the example's alignment
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"primates",
       "",
       {"-s", "data.phy", "-m", "HKY+G4", "-b", "6", "--seed", "5"},
       0,
       "supports of 6"},
      {"replicate 9 fails",
       onePyrimidineSite,
       {"-s", "data.phy", "-m", "HKY", "-b", "20", "--seed", "5"},
       255,
       "\nError: in bootstrap replicate 9: Y or R = 0"},
      {"replicate 7 fails",
       onePyrimidineSite,
       {"-s", "data.phy", "-m", "HKY", "-b", "20", "--seed", "7"},
       255,
       "\nError: in bootstrap replicate 7: Y or R = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = [&c](const TempDir& dir) {
      if (c.data.empty())
        dir.CopyFromSource("examples/primates.phy", "data.phy");
      else
        dir.Write("data.phy", c.data);
    };
    TempDir alone;
    data(alone);
    const Result one = RunIn(alone, c.args, TAVORN_BIN);
    ASSERT_EQ(one.status, c.status) << one.screen;
    EXPECT_NE(one.screen.find(c.message), std::string::npos) << one.screen;
    for (int np : {1, 3}) {
      TempDir dir;
      data(dir);
      ExpectSame(one, MpiIn(dir, np, c.args), np);
    }
  }
}

// The process of rank r among the children of the launcher pid, or -1.
pid_t RankProcess(pid_t launcher, int r) {
  const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(r);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != launcher) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string var;
    while (std::getline(env, var, '\0'))
      if (var == want) return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

// The job of 3 processes on args in dir, with the process of rank 1 killed
// wait milliseconds after it appears: the run ends with a message and a
// failure status, without a hang; the main output (outfile) says that the
// run did not complete.
void KillRankOne(const TempDir& dir, const std::vector<std::string>& args, int wait,
                 const std::string& outfile) {
  MpiEnvironment();
  const std::string mpirun = FindMpirun(), log = dir.File("screen.log");
  std::vector<std::string> all = {mpirun, "-np", "3", "--oversubscribe", MPI_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY),
        out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("TAVORN_SEED", TEST_SEED, 1);
    execv(mpirun.c_str(), argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  pid_t victim = -1;
  for (int i = 0; i < 300 && victim < 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    victim = RankProcess(pid, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  if (victim > 0) kill(victim, SIGKILL);
  int ws = 0;
  bool ended = false;
  for (int i = 0; i < 1200 && !ended; i++) {
    ended = waitpid(pid, &ws, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &ws, 0);
  }
  ASSERT_GT(victim, 0) << "no process of rank 1 found";
  ASSERT_TRUE(ended) << "the job did not end within 2 minutes of the death of a process";
  EXPECT_TRUE(!WIFEXITED(ws) || WEXITSTATUS(ws) != 0);
  std::string out = dir.Read("screen.log");
  EXPECT_NE(out.find("exited on signal 9"), std::string::npos) << out;
  if (dir.Exists(outfile)) {
    EXPECT_NE(dir.Read(outfile).find("This run did not complete"), std::string::npos);
  }
}

TEST_F(MpiRuns, ADeadProcessEndsTheRun) {
  TempDir src, dir;
  // Enough replicates that the job is still fitting when the process dies
  // (8 of these fits end within the time mpirun takes to stop the job).
  WriteReplicates(src, 96);
  std::filesystem::copy_file(src.File("boot.txt"), dir.File("boot.txt"));
  dir.Write("primates.trees", TREES);
  // REV with a gamma shape from the first data set on: fits of a while.
  dir.Write("run.ctl", Control("boot.txt", 96, "model = 7\nstreams = 1\n"));
  KillRankOne(dir, {"run.ctl"}, 500, "results.txt");
}

// The same while the processes search bootstrap replicates of one data set
// (200 of the primates under REV+G4 take far longer than the 2 s before
// the process dies).
TEST_F(MpiRuns, ADeadProcessEndsTheSupports) {
  TempDir dir;
  dir.CopyFromSource("examples/primates.phy", "primates.phy");
  KillRankOne(dir, {"-s", "primates.phy", "-m", "REV+G4", "-b", "200"}, 2000, "primates.phy.out");
}

// With streams = 1 a data set's results do not depend on the data sets
// before it: replicate 2 gives the same lines after replicate 1 as after
// the first 100 sites of replicate 3, whose fit and tree tests draw other
// numbers of random numbers (without the option the estimates and the RELL
// proportions of replicate 2 move). With one data set the option changes
// nothing (the first data set takes the run's seed itself).
TEST(Streams, ADataSetDoesNotDependOnTheOnesBeforeIt) {
  TempDir src;
  WriteReplicates(src);
  std::string boot = src.Read("boot.txt");
  size_t second = boot.find(HEAD, 1), third = boot.find(HEAD, second + 1);
  ASSERT_NE(third, std::string::npos);
  const std::string r1 = boot.substr(0, second), r2 = boot.substr(second, third - second);
  // Replicate 3 cut to its first 100 sites: the name in 22 columns, then 10
  // blocks of 10 sites with a blank between them.
  std::string r3 = "    12    100\n";
  size_t line = boot.find('\n', third) + 1;
  for (int i = 0; i < 12; i++) {
    size_t end = boot.find('\n', line);
    r3 += boot.substr(line, 22 + 109) + "\n";
    line = end + 1;
  }
  r3 += "\n";

  auto secondDataSet = [&](const std::string& first) {
    TempDir dir;
    dir.Write("boot.txt", first + r2);
    dir.Write("primates.trees", TREES);
    dir.Write("run.ctl", Control("boot.txt", 2, "streams = 1\n"));
    ProgramRun r = RunTavorn(dir, {"run.ctl"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string res = WithoutTimes(dir.Read("results.txt"));
    size_t at = res.find("Data set    2");
    return at == std::string::npos ? std::string() : res.substr(at);
  };
  std::string after1 = secondDataSet(r1), after3 = secondDataSet(r3);
  ASSERT_FALSE(after1.empty());
  EXPECT_EQ(after1, after3);

  std::map<std::string, std::string> plain, own;
  for (auto [more, files] :
       {std::pair{std::string(), &plain}, std::pair{std::string("streams = 1\n"), &own}}) {
    TempDir dir;
    dir.Write("boot.txt", r2);
    dir.Write("primates.trees", TREES);
    dir.Write("run.ctl", Control("boot.txt", 1, more));
    ASSERT_EQ(RunTavorn(dir, {"run.ctl"}).status, 0);
    *files = Files(dir);
    files->erase("run.ctl");
    // The summary names the option as given.
    for (auto& [name, text] : *files)
      text = std::regex_replace(text, std::regex("\"streams\": [01]"), "\"streams\": S");
  }
  EXPECT_EQ(plain, own);
}

}  // namespace

// What every process would print is printed once: the version, and the
// refusal of an unknown option.
TEST_F(MpiRuns, VersionAndRefusalArePrintedOnce) {
  TempDir dir;
  setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  if (TAVORN_SANITIZED) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  ProgramRun v =
      RunTavorn(dir, {"-np", "3", "--oversubscribe", MPI_BIN, "--version"}, FindMpirun());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, RunTavorn(dir, {"--version"}).out);  // one line, once
  ProgramRun x = RunTavorn(dir, {"-np", "3", "--oversubscribe", MPI_BIN, "-x"}, FindMpirun());
  EXPECT_NE(x.status, 0);
  const std::string refusal = "\nError: unknown option -x.\n";
  const size_t at = x.out.find(refusal);
  EXPECT_NE(at, std::string::npos) << x.out;
  EXPECT_EQ(x.out.find(refusal, at + 1), std::string::npos) << x.out;
}
