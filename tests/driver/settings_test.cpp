// The settings are read once: after the control file is read, no analysis
// writes an option field. Every run below is made in this process, and the
// value of every option of the table is compared between the end of the
// reading and the end of the run. The fits still keep the current values of
// kappa, alpha and rho in the fields of their starting values, and the
// driver settles the number of gamma shapes in the field of Malpha (issue
// 29): those four alone may differ. The dating of loci also reads its loci
// as one data set in the field of ndata and sets its own noisy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "driver/controlfile.h"
#include "driver/controlfile_options.h"
#include "driver/run.h"
#include "util/error.h"
#include "util/files.h"

namespace {

// The value of every option, by key, as text (numbers with all digits).
std::map<std::string, std::string> OptionValues() {
  std::map<std::string, std::string> v;
  for (const OptionSpec& o : OptionTable()) {
    std::ostringstream s;
    s.precision(17);
    if (o.text) s << com.*o.text;
    if (o.whole) s << com.*o.whole;
    if (o.real) s << com.*o.real;
    if (o.wholeOutside) s << *o.wholeOutside;
    if (o.realOutside) s << *o.realOutside;
    v[o.key] = s.str();
  }
  return v;
}

std::string Source(const std::string& rel) { return std::string(TAVORN_SOURCE_DIR) + "/" + rel; }

void Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

struct RunCase {
  const char* name;
  const char* seq;    // under the source tree
  const char* trees;  // under the source tree
  const char* options;
  // Options this run still writes besides the four above (space-separated).
  const char* alsoWritten = "";
};

class SettingsAfterReading : public testing::TestWithParam<RunCase> {};

TEST_P(SettingsAfterReading, NoOptionIsWrittenByTheRun) {
  const RunCase& c = GetParam();
  char dir[] = "/tmp/tavorn-settings-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  Copy(Source(c.seq), d + "/a.phy");
  Copy(Source(c.trees), d + "/t.trees");
  {
    std::ofstream ctl(d + "/tavorn.ctl");
    ctl << "seqfile = a.phy\ntreefile = t.trees\noutfile = out.txt\nnoisy = 0\n" << c.options;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  setenv("TAVORN_SEED", "1", 1);

  // The settings as the reading leaves them.
  testing::internal::CaptureStdout();
  ResetSettings();
  std::string ctlf = "tavorn.ctl";
  ReadControlFile(ctlf);
  const auto read = OptionValues();
  CloseAllFiles(false);

  // The whole run of the same control file.
  char prog[] = "tavorn", file[] = "tavorn.ctl";
  char* argv[] = {prog, file, nullptr};
  int status = -1;
  try {
    status = RunToTheEnd(2, argv);
  } catch (const RunEnd& e) {
    status = CloseAfterFailure(e.status, e.what());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const auto after = OptionValues();
  unsetenv("TAVORN_SEED");
  ASSERT_EQ(chdir(cwd), 0);
  std::string rm = std::string("rm -rf ") + dir;
  ASSERT_EQ(system(rm.c_str()), 0);

  ASSERT_EQ(status, 0) << out;
  std::set<std::string> stillWritten = {"kappa", "alpha", "rho", "Malpha"};
  std::istringstream also(c.alsoWritten);
  for (std::string key; also >> key;) stillWritten.insert(key);
  for (const auto& [key, value] : read) {
    if (stillWritten.count(key)) continue;
    EXPECT_EQ(after.at(key), value) << key;
  }
}

const char* const PRIMATES = "examples/primates.phy";
const char* const PRIMATES_TREES = "examples/primates.trees";

INSTANTIATE_TEST_SUITE_P(
    Runmodes, SettingsAfterReading,
    testing::Values(
        RunCase{"Method0Gamma", PRIMATES, PRIMATES_TREES,
                "model = 4\nfix_alpha = 0\nalpha = 0.5\nmethod = 0\ngetSE = 1\n"},
        RunCase{"Method1Ancestors", PRIMATES, PRIMATES_TREES,
                "model = 4\nfix_alpha = 0\nalpha = 0.5\nmethod = 1\nRateAncestor = 1\n"},
        RunCase{"AutoGamma", PRIMATES, PRIMATES_TREES,
                "model = 4\nfix_alpha = 0\nalpha = 0.5\nfix_rho = 0\nrho = 0.3\n"},
        RunCase{"Method2", PRIMATES, PRIMATES_TREES, "model = 7\nmethod = 2\n"},
        RunCase{"Method3", PRIMATES, PRIMATES_TREES,
                "model = 4\nfix_alpha = 0\nalpha = 0.5\nmethod = 3\n"},
        RunCase{"FixedLengths", PRIMATES, PRIMATES_TREES,
                "model = 4\nfix_blength = 2\nmethod = 1\n"},
        RunCase{"GlobalClock", "tests/data/fixtures/h3n2_dated.phy", "tests/data/clock_h3n2.tre",
                "model = 4\nclock = 1\nmethod = 0\n"},
        RunCase{"RateSmoothing", "examples/multilocus/primates3.phy",
                "examples/multilocus/primates3.trees",
                "ndata = 3\nclock = 6\nmodel = 4\nfix_kappa = 0\nkappa = 2\ncleandata = 0\n",
                "ndata noisy"},
        RunCase{"LociClock", "examples/multilocus/primates3.phy",
                "examples/multilocus/primates3.trees",
                "ndata = 3\nclock = 5\nmodel = 4\nfix_kappa = 0\nkappa = 2\ncleandata = 0\n",
                "ndata noisy"},
        RunCase{"Summary", PRIMATES, PRIMATES_TREES, "runmode = 1\nmodel = 4\n"},
        RunCase{"StarDecomposition", PRIMATES, PRIMATES_TREES,
                "runmode = 2\nmodel = 4\nmethod = 1\n"},
        RunCase{"StepwiseAddition", PRIMATES, PRIMATES_TREES,
                "runmode = 3\nmodel = 4\nmethod = 1\n"},
        RunCase{"NearestNeighbours", PRIMATES, PRIMATES_TREES,
                "runmode = 4\nmodel = 4\nmethod = 1\n"},
        RunCase{"FromParsimony", PRIMATES, PRIMATES_TREES, "runmode = 5\nmodel = 4\nmethod = 1\n"}),
    [](const testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

}  // namespace
