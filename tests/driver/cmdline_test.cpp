// The arguments of the program: what each form asks for, what a model
// string sets.
#include "driver/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/com.h"

namespace {

// Puts one blank between the parts, so a list of options can be compared with a single string. An
// empty list gives "", which is how the tables below write "no options".
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(ModelString, EveryNameAndRateModel) {
  // Names are accepted in either case and under several spellings. +G alone gives 4 categories and
  // +G5 gives 5, both with alpha starting at 0.5; without +G alpha is fixed at 0.
  struct {
    const char* m;
    const char* options;  // "" refused
  } cases[] = {
      {"JC69", "model=0 fix_alpha=1 alpha=0"},
      {"jc", "model=0 fix_alpha=1 alpha=0"},
      {"K80", "model=1 fix_kappa=0 fix_alpha=1 alpha=0"},
      {"K2P+G", "model=1 fix_kappa=0 fix_alpha=0 alpha=0.5 ncatG=4"},
      {"F81+G5", "model=2 fix_alpha=0 alpha=0.5 ncatG=5"},
      {"F84", "model=3 fix_kappa=0 fix_alpha=1 alpha=0"},
      {"HKY85+G4", "model=4 fix_kappa=0 fix_alpha=0 alpha=0.5 ncatG=4"},
      {"HKY+g8", "model=4 fix_kappa=0 fix_alpha=0 alpha=0.5 ncatG=8"},
      {"T92", "model=5 fix_kappa=0 fix_alpha=1 alpha=0"},
      {"TN93", "model=6 fix_alpha=1 alpha=0"},
      {"TN", "model=6 fix_alpha=1 alpha=0"},
      {"TrN+G", "model=6 fix_alpha=0 alpha=0.5 ncatG=4"},
      {"REV", "model=7 fix_alpha=1 alpha=0"},
      {"GTR+G12", "model=7 fix_alpha=0 alpha=0.5 ncatG=12"},
      {"UNREST", "model=8 fix_alpha=1 alpha=0"},
      {"HKY+I", ""},
      {"HKY+G+I", ""},
      {"HKY+", ""},
      {"HKY+Gx", ""},
      {"HKY+G1234", ""},
      {"WAG", ""},
      {"", ""},
      {"REVu", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m);
    std::vector<std::string> options;
    std::string why;
    const bool ok = ModelStringOptions(c.m, options, why);
    // The empty options string doubles as the mark of a refusal, which works because each accepted
    // model in the table sets at least one option.
    EXPECT_EQ(ok, *c.options != '\0') << why;
    if (ok) {
      EXPECT_EQ(Joined(options), c.options);
    } else {
      // rfind with position 0 can match only at the start, so this tests for a prefix: the refusal
      // has to open with the model string as it was typed.
      EXPECT_EQ(why.rfind(std::string("-m ") + c.m + ": ", 0), 0u) << why;
    }
  }
}

TEST(Arguments, WhatEachFormAsksFor) {
  // A control file name and -s exclude each other in the results: with -s, ctlf is empty and all
  // settings arrive as options. Their order is fixed, so -m given before -s still comes out after
  // seqfile. A tree given with -t changes runmode from 4 to 0, and the prefix is the alignment's
  // name unless --prefix is given.
  struct {
    std::vector<const char*> args;
    const char* ctlf;
    const char* options;
    const char* refused;  // the start of the refusal, "" none
  } cases[] = {
      {{}, "tavorn.ctl", "", ""},
      {{"my.ctl"}, "my.ctl", "", ""},
      {{"my.ctl", "kappa=2", "Model=K80"}, "my.ctl", "kappa=2 Model=K80", ""},
      {{"kappa=2"}, "tavorn.ctl", "kappa=2", ""},
      {{"-s", "a.phy", "-m", "JC", "noisy=3"},
       "",
       "seqfile=a.phy prefix=a.phy model=0 fix_alpha=1 alpha=0 runmode=4 verbose=0 noisy=3",
       ""},
      {{"-m", "JC", "-t", "t", "-s", "a"},
       "",
       "seqfile=a prefix=a model=0 fix_alpha=1 alpha=0 treefile=t runmode=0 verbose=0 noisy=0",
       ""},
      {{"my.ctl", "--prefix", "r1", "kappa=2"}, "my.ctl", "prefix=r1 kappa=2", ""},
      {{"-s", "a", "-m", "JC", "--prefix", "d/r2"},
       "",
       "seqfile=a prefix=d/r2 model=0 fix_alpha=1 alpha=0 runmode=4 verbose=0 noisy=0",
       ""},
      {{"my.ctl", "--prefix"}, "", "", "--prefix needs a value"},
      {{"my.ctl", "other.ctl"}, "", "", "one control file is read, my.ctl: what is other.ctl?"},
      {{"-x"}, "", "", "unknown option -x"},
      {{"my.ctl", "--"}, "", "", "unknown option --"},
      {{"-s"}, "", "", "-s needs a value"},
      {{"-s", ""}, "", "", "-s needs a value"},
      {{"-m", "JC"}, "", "", "-m goes with -s ALIGNMENT"},
      {{"-s", "a", "-m", "XX"}, "", "", "-m XX: no model XX"},
  };
  for (const auto& c : cases) {
    // The program name takes place 0, as in main, so the arguments of the case start at 1. The
    // casts only match the type that ReadArguments takes.
    std::vector<char*> argv = {const_cast<char*>("tavorn")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    SCOPED_TRACE(Joined(std::vector<std::string>(argv.begin(), argv.end())));
    const Arguments a = ReadArguments(static_cast<int>(argv.size()), argv.data());
    // For a refused command line only the start of the message is compared; ctlf and options are
    // not checked.
    if (*c.refused) {
      EXPECT_EQ(a.refused.rfind(c.refused, 0), 0u) << a.refused;
      continue;
    }
    EXPECT_EQ(a.refused, "");
    EXPECT_EQ(a.ctlf, c.ctlf);
    EXPECT_EQ(Joined(a.options), c.options);
  }
}

}  // namespace
