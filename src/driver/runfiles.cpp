#include "driver/runfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include "core/com.h"
#include "util/error.h"
#include "util/files.h"

namespace {

// The lock file in the working folder (with a prefix dir/P: dir/.P.tavorn.lock).
// Left in place: removing it would let a third run lock a new file while the
// second still holds the old one.
constexpr const char* LOCKFILE = ".tavorn.lock";

std::string LockFileName() {
  const std::string& p = ResultPrefix();
  if (p.empty()) return LOCKFILE;
  const size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  return dir + "." + p.substr(slash == std::string::npos ? 0 : slash + 1) + LOCKFILE;
}

struct NamedFile {
  std::string name;
  std::string what;  // how the messages call it
};

std::string Canonical(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p =
      std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  return ec ? name : p.string();
}

// True when a and b lead to the same plain file (or to the same place where
// none is yet). Devices and pipes (/dev/null, /dev/stdout) may take any
// number of outputs.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if ((ea && !S_ISREG(sa.st_mode)) || (eb && !S_ISREG(sb.st_mode))) return false;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return Canonical(a) == Canonical(b);
}

// A gene file of Mgene = 1 ("Gene%d.seq", prefixed as the other results).
bool IsGeneFile(const std::string& name) {
  static const std::regex gene("Gene[0-9]+\\.seq");
  const std::string first = "Gene1.seq";
  const std::filesystem::path where = ResultName(first), p = Canonical(name);
  const std::string dir = where.parent_path().string();
  std::string lead = where.filename().string(), file = p.filename().string();
  lead.resize(lead.size() - first.size());  // the prefix's own part, with its dot
  return p.parent_path() == Canonical(dir.empty() ? "." : dir) && file.size() > lead.size() &&
         file.compare(0, lead.size(), lead) == 0 &&
         std::regex_match(file.substr(lead.size()), gene);
}

[[noreturn]] void NoName(const std::string& ctlf, const char* key) {
  FatalError("file name empty: " + ctlf + " sets no " + key);
}

// The fixed-name files this run may write besides the main output file.
std::vector<std::string> FixedOutputs() {
  std::vector<std::string> out = {"rub", "rst", "rst1", "2base.t"};
  if (com.getSE == 2) out.push_back("rst2");
  if (com.runmode == 0) {
    for (const char* f : {"lnf", "rates", "in.tavorng"}) out.push_back(f);
    if (com.RateAncestor)
      for (const char* f : {"ancestral.tsv", "rates.tsv"}) out.push_back(f);
  }
  if (com.bootstrap) out.push_back("boot.txt");
  for (std::string& name : out) name = ResultName(name);
  if (!ResultPrefix().empty())
    for (const char* ext : {"json", "tree", "dated.nex", "html"})
      out.push_back(SummaryFileName(ext));
  if (com.support)
    for (const char* ext : {"support.tree", "boottrees"}) out.push_back(SummaryFileName(ext));
  return out;
}

void CheckNoClash(const std::vector<NamedFile>& inputs) {
  const bool genefiles = com.Mgene == 1 && com.verbose;
  for (const NamedFile& in : inputs) {
    if (!in.name.empty() && SameFile(com.outfile, in.name))
      FatalError("the output file " + com.outfile + " (outfile) is the " + in.what + " " + in.name +
                 ": choose another name for outfile");
  }
  for (const std::string& fixed : FixedOutputs()) {
    if (SameFile(com.outfile, fixed))
      FatalError("the output file " + com.outfile + " (outfile) is the program's output file " +
                 fixed + ": choose another name for outfile");
    for (const NamedFile& in : inputs) {
      if (!in.name.empty() && SameFile(in.name, fixed))
        FatalError("the " + in.what + " " + in.name +
                   " would be overwritten by the program's output file " + fixed + ": rename it");
    }
  }
  if (genefiles && IsGeneFile(com.outfile))
    FatalError("the output file " + com.outfile +
               " (outfile) is one of the gene files Gene#.seq of Mgene = 1" +
               ": choose another name for outfile");
  for (const NamedFile& in : inputs) {
    if (genefiles && !in.name.empty() && IsGeneFile(in.name))
      FatalError("the " + in.what + " " + in.name +
                 " would be overwritten by a gene file of Mgene = 1: rename it");
  }
}

// The tree file is read more than once (checked here, then read tree by
// tree): a folder or a named pipe cannot serve, and opening a pipe without
// a writer would wait for ever.
void CheckTreeFileKind(const std::string& ctlf) {
  struct stat st;
  if (com.treef.empty() || stat(com.treef.c_str(), &st) != 0) return;
  const std::string name = "the tree file " + com.treef + " (treefile in " + ctlf + ")";
  if (S_ISDIR(st.st_mode))
    FatalError(name + " is a directory: give the name of the file that holds the trees");
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    FatalError(name +
               " is a named pipe, not a file: the trees are read from it more than once; save them "
               "in a file and give its name");
}

}  // namespace

FILE* CheckRunFiles(const std::string& ctlfile) {
  // Where the names were given, as the messages say it.
  const std::string ctlf = ctlfile.empty() ? "the command line" : ctlfile;
  const bool multilocus = com.clock == 5 || com.clock == 6;
  const bool trees = com.runmode == 0 && !multilocus;
  if (com.outfile.empty()) NoName(ctlf, "outfile");
  if (!multilocus && com.seqf.empty()) NoName(ctlf, "seqfile");
  if (trees && com.treef.empty()) NoName(ctlf, "treefile");

  FILE* fseq = nullptr;
  if (!multilocus) {
    fseq = OpenFilePlain(com.seqf.c_str(), "r");
    if (!fseq) {
      if (errno == ENOENT)
        FatalError("sequence file " + com.seqf + " not found (seqfile in " + ctlf +
                   "): check the name and the folder");
      FatalError("sequence file " + com.seqf + " (seqfile in " + ctlf +
                 ") cannot be read: " + strerror(errno));
    }
  }
  if (trees || multilocus) CheckTreeFileKind(ctlf);
  if (trees) {
    // Opened once here so that a missing tree file is found before any
    // result file is touched (the prompt may give another name).
    FILE* ftree = OpenFile(com.treef, "r");
    CloseFile(ftree);
  }

  // The folders the results go to: a missing or read-only one is found
  // before the first result file is opened. A device (/dev/null) is
  // written in place.
  for (const std::string& out : {com.outfile, ResultName("rst")}) {
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
    std::string dir = std::filesystem::path(out).parent_path().string();
    if (access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) {
      FatalError("cannot open " + out + " for writing: " + strerror(errno) +
                 "; check the folder and its permissions");
    }
  }

  std::vector<NamedFile> inputs = {{ctlfile, "control file"}};
  if (!multilocus) inputs.push_back({com.seqf, "sequence file"});
  if (trees || multilocus) inputs.push_back({com.treef, "tree file"});
  if (com.runmode != -2) inputs.push_back({"in.tavorn", "file of initial values"});
  CheckNoClash(inputs);
  return fseq;
}

void LockFolder() {
  const std::string lockfile = LockFileName();
  int fd = open(lockfile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A folder where no lock can be made (read-only, or no locks on this file
  // system) is left to the opening of the result files to report.
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && ResultPrefix().empty())
      FatalError(
          "another run of tavorn is writing its result files (rst, rst1, rub, lnf, ...) in this "
          "folder "
          "(lock file " +
          lockfile +
          "): wait until it ends, run in another folder, or give this run "
          "a prefix of its own (--prefix P or prefix = P)");
    if (errno == EWOULDBLOCK)
      FatalError("another run of tavorn with prefix " + ResultPrefix() +
                 " is writing its result files (" + ResultName("rst") + ", " + ResultName("lnf") +
                 ", ...) (lock file " + lockfile +
                 "): wait until it ends, or give this run another prefix");
    close(fd);
  }
  // The descriptor stays open: the lock lasts as long as the process.
}

std::string SummaryFileName(const std::string& ext) {
  return ResultPrefix().empty() ? com.outfile + "." + ext : ResultName(ext);
}
