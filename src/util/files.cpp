#include "util/files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "util/error.h"

namespace {

struct OpenEntry {
  FILE* f;
  std::string name;
  bool write;
};

// The files open now, in opening order. Owned here; entries leave on close.
std::vector<OpenEntry>& Registry() {
  static std::vector<OpenEntry> open;
  return open;
}

// Every name opened for writing in the run, first opening first.
std::vector<std::string>& Written() {
  static std::vector<std::string> names;
  return names;
}

FILE* Register(FILE* f, const std::string& name, const char* mode) {
  if (f) {
    bool write = strpbrk(mode, "wa+") != nullptr;
    Registry().push_back({f, name, write});
    auto& w = Written();
    if (write && std::find(w.begin(), w.end(), name) == w.end()) w.push_back(name);
  }
  return f;
}

void CheckNameLength(const std::string& name) {
  if (name.size() > MAX_FILENAME) {
    FatalError("file name longer than 255 characters: " + name.substr(0, 60) + "...");
  }
}

}  // namespace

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
  FILE* f = Register(fopen(name.c_str(), mode), name, mode);
  if (f) {
    return f;
  }
  printf("\nerror when opening file %s\n", name.c_str());
  if (!strchr(mode, 'r')) {
    EndRun(FAIL_STATUS, "cannot open file");
  }
  printf("tell me the full path-name of the file? ");
  fflush(stdout);
  std::string word;
  if (InputIsTerminal() && (std::cin >> word) && !word.empty() && word.size() <= MAX_FILENAME) {
    name = word;
    f = Register(fopen(name.c_str(), mode), name, mode);
    if (f) {
      return f;
    }
  }
  printf("Can't find the file.  I give up.\n");
  EndRun(FAIL_STATUS, "cannot find file");
}

FILE* OpenFile(const char* name, const char* mode) {
  std::string n = name ? name : "";
  return OpenFile(n, mode);
}

FILE* OpenFilePlain(const char* name, const char* mode) {
  if (!name || !*name || strlen(name) > MAX_FILENAME) {
    return nullptr;
  }
  return Register(fopen(name, mode), name, mode);
}

const std::vector<std::string>& FilesWritten() { return Written(); }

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
    FatalError("error writing file " + FileName(f) + ": " + strerror(errno));
  }
}

void CloseFile(FILE*& f) {
  if (!f) {
    return;
  }
  auto& reg = Registry();
  std::string name;
  for (size_t i = 0; i < reg.size(); i++) {
    if (reg[i].f == f) {
      name = reg[i].name;
      reg.erase(reg.begin() + static_cast<long>(i));
      break;
    }
  }
  bool bad = ferror(f) != 0;
  bad = (fclose(f) != 0) || bad;
  f = nullptr;
  if (bad) {
    FatalError("error writing file " + name);
  }
}

void CloseAllFiles(bool check) {
  auto& reg = Registry();
  std::string failed;
  while (!reg.empty()) {
    OpenEntry e = reg.back();
    reg.pop_back();
    bool bad = ferror(e.f) != 0;
    bad = (fclose(e.f) != 0) || bad;
    if (bad && e.write && failed.empty()) {
      failed = e.name;
    }
  }
  if (check && !failed.empty()) {
    FatalError("error writing file " + failed);
  }
}
