// Running the built program in a temporary folder of its own.
//   TempDir dir;                       // a fresh folder, removed afterwards
//   dir.Write("tavorn.ctl", "...");    // input files
//   ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
//   r.status (exit status, 255 for a failed run), r.out (standard output),
//   r.err (standard error), dir.Read("results.txt") (a result file)
// Standard input is /dev/null, so the program never waits for the keyboard.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavorn-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::abort();
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  // Copies a file of the source tree (path relative to it) into the folder.
  void CopyFromSource(const std::string& relpath, const std::string& name) const {
    std::filesystem::copy_file(std::string(TAVORN_SOURCE_DIR) + "/" + relpath, File(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
  // The whole file, or "" when it does not exist.
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

// The bundled example (control file, alignment, tree file) copied into dir.
inline void CopyExample(const TempDir& dir) {
  for (const char* f : {"tavorn.ctl", "primates.phy", "primates.trees"})
    dir.CopyFromSource(std::string("examples/") + f, f);
}

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error (sanitizer reports land here)
};

namespace run_program_detail {
inline std::string Slurp(int fd) {
  std::string s;
  char buf[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}
inline int TempFile() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavorn-out-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    std::abort();
  }
  unlink(tmpl.c_str());
  return fd;
}
}  // namespace run_program_detail

// The seed of every test run unless a test asks for the clock's: fits start
// from random values, and a test must not pass or fail with the time of day.
inline const char* const TEST_SEED = "20261221";

// Runs bin (default: the tavorn built with the tests) with args in dir.
inline ProgramRun RunTavorn(const TempDir& dir, const std::vector<std::string>& args = {},
                            const std::string& bin = TAVORN_BIN, bool clockSeed = false) {
  using namespace run_program_detail;
  int out = TempFile(), err = TempFile();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.Path().c_str()) != 0) {
      _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (clockSeed) {
      unsetenv("TAVORN_SEED");
    } else if (!getenv("TAVORN_SEED")) {
      setenv("TAVORN_SEED", TEST_SEED, 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const auto& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun r;
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) {
    r.status = WEXITSTATUS(ws);
  }
  r.out = Slurp(out);
  r.err = Slurp(err);
  close(out);
  close(err);
  return r;
}

// In a child process: the seed of the tests, then the tavorn built with the
// tests in place of the process, with args.
[[noreturn]] inline void ExecTavorn(const std::vector<std::string>& args) {
  setenv("TAVORN_SEED", TEST_SEED, 1);
  std::vector<char*> argv = {const_cast<char*>(TAVORN_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(TAVORN_BIN, argv.data());
  _exit(127);
}

// Runs the tavorn built with the tests in dir with standard error on a
// pseudo-terminal, and standard output on it too (both) or into the file
// screen.txt of dir. r.err is what the terminal received.
inline ProgramRun RunOnATerminal(const TempDir& dir, const std::vector<std::string>& args,
                                 bool both) {
  ProgramRun r;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  const std::string outPath = dir.File("screen.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = both ? slave : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    ExecTavorn(args);
  }
  close(slave);
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    r.err.append(buf, static_cast<size_t>(n));
  int ws = 0;
  waitpid(pid, &ws, 0);
  close(master);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = both ? r.err : dir.Read("screen.txt");
  return r;
}
