// Files written under a temporary name: what takes the place of the old file,
// and when.
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/error.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own, removed afterwards.
struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "tavorn-files-XXXXXX").string();
    EXPECT_NE(mkdtemp(t.data()), nullptr);
    path = t;
  }
  ~Folder() { fs::remove_all(path); }
  std::string File(const char* name) const { return (path / name).string(); }
  std::string Read(const char* name) const {
    std::ifstream in(File(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const char* name, const char* text) const { std::ofstream(File(name)) << text; }
  // Entries of the folder; a temporary file left behind shows up here.
  int Count() const {
    return static_cast<int>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }
};

TEST(Files, NewContentsTakeThePlaceOnlyOnClose) {
  Folder d;
  d.Write("out", "old\n");
  chmod(d.File("out").c_str(), 0640);
  FILE* f = OpenFile(d.File("out").c_str(), "w");
  fputs("new\n", f);
  FlushFile(f);
  EXPECT_EQ(d.Read("out"), "old\n");  // flushed, but not complete yet
  CloseFile(f);
  EXPECT_EQ(d.Read("out"), "new\n");
  struct stat st;
  ASSERT_EQ(stat(d.File("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permissions of the file it replaced
  EXPECT_EQ(d.Count(), 1);
}

TEST(Files, FailedRunKeepsOnlyTheMarkedFiles) {
  Folder d;
  d.Write("main", "old main\n");
  d.Write("side", "old side\n");
  FILE* fmain = OpenFile(d.File("main").c_str(), "w");
  FILE* fside = OpenFile(d.File("side").c_str(), "w+");
  FILE* fnew = OpenFile(d.File("fresh").c_str(), "w");
  KeepWhenIncomplete(fmain);
  fputs("partial\n", fmain);
  fputs("partial\n", fside);
  fputs("partial\n", fnew);
  CloseAllFiles(false, "Error: x");
  EXPECT_EQ(
      d.Read("main"),
      "partial\n\n\nThis run did not complete (Error: x): the results above are incomplete.\n");
  EXPECT_EQ(d.Read("side"), "old side\n");
  EXPECT_FALSE(fs::exists(d.File("fresh")));
  EXPECT_EQ(d.Count(), 2);
}

// In a run, the files closed complete take their places together at its end;
// a run that fails drops them, but for the marked ones, or keeps them all
// after KeepEveryFile when every one could be written.
TEST(Files, RunPlacesItsFilesTogether) {
  struct Case {
    const char* name;
    bool complete;   // the run completes
    bool keepEvery;  // KeepEveryFile before the failure
    const char* side;
    const char* fresh;  // "" when absent
  } cases[] = {
      {"complete", true, false, "new side\n", "new\n"},
      {"failed", false, false, "old side\n", ""},
      {"failed after complete results", false, true, "new side\n", "new\n"},
  };
  const std::string note =
      "\n\nThis run did not complete (Error: x): the results above are incomplete.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d;
    d.Write("main", "old main\n");
    d.Write("side", "old side\n");
    d.Write("stale", "old summary\n");
    DeferPlacing();
    FILE* fmain = OpenFile(d.File("main").c_str(), "w");
    KeepWhenIncomplete(fmain);
    FILE* fside = OpenFile(d.File("side").c_str(), "w");
    FILE* fnew = OpenFile(d.File("fresh").c_str(), "w");
    FILE* fleft = OpenFile(d.File("open").c_str(), "w");
    fputs("new main\n", fmain);
    fputs("new side\n", fside);
    fputs("new\n", fnew);
    CloseFile(fside);
    CloseFile(fnew);
    CloseFile(fmain);
    fputs("open\n", fleft);
    RemoveWhenComplete(d.File("stale"));
    RemoveWhenComplete(d.File("side"));       // written by the run: the new one stays
    EXPECT_EQ(d.Read("side"), "old side\n");  // closed complete, not yet in place
    EXPECT_FALSE(fs::exists(d.File("fresh")));
    if (c.keepEvery) KeepEveryFile(fleft);
    CloseAllFiles(c.complete, "Error: x");
    DeferPlacing(false);
    EXPECT_EQ(d.Read("main"), c.complete ? "new main\n" : "new main\n" + note);
    EXPECT_EQ(d.Read("side"), c.side);
    EXPECT_EQ(d.Read("fresh"), c.fresh);
    EXPECT_EQ(d.Read("open"), c.complete ? "open\n" : c.keepEvery ? "open\n" + note : "");
    EXPECT_EQ(fs::exists(d.File("stale")), !c.complete && !c.keepEvery);
    // No temporary is left.
    EXPECT_EQ(d.Count(), 2 + (c.complete || c.keepEvery ? 2 : 0) + (!c.complete && !c.keepEvery));
  }
}

// A link keeps leading to its file, which gets the new contents.
TEST(Files, LinkKeepsItsTarget) {
  Folder d;
  fs::create_directory(d.path / "sub");
  d.Write("sub/target", "old\n");
  fs::create_symlink("sub/target", d.path / "link");
  FILE* f = OpenFile(d.File("link").c_str(), "w");
  fputs("new\n", f);
  CloseFile(f);
  EXPECT_TRUE(fs::is_symlink(d.path / "link"));
  EXPECT_EQ(d.Read("sub/target"), "new\n");
  EXPECT_EQ(d.Count(), 2);
}

TEST(Files, FolderIsNoFileToRead) {
  Folder d;
  EXPECT_EQ(OpenFilePlain(d.path.string().c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
