// Every committed corpus file and every past crash, run once through its fuzz
// target: a reader that crashes, hangs or trips a sanitizer on any of them
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

extern "C" int Replay_fuzz_controlfile(const uint8_t* data, size_t size);
extern "C" int Replay_fuzz_seqfile(const uint8_t* data, size_t size);
extern "C" int Replay_fuzz_treefile(const uint8_t* data, size_t size);
extern "C" int Replay_fuzz_intavorn(const uint8_t* data, size_t size);
extern "C" int Replay_fuzz_lnf(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

const Target TARGETS[] = {{"fuzz_controlfile", Replay_fuzz_controlfile},
                          {"fuzz_seqfile", Replay_fuzz_seqfile},
                          {"fuzz_treefile", Replay_fuzz_treefile},
                          {"fuzz_intavorn", Replay_fuzz_intavorn},
                          {"fuzz_lnf", Replay_fuzz_lnf}};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// The input files of a target's corpus and crash folders, in name order.
std::vector<fs::path> Inputs(const char* target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "crashes"}) {
    fs::path dir = fs::path(TAVORN_SOURCE_DIR) / "tests" / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public testing::TestWithParam<Target> {};

TEST_P(Replay, EveryCorpusAndCrashFile) {
  const Target& t = GetParam();
  std::vector<fs::path> files = Inputs(t.name);
  // The committed seeds are part of the source tree.
  EXPECT_FALSE(files.empty()) << "no corpus for " << t.name;
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(TARGETS),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
