// A full disk, run on the built program: a result file that cannot be
// written ends the run with a message naming the file and status 255, never
// with a success status. The disk is /dev/full, given as the main output file
// or put in the place of a result file of fixed name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Three sequences of six sites in two genes (made up), and the options of a
// fit with gamma rates on their tree.
const char* const DATA = "3 6 G\nG 2 3 3\nx  TCAGTC\ny  TCAGTA\nz  TTAGTA\n";
const std::string FIT = "runmode = 0\ntreefile = t.trees\nmodel = 4\nalpha = 0.5\nfix_alpha = 1\n";

TEST(WriteError, FullDiskEndsTheRunNamingTheFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  struct Case {
    const char* file;     // the result file that lands on the full disk
    std::string outfile;  // the outfile option
    std::string options;  // further options
  };
  const std::vector<Case> cases = {
      {"/dev/full", "/dev/full", ""},      // the main output file named in the control file
      {"results.txt", "results.txt", ""},  // ... or put there under its own name
      {"rst", "results.txt", ""},
      {"rst1", "results.txt", ""},
      {"2base.t", "results.txt", ""},
      {"boot.txt", "results.txt", "bootstrap = 5\n"},          // a run that ends early on purpose
      {"Gene1.seq", "results.txt", "Mgene = 1\nmodel = 4\n"},  // the file of one gene
      // The files of the fit of a tree.
      {"lnf", "results.txt", FIT},
      {"in.tavorng", "results.txt", FIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.Write("a.phy", DATA);
    dir.Write("t.trees", "(x,y,z);\n");
    dir.Write("tavorn.ctl",
              "seqfile = a.phy\noutfile = " + c.outfile + "\nrunmode = 1\nnoisy = 0\n" + c.options);
    if (c.file[0] != '/') std::filesystem::create_symlink("/dev/full", dir.File(c.file));
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    if (Has(r.out, "(evaluation of the trees) is not available")) continue;
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("\nError: error writing file ") + c.file)) << r.out;
  }
}

}  // namespace
