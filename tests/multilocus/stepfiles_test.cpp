// Clock 6 from the estimates of an earlier run: a second run that reads the
// step-1 estimates of the first from "in.ClockStep1" gives that run's
// results (the variances of the step-1 lengths are computed at the values
// read, as the first run computes them at the values it fitted), on the
// bundled loci of examples/multilocus.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

std::string Control() {
  return "seqfile = primates3.phy\ntreefile = primates3.trees\noutfile = dating.txt\n"
         "noisy = 0\nndata = 3\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\nalpha = 0\n"
         "getSE = 1\ncleandata = 0\nclock = 6\n";
}

void CopyLoci(const TempDir& dir) {
  for (const char* f : {"primates3.phy", "primates3.trees"})
    dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
  dir.Write("dating.ctl", Control());
}

// The rows of numbers of a step-1 locus block of the main output, after
// "lnL = ...", the blank line and the branch list: the estimates (branch
// lengths, then kappa), then the standard deviations of the lengths.
struct Step1Block {
  std::string estimates, sds;
};

std::vector<Step1Block> Step1Blocks(const std::string& out) {
  std::vector<Step1Block> b;
  std::istringstream in(out.substr(0, out.find("Step 2:")));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("lnL = ", 0) != 0) continue;
    Step1Block k;
    std::getline(in, line);  // blank
    std::getline(in, line);  // branch list
    std::getline(in, k.estimates);
    std::getline(in, k.sds);
    b.push_back(k);
  }
  return b;
}

std::vector<double> Numbers(const std::string& s) {
  std::istringstream in(s);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

// The first group of every match of pattern, as numbers.
std::vector<double> Lines(const std::string& out, const std::string& pattern) {
  std::vector<double> v;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    v.push_back(std::stod((*it)[1].str()));
  return v;
}

void ExpectClose(const std::vector<double>& a, const std::vector<double>& b, double tol,
                 const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

TEST(MultiLocusStepFiles, SecondRunFromStepOneEstimatesGivesTheFirstRunsResults) {
  TempDir dir;
  CopyLoci(dir);
  ProgramRun r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string first = dir.Read("dating.txt");
  const std::vector<Step1Block> b1 = Step1Blocks(first);
  ASSERT_EQ(b1.size(), 3u) << first;

  // The estimates as the first run printed them, one locus a line.
  std::string step1;
  for (const Step1Block& k : b1) step1 += k.estimates + "\n";
  dir.Write("in.ClockStep1", step1);
  r = RunTavorn(dir, {"dating.ctl"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string second = dir.Read("dating.txt");
  const std::vector<Step1Block> b2 = Step1Blocks(second);
  ASSERT_EQ(b2.size(), 3u) << second;

  // One line each, not run into the next.
  size_t n = 0;
  for (size_t at = r.out.find("read MLEs from step 1 from file\n"); at != std::string::npos;
       at = r.out.find("read MLEs from step 1 from file\n", at + 1))
    n++;
  EXPECT_EQ(n, 3u) << r.out;

  // The values read are the printed ones (5 decimals): every result agrees
  // to a unit or so of its last printed digit.
  for (size_t l = 0; l < 3; l++) {
    SCOPED_TRACE("locus " + std::to_string(l + 1));
    ExpectClose(Numbers(b1[l].estimates), Numbers(b2[l].estimates), 1e-9, "step-1 estimates");
    ExpectClose(Numbers(b1[l].sds), Numbers(b2[l].sds), 2e-5, "step-1 standard deviations");
  }
  const std::string lnL = R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))";
  ExpectClose(Lines(first, lnL), Lines(second, lnL), 1e-4, "step-3 lnL");
  const std::string times = R"(Node +\d+ \(Kernnode +\d+\) Time +([0-9.]+))";
  ExpectClose(Lines(first, times), Lines(second, times), 2e-5, "step-3 node times");
  const std::string rates = R"(\n   Gene  \d+:\s+([0-9.]+))";
  ExpectClose(Lines(first, rates), Lines(second, rates), 2e-5, "step-3 first rate of each locus");
}

}  // namespace
