#include "util/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "util/error.h"

namespace {

struct OpenEntry {
  FILE* f;
  std::string name;  // the name the file was opened with
  bool write;
  // A file opened to be written from the start is written under a temporary
  // name in the folder of its target and renamed over the target once it is
  // complete, so that a run that fails never leaves a half-written file where
  // a complete one stood. Empty for files written in place (devices, pipes).
  std::string temp;
  std::string target;  // the file the temporary one replaces (a link's target)
  bool keep;           // put in place even when the run fails, with a note at its end
  bool noted = false;  // the note is written
};

FileRedirect* redirectTo = nullptr;

// Set for a run (DeferPlacing): a file closed complete waits in Closed() for
// the end of the run, so that all of a run's files take their places together.
bool deferring = false;
// Set by KeepEveryFile: a failure from now on keeps every file as written,
// unless a file could not be written (writeFailed): then none is complete.
bool keepEvery = false;
bool writeFailed = false;

// The files open now, in opening order. Owned here; entries leave on close.
std::vector<OpenEntry>& Registry() {
  static std::vector<OpenEntry> open;
  return open;
}

// Files closed complete whose temporaries wait for the end of the run to
// take their places, first closed first.
std::vector<OpenEntry>& Closed() {
  static std::vector<OpenEntry> closed;
  return closed;
}

// Stale files of earlier runs that the run removes once it is complete.
std::vector<std::string>& Removals() {
  static std::vector<std::string> names;
  return names;
}

// Every name opened for writing in the run, first opening first.
std::vector<std::string>& Written() {
  static std::vector<std::string> names;
  return names;
}

void CheckNameLength(const std::string& name) {
  if (name.size() > MAX_FILENAME) {
    FatalError("file name longer than 255 characters: " + name.substr(0, 60) + "...");
  }
}

bool ReadOnlyMode(const char* mode) { return strchr(mode, 'r') && !strchr(mode, '+'); }

// The permission bits a new file gets: those of the file it replaces, else
// what the umask allows.
mode_t NewFileMode(const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Opens name for writing from the start through a temporary file next to its
// target (see OpenEntry). Files that are not plain files, and links that lead
// nowhere, are opened in place. nullptr with errno set on failure.
FILE* OpenReplacing(const std::string& name, const char* mode, OpenEntry& e) {
  std::string target = name;
  struct stat st;
  bool exists = lstat(name.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char* real = realpath(name.c_str(), nullptr);
    exists = real && stat(real, &st) == 0;
    if (real) target = real;
    free(real);
    if (!exists) return fopen(name.c_str(), mode);
  }
  if (exists && !S_ISREG(st.st_mode)) return fopen(name.c_str(), mode);
  // A file the user may not write stays as it is, as it would with a plain open.
  if (exists && access(target.c_str(), W_OK) != 0) return nullptr;

  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmpl =
      dir + "." + (base.size() + 8 <= NAME_MAX ? base : std::string("tavorn")) + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = nullptr;
  if (fchmod(fd, NewFileMode(target)) != 0 || !(f = fdopen(fd, mode))) {
    int err = errno;
    close(fd);
    unlink(tmpl.c_str());
    errno = err;
    return nullptr;
  }
  e.temp = tmpl;
  e.target = target;
  return f;
}

// A file written again in the run (lnf for every gene or data set): the
// temporary of the earlier, closed one will not take the place.
void DropClosed(const std::string& target) {
  auto& closed = Closed();
  for (size_t i = 0; i < closed.size(); i++) {
    if (closed[i].target == target) {
      unlink(closed[i].temp.c_str());
      closed.erase(closed.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Opens and registers a file; nullptr with errno set when it cannot be opened.
// A folder is no file to read, although the system lets it be opened.
FILE* OpenRegistered(const std::string& name, const char* mode) {
  OpenEntry e{nullptr, name, strpbrk(mode, "wa+") != nullptr, "", "", false};
  struct stat st;
  if (ReadOnlyMode(mode) && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  if (redirectTo) return redirectTo->Open(name, mode);
  e.f = strchr(mode, 'w') ? OpenReplacing(name, mode, e) : fopen(name.c_str(), mode);
  if (e.f) {
    if (!e.temp.empty()) DropClosed(e.target);
    Registry().push_back(e);
    auto& w = Written();
    if (e.write && std::find(w.begin(), w.end(), name) == w.end()) w.push_back(name);
  }
  return e.f;
}

// Takes f out of the registry; false when it was not registered.
bool Unregister(FILE* f, OpenEntry& e) {
  auto& reg = Registry();
  for (size_t i = 0; i < reg.size(); i++) {
    if (reg[i].f == f) {
      e = reg[i];
      reg.erase(reg.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

// Closes the stream of an entry; false on a write error, with the reason in
// why. A write that failed earlier set the error mark; the final flush of
// what is left in the buffer usually gives its reason again.
bool CloseStream(OpenEntry& e, std::string& why) {
  bool bad = ferror(e.f) != 0;
  errno = 0;
  if (fclose(e.f) != 0) {
    bad = true;
    if (errno) why = strerror(errno);
  }
  e.f = nullptr;
  return !bad;
}

// Puts a closed temporary file in the place of its target (commit), or
// removes it. False when the rename failed (the temporary is then removed).
bool Place(const OpenEntry& e, bool commit, std::string& why) {
  if (e.temp.empty()) return true;
  if (commit && rename(e.temp.c_str(), e.target.c_str()) == 0) return true;
  if (commit) why = strerror(errno);
  unlink(e.temp.c_str());
  return !commit;
}

// The note that ends a file kept from a run that did not complete.
void WriteIncompleteNote(FILE* f, const std::string& why) {
  fprintf(f, "\n\nThis run did not complete (%s): the results above are incomplete.\n",
          why.empty() ? "it ended early" : why.c_str());
}

// A closed file kept with the note: the note is added to its temporary.
bool AddNote(const OpenEntry& e, const std::string& why) {
  FILE* f = fopen(e.temp.c_str(), "a");
  if (!f) return false;
  WriteIncompleteNote(f, why);
  bool bad = ferror(f) != 0;
  return fclose(f) == 0 && !bad;
}

}  // namespace

namespace {
std::string& Prefix() {
  static std::string prefix;
  return prefix;
}
}  // namespace

void SetResultPrefix(const std::string& prefix) { Prefix() = prefix; }

const std::string& ResultPrefix() { return Prefix(); }

std::string ResultName(const std::string& name) {
  return Prefix().empty() ? name : Prefix() + "." + name;
}

FileRedirect* SetFileRedirect(FileRedirect* redirect) {
  FileRedirect* before = redirectTo;
  redirectTo = redirect;
  return before;
}

bool InputIsTerminal() { return isatty(fileno(stdin)) != 0; }

void WaitForKey() {
  if (!InputIsTerminal()) {
    return;
  }
  fflush(stdout);
  getchar();
}

FILE* OpenFile(std::string& name, const char* mode) {
  if (name.empty()) {
    FatalError("file name empty.");
  }
  CheckNameLength(name);
  FILE* f = OpenRegistered(name, mode);
  if (f) {
    return f;
  }
  const int why = errno;
  if (why == EISDIR) FatalError(name + " is a directory, not a file: give the name of a file");
  if (!strchr(mode, 'r'))
    FatalError("cannot open " + name + " for writing: " + strerror(why) +
               "; check the folder and its permissions");
  printf("\nerror when opening file %s: %s\n", name.c_str(), strerror(why));
  printf("tell me the full path-name of the file? ");
  fflush(stdout);
  std::string word;
  if (InputIsTerminal() && (std::cin >> word) && !word.empty() && word.size() <= MAX_FILENAME) {
    name = word;
    f = OpenRegistered(name, mode);
    if (f) {
      return f;
    }
  }
  printf("Can't find the file.  I give up.\n");
  FatalError("cannot open " + name + ": " + strerror(why) + "; check the name and the folder");
}

FILE* OpenFile(const char* name, const char* mode) {
  std::string n = name ? name : "";
  return OpenFile(n, mode);
}

FILE* OpenFilePlain(const char* name, const char* mode) {
  if (!name || !*name || strlen(name) > MAX_FILENAME) {
    errno = ENOENT;
    return nullptr;
  }
  return OpenRegistered(name, mode);
}

void KeepWhenIncomplete(FILE* f) {
  for (auto& e : Registry()) {
    if (e.f == f) {
      e.keep = true;
    }
  }
}

const std::vector<std::string>& FilesWritten() { return Written(); }

std::vector<std::string> FilesWithResults() {
  std::vector<std::string> names;
  for (const std::string& n : Written()) {
    struct stat st;
    if (stat(n.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0)) continue;
    names.push_back(n);
  }
  return names;
}

std::string FileName(FILE* f) {
  for (const auto& e : Registry()) {
    if (e.f == f) {
      return e.name;
    }
  }
  return "";
}

void FlushFile(FILE* f) {
  if (f && (fflush(f) != 0 || ferror(f))) {
    writeFailed = true;
    FatalError("error writing file " + FileName(f) + ": " + strerror(errno));
  }
}

void CloseFile(FILE*& f) {
  if (!f) {
    return;
  }
  OpenEntry e{f, "", true, "", "", false};
  bool registered = Unregister(f, e);
  f = nullptr;
  std::string why;
  bool ok = CloseStream(e, why);
  if (ok && deferring && registered && !e.temp.empty()) {
    Closed().push_back(e);
    return;
  }
  if (!Place(e, ok, why) || !ok) {
    writeFailed = writeFailed || e.write;
    FatalError((e.write ? "error writing file " : "error reading file ") + e.name +
               (why.empty() ? "" : ": " + why));
  }
}

void DeferPlacing(bool on) { deferring = on; }

void KeepEveryFile(FILE* noted) {
  keepEvery = true;
  KeepWhenIncomplete(noted);
}

bool EveryFileKept() { return keepEvery && !writeFailed; }

void RemoveWhenComplete(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Removals().push_back(name);
}

void CloseAllFiles(bool check, const std::string& why) {
  auto& reg = Registry();
  auto& closed = Closed();
  std::string failed;
  auto fail = [&failed](const OpenEntry& e, const std::string& reason) {
    if (!e.write) return;
    writeFailed = true;
    if (failed.empty()) failed = e.name + (reason.empty() ? "" : ": " + reason);
  };
  // 1. The files still open, last opened first; in a failed run the marked
  // ones end with the note.
  while (!reg.empty()) {
    OpenEntry e = reg.back();
    reg.pop_back();
    e.noted = !check && e.keep && e.write;
    if (e.noted) WriteIncompleteNote(e.f, why);
    std::string reason;
    if (!CloseStream(e, reason)) {
      fail(e, reason);
      if (!e.temp.empty()) unlink(e.temp.c_str());
    } else if (!e.temp.empty()) {
      closed.push_back(e);
    }
  }
  if (check && !failed.empty()) FatalError("error writing file " + failed);

  // 2. Every file takes its place now, all together. A failed run puts in
  // place only the marked ones (all of them after KeepEveryFile, when every
  // file could be written); the older files of the other names stay.
  if (!check) {
    for (OpenEntry& e : closed) {
      if (e.keep && !e.noted && !AddNote(e, why)) e.keep = false;
    }
  }
  const bool every = check || (keepEvery && !writeFailed);
  if (every) {
    for (const std::string& name : Removals()) unlink(name.c_str());
  }
  Removals().clear();
  for (OpenEntry& e : closed) {
    std::string reason;
    if (!Place(e, every || e.keep, reason)) fail(e, reason);
  }
  closed.clear();
  keepEvery = writeFailed = false;
  if (check && !failed.empty()) FatalError("error writing file " + failed);
}

int CloseAfterFailure(int status, const std::string& why) {
  try {
    CloseAllFiles(status == 0, why);
  } catch (const RunEnd& e) {
    status = e.status;
  }
  return status;
}
