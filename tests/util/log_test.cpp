#include "util/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/com.h"

namespace {

// What the log writes at each noisy for each level: quiet messages always,
// normal ones whenever noisy is not 0, verbose from 3 and debug from 4.
TEST(Log, LevelsFollowNoisy) {
  struct Case {
    int noisy;
    const char* expected;  // the letters of the levels written
  } cases[] = {{0, "q"}, {1, "qn"}, {2, "qn"}, {3, "qnv"}, {4, "qnvd"}, {9, "qnvd"}, {-1, "qn"}};
  const int saved = noisy;
  for (const Case& c : cases) {
    noisy = c.noisy;
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    FILE* old = SetLogStream(f);
    Log(LogLevel::QUIET, "q");
    Log(LogLevel::NORMAL, "%s", "n");
    Log(LogLevel::VERBOSE, "%c", 'v');
    Log(LogLevel::DEBUG, "d");
    SetLogStream(old);
    rewind(f);
    char buf[16] = {};
    const size_t got = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const std::string text(buf, got);
    EXPECT_EQ(text, c.expected) << "noisy " << c.noisy;
  }
  noisy = saved;
}

// Without a stream of its own the log writes to standard output.
TEST(Log, StandardOutputByDefault) {
  EXPECT_EQ(LogStream(), stdout);
  testing::internal::CaptureStdout();
  Log(LogLevel::QUIET, "%d %s\n", 7, "seven");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "7 seven\n");
}

// The lower rooms report through the log: no source of numerics/ or tree/
// writes to standard output itself.
TEST(Log, NumericsAndTreeNeverPrint) {
  const std::regex print(R"((^|[^a-z_])(std::)?(printf|puts|putchar)\(|\bstdout\b)");
  for (const char* room : {"numerics", "tree"}) {
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(TAVORN_SOURCE_DIR) + "/src/" + room)) {
      std::ifstream in(e.path());
      std::string line;
      for (int n = 1; std::getline(in, line); n++) {
        const std::string code = line.substr(0, line.find("//"));
        EXPECT_FALSE(std::regex_search(code, print))
            << e.path().string() << ":" << n << ": " << line;
      }
    }
  }
}

}  // namespace
