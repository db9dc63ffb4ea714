// Shared pieces of the fuzz targets: the input as a file, standard output
// silenced while a reader runs, and the end of a run turned into a return.
//
// Every target defines LLVMFuzzerTestOneInput. The same targets are linked
// into the libFuzzer binaries (scripts/fuzz.sh) and into the replay test that
// runs every corpus and crash file under the sanitizers (fuzz_replay_test.cpp).
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "util/error.h"
#include "util/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Standard output goes to /dev/null while the object lives (the readers print
// their progress and messages there); TAVORN_FUZZ_VERBOSE=1 keeps it.
class Silence {
 public:
  Silence() {
    if (getenv("TAVORN_FUZZ_VERBOSE")) return;
    fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~Silence() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  int saved_ = -1;
};

// The input bytes as a read-only stream (an empty input is an empty file).
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) : text_(reinterpret_cast<const char*>(data), size) {
    f_ = text_.empty() ? fopen("/dev/null", "r") : fmemopen(text_.data(), text_.size(), "r");
  }
  ~MemFile() {
    if (f_) fclose(f_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  FILE* get() const { return f_; }

 private:
  std::string text_;
  FILE* f_ = nullptr;
};

// A file of this process holding the input bytes, for readers that open a
// file by name. Removed when the object goes.
class NamedFile {
 public:
  NamedFile(const char* tag, const uint8_t* data, size_t size) {
    name_ = "/tmp/tavorn-fuzz-" + std::to_string(getpid()) + "-" + tag;
    FILE* f = fopen(name_.c_str(), "wb");
    if (f) {
      if (size) fwrite(data, 1, size, f);
      fclose(f);
    }
  }
  ~NamedFile() { unlink(name_.c_str()); }
  NamedFile(const NamedFile&) = delete;
  NamedFile& operator=(const NamedFile&) = delete;
  std::string& name() { return name_; }

 private:
  std::string name_;
};

// Runs one reader call: the end of a run (a refused input) is a normal
// return, and so is an allocation the machine cannot satisfy; every file the
// reader opened is closed again. Anything else (a crash, a sanitizer report,
// another exception) is a finding.
template <class F>
void Run(F&& body) {
  Silence quiet;
  try {
    body();
  } catch (const RunEnd&) {
  } catch (const std::bad_alloc&) {
  }
  try {
    CloseAllFiles(false);
  } catch (const RunEnd&) {
  }
}

}  // namespace fuzz
