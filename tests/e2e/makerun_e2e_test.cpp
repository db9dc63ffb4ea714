// `make run` as a new user meets it: a fresh copy of the sources, no build
// folder yet. It builds only the program, quietly, and prints the analysis.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace {

TEST(MakeRun, BuildsOnlyTheProgramAndPrintsTheAnalysis) {
  if (TAVORN_SANITIZED) GTEST_SKIP() << "the release suite covers make run";
  TempDir dir;
  namespace fs = std::filesystem;
  const fs::path src(TAVORN_SOURCE_DIR);
  for (const char* f : {"CMakeLists.txt", "Makefile"})
    fs::copy_file(src / f, fs::path(dir.Path()) / f);
  for (const char* d : {"cmake", "scripts", "src"})
    fs::copy(src / d, fs::path(dir.Path()) / d, fs::copy_options::recursive);
  fs::create_directory(dir.File("examples"));
  for (const char* f : {"tavorn.ctl", "primates.phy", "primates.trees"})
    fs::copy_file(src / "examples" / f, fs::path(dir.File("examples")) / f);

  const std::string cmd = "cd '" + dir.Path() + "' && make run > screen.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << dir.Read("screen.txt");
  const std::string screen = dir.Read("screen.txt");
  // The analysis, and nothing of the build: no compiler lines, no warnings,
  // no test programs.
  EXPECT_NE(screen.find("\nlnL  = -5728.0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Files written:"), std::string::npos) << screen;
  for (const char* noise : {"Building CXX", "warning", "Linking", "test_"})
    EXPECT_EQ(screen.find(noise), std::string::npos) << noise << "\n" << screen;
  EXPECT_FALSE(fs::exists(dir.File("build/release/test_e2e")));
  EXPECT_TRUE(fs::exists(dir.File("examples/results.txt")));
}

}  // namespace
