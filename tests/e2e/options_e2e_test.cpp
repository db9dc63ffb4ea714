// The command line and the options, run on the built program: unknown
// options and extra arguments refused with the usage line, key=value
// options in place of the file's, the seed and thread counts as written,
// and the messages of option values out of their range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

// Plain, case-sensitive substring search, so brackets, dots and plus signs in the expected pieces
// need no escaping. A leading "\n" in a piece ties it to the start of a line. An empty part is
// found in every text.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The header "4 8" has to agree with the rows below it: four names with eight letters each. The
// names a to d are the tips of TREE, so change the two together.
const std::string DATA = "4 8\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n";
const std::string TREE = "((a,b),c,d);\n";
// Ends with a newline so that cases can append further "key = value" lines. It sets neither a
// model nor a runmode; those come from the case.
const std::string FILES = "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n";
const std::string SUMMARY = FILES + "runmode = 1\n";
// Matched letter for letter, line breaks and indentation included, wherever Refused is used; a
// change to the program's usage text has to be made here as well.
const std::string USAGE =
    "Usage: tavorn [-T N] [control file] [--prefix P] [key=value ...]\n"
    "       tavorn [-T N] -s ALIGNMENT [-t TREES] -m MODEL [--prefix P] [--seed N] [key=value "
    "...]\n"
    "       tavorn --help tells more\n";

// The rows of Cases fill this aggregate by position, so a new field in the middle shifts the
// values of each row. The last two fields have defaults, which lets a row stop after absent.
struct Case {
  const char* name;
  // Handed to RunTavorn one by one without a shell in the table, so " 2" keeps its blank and "2 x"
  // stays a single argument.
  std::vector<std::string> args;
  std::string ctl;                                       // tavorn.ctl ("" none)
  // The values stay text because some are no valid number, such as "12x", or lie outside the
  // accepted range: 4294967296, which is 2^32, is refused, while 4294967295 is accepted.
  std::vector<std::pair<const char*, const char*>> env;  // set for the run
  // 0 for a run that completes, 255 for one that ends with an error. Any value but 0 also makes
  // the test require that outfile does not exist.
  int status;
  // Each piece is looked up by itself, so neither their order nor the text between them is
  // checked. An empty list checks nothing.
  std::vector<std::string> out;     // pieces of standard output
  // "TAVORN in" is printed by accepted runs; listing it here shows that a refusal came before that
  // line.
  std::vector<std::string> absent;  // pieces that must not be there
  // Looked up in outfile, not in standard output; when empty, the file is not read.
  std::string results = "";         // a piece of the main output file
  // Rows that run from -s without a control file expect "a.phy.out", the alignment's name plus
  // ".out". A row that needs this field but no results piece passes "" for results, as the one
  // with HKY+G41 does.
  std::string outfile = "results.txt";
};

// Adds the closing full stop itself, so msg comes without one: "unknown option -x" becomes
// "\nError: unknown option -x.\n" followed by the usage lines. Errors expected without the usage
// text are written out in full in their rows.
std::string Refused(const std::string& msg) { return "\nError: " + msg + ".\n" + USAGE; }

// The rows do not depend on one another or on their order, because each one runs in its own
// folder. Values follow the order of Case: name, args, ctl, env, status, out, absent, then
// optionally results and outfile.
std::vector<Case> Cases() {
  // A base for the range checks of rho, ncatG and nhomo: the gamma shape is estimated, starting
  // from 0.5, so that ncatG = 1 is refused as "not available with a gamma model".
  const std::string fit = FILES + "model = 4\nalpha = 0.5\nfix_alpha = 0\n";
  return {
      // ---- the command line ----
      {"unknown option",
       {"-x"},
       SUMMARY,
       {},
       255,
       {Refused("unknown option -x")},
       {"TAVORN in", "open"}},
      {"help misspelt",
       {"--helpx"},
       SUMMARY,
       {},
       255,
       {Refused("unknown option --helpx")},
       {"TAVORN in"}},
      {"thread count glued to -T",
       {"-T8"},
       SUMMARY,
       {},
       255,
       {Refused("unknown option -T8")},
       {"TAVORN in"}},
      {"two letters", {"-hv"}, SUMMARY, {}, 255, {Refused("unknown option -hv")}, {"Usage:\n"}},
      {"end of options",
       {"--", "tavorn.ctl"},
       SUMMARY,
       {},
       255,
       {Refused("unknown option --")},
       {}},
      {"unknown option after the file",
       {"tavorn.ctl", "-q"},
       SUMMARY,
       {},
       255,
       {Refused("unknown option -q")},
       {}},
      {"extra argument",
       {"tavorn.ctl", "extra"},
       SUMMARY,
       {},
       255,
       {Refused("one control file is read, tavorn.ctl: what is extra? (options of the control file "
                "are given "
                "as key=value)")},
       {"TAVORN in"}},
      {"help after the control file",
       {"tavorn.ctl", "--help"},
       SUMMARY,
       {},
       0,
       {"Usage:\n", "tavorn FILE key=value"},
       {}},
      {"thread count with a blank before", {"-T", " 2"}, SUMMARY, {}, 0, {"TAVORN in"}, {}},
      {"thread count with a blank after", {"-T", "2 "}, SUMMARY, {}, 0, {"TAVORN in"}, {}},
      {"thread count with a word after",
       {"-T", "2 x"},
       SUMMARY,
       {},
       255,
       {"\nError: -T needs a whole number of threads from 1 to 256, or auto.\n"},
       {}},
      // ---- key=value on the command line ----
      {"options override the file",
       {"tavorn.ctl", "runmode=1", "model=K80"},
       FILES + "runmode = 0\nmodel = 4\n",
       {},
       0,
       {"TAVORN in"},
       {"lnL"},
       "  a.phy  K80 "},
      {"options without a file name read tavorn.ctl",
       {"model=2"},
       SUMMARY,
       {},
       0,
       {},
       {},
       "  a.phy  F81 "},
      {"unknown key on the command line",
       {"tavorn.ctl", "kapa=3"},
       SUMMARY,
       {},
       255,
       {"\nError: option kapa in the command line not recognised: the closest key is kappa (tavorn "
        "--help lists the options).\n"},
       {}},
      {"fraction on the command line",
       {"tavorn.ctl", "ncatG=4.5"},
       SUMMARY,
       {},
       255,
       {"\nError: ncatG = 4.5 in the command line is not a whole number.\n"},
       {}},
      // ---- without a control file ----
      {"alignment, trees and model",
       {"-s", "a.phy", "-t", "t.trees", "-m", "HKY+G4"},
       "",
       {},
       0,
       {"\nThe command line sets seqfile = a.phy, prefix = a.phy, model = 4 (HKY85), fix_kappa = "
        "0, "
        "fix_alpha = 0, alpha = 0.5, ncatG = 4, treefile = t.trees, runmode = 0, verbose = 0, "
        "noisy = 0\n"},
       {},
       "\nlnL(ntime:",
       "a.phy.out"},
      {"model names are the common ones",
       {"-s", "a.phy", "-t", "t.trees", "-m", "TrN+G8", "--seed", "3"},
       "",
       {},
       0,
       {"model = 6 (TN93), fix_alpha = 0, alpha = 0.5, ncatG = 8, treefile"},
       {"fix_kappa"},
       "\nseed used = 3\n",
       "a.phy.out"},
      {"model without gamma",
       {"-s", "a.phy", "-t", "t.trees", "-m", "k2p"},
       "",
       {},
       0,
       {"model = 1 (K80), fix_kappa = 0, fix_alpha = 1, alpha = 0, treefile"},
       {},
       "  a.phy  K80 ",
       "a.phy.out"},
      {"options after the model win",
       {"-s", "a.phy", "-t", "t.trees", "-m", "JC", "model=2", "runmode=1"},
       "",
       {},
       0,
       {},
       {"lnL"},
       "  a.phy  F81 ",
       "a.phy.out"},
      {"without trees a search",
       {"-s", "a.phy", "-m", "GTR+G", "cleandata=1", "getSE=0"},
       "",
       {},
       0,
       {"model = 7 (REV), fix_alpha = 0, alpha = 0.5, ncatG = 4, runmode = 4, verbose = 0, noisy = "
        "0\n"},
       {},
       "Heuristic tree search by NNI",
       "a.phy.out"},
      {"+I is refused",
       {"-s", "a.phy", "-m", "HKY+I"},
       "",
       {},
       255,
       {Refused("-m HKY+I: +I is not available (after the model name: +G, four gamma categories, "
                "or +G<n>, n "
                "categories)")},
       {"TAVORN in"}},
      {"an unknown model",
       {"-s", "a.phy", "-m", "WAG"},
       "",
       {},
       255,
       {Refused("-m WAG: no model WAG (use JC69, K80, "
                "F81, F84, HKY85, T92, TN93, REV or GTR, UNREST, then +G or +G<n>; or TEST)")},
       {}},
      {"categories out of range",
       {"-s", "a.phy", "-t", "t.trees", "-m", "HKY+G41"},
       "",
       {},
       255,
       {"\nError: ncatG = 41 is not available with a gamma model: use 2 to 40.\n"},
       {},
       "",
       "a.phy.out"},
      {"no model",
       {"-s", "a.phy"},
       "",
       {},
       255,
       {Refused("-s a.phy needs a model, e.g. -m HKY+G4")},
       {}},
      {"trees without an alignment",
       {"-t", "t.trees"},
       SUMMARY,
       {},
       255,
       {Refused("-t goes with -s ALIGNMENT")},
       {}},
      {"alignment and a control file",
       {"tavorn.ctl", "-s", "a.phy", "-m", "JC"},
       SUMMARY,
       {},
       255,
       {Refused("-s a.phy runs without a control file: tavorn.ctl is not read")},
       {}},
      {"a letter without its value", {"-m"}, SUMMARY, {}, 255, {Refused("-m needs a value")}, {}},
      {"a seed that is none",
       {"-s", "a.phy", "-m", "JC", "--seed", "x"},
       "",
       {},
       255,
       {"\nError: --seed x is not a seed: use a whole number from -2147483648 to 4294967295.\n"},
       {}},
      // ---- the seed ----
      {"seed beyond 64 bits",
       {},
       SUMMARY,
       {{"TAVORN_SEED", "99999999999999999999999"}},
       255,
       {"\nError: TAVORN_SEED = 99999999999999999999999 is not a seed: use a whole number from "
        "-2147483648 to "
        "4294967295.\n"},
       {}},
      {"seed beyond 32 bits",
       {},
       SUMMARY,
       {{"TAVORN_SEED", "4294967296"}},
       255,
       {"is not a seed"},
       {}},
      {"seed with a word after it",
       {},
       SUMMARY,
       {{"TAVORN_SEED", "12x"}},
       255,
       {"is not a seed"},
       {}},
      {"largest seed, printed as the int it is",
       {},
       SUMMARY,
       {{"TAVORN_SEED", "4294967295"}},
       0,
       {},
       {},
       "\nseed used = -1\n"},
      {"negative seed as printed",
       {},
       SUMMARY,
       {{"TAVORN_SEED", "-1"}},
       0,
       {},
       {},
       "\nseed used = -1\n"},
      // ---- values of the control file ----
      {"rho out of its range",
       {},
       fit + "rho = 99\n",
       {},
       255,
       {"\nError: rho = 99 is not available: use -1 to 1.\n"},
       {"LBinormal"}},
      {"no start for an estimated alpha",
       {},
       FILES + "fix_alpha = 0\nalpha = 0\n",
       {},
       255,
       {"\nError: alpha = 0 cannot start an estimated gamma shape: give a start, e.g. alpha = "
        "0.5.\n"},
       {}},
      {"ncatG beyond int",
       {},
       fit + "ncatG = -2147483649\n",
       {},
       255,
       {"\nError: ncatG = -2147483649 in tavorn.ctl is out of range: use 2 to 40.\n"},
       {}},
      {"ncatG out of its range",
       {},
       fit + "ncatG = 1\n",
       {},
       255,
       {"\nError: ncatG = 1 is not available with a gamma model: use 2 to 40.\n"},
       {}},
      {"nhomo out of its range",
       {},
       fit + "nhomo = 9\n",
       {},
       255,
       {"\nError: nhomo = 9 is not available: use 0 to 5.\n"},
       {"node label"}},
      {"fraction for a whole number",
       {},
       SUMMARY + "ncatG = 4.7\n",
       {},
       255,
       {"\nError: ncatG = 4.7 in tavorn.ctl is not a whole number.\n"},
       {}},
      {"two values for one",
       {},
       SUMMARY + "alpha = 0.5 0.7\n",
       {},
       255,
       {"\nError: alpha = 0.5 0.7 in tavorn.ctl holds more than one value"},
       {}},
      {"key set twice",
       {},
       SUMMARY + "model = 1\nmodel = 2\n",
       {},
       0,
       {"\nWarning: model is set twice in tavorn.ctl, on lines 6 and 7: line 7 is taken\n"},
       {},
       "  a.phy  F81 "},
      {"byte-order mark", {}, "\xEF\xBB\xBF" + SUMMARY, {}, 0, {"TAVORN in"}, {"not recognised"}},
  };
}

// Uses EXPECT rather than ASSERT throughout, so a failing row does not keep the later rows from
// running; the trace tells which row failed.
TEST(OptionsE2E, TableOfCases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new folder for each row: the check below that a refused run left no output file would fail
    // on a file left over from an earlier row.
    TempDir dir;
    if (!c.ctl.empty()) dir.Write("tavorn.ctl", c.ctl);
    // Written for each row, even those refused before any input matters, so that a missing input
    // cannot be the cause of the error.
    dir.Write("a.phy", DATA);
    dir.Write("t.trees", TREE);
    // The variables are set in the test's own process, so they are removed straight after the run;
    // otherwise the next rows would run with this row's seed.
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    ProgramRun r = RunTavorn(dir, c.args);
    for (const auto& [k, v] : c.env) unsetenv(k);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const auto& piece : c.out)
      EXPECT_TRUE(Has(r.out, piece)) << "missing: " << piece << "\noutput:\n" << r.out;
    for (const auto& piece : c.absent)
      EXPECT_FALSE(Has(r.out, piece)) << "present: " << piece << "\n" << r.out;
    if (!c.results.empty()) {
      EXPECT_TRUE(Has(dir.Read(c.outfile), c.results)) << dir.Read(c.outfile);
    }
    if (c.status != 0) {
      EXPECT_FALSE(dir.Exists(c.outfile)) << "a refused run writes no results";
    }
  }
}

// A comment touching a file name ends it, and a name with blanks is read
// whole: the run reads "my data.phy" and writes "o3.txt".
TEST(OptionsE2E, FileNamesAsWritten) {
  TempDir dir;
  // The comment signs * and # stand directly against the names, with no blank between. No model is
  // set, so the JC69 expected below is the program's default.
  dir.Write("tavorn.ctl",
            "seqfile = my data.phy\ntreefile = t.trees* the trees\noutfile = o3.txt# c\nnoisy = "
            "0\nrunmode = 1\n");
  dir.Write("my data.phy", DATA);
  dir.Write("t.trees", TREE);
  ProgramRun r = RunTavorn(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(dir.Exists("o3.txt"));
  // A file of this name would mean that the comment sign had been taken as part of the name.
  EXPECT_FALSE(dir.Exists("o3.txt#"));
  EXPECT_TRUE(Has(dir.Read("o3.txt"), "  my data.phy  JC69 "));
}

// The largest seed and the int it is printed as are the same seed.
TEST(OptionsE2E, PrintedSeedRepeatsTheRun) {
  // 4294967295 is 2^32 - 1, whose 32 bits read as a signed int give -1.
  std::string results[2];
  const char* seeds[2] = {"4294967295", "-1"};
  for (int i = 0; i < 2; i++) {
    // Both runs get a folder of their own with the same file names, so the names cannot make the
    // results differ.
    TempDir dir;
    dir.Write("tavorn.ctl", FILES + "model = 4\nalpha = 0.5\nfix_alpha = 0\n");
    dir.Write("a.phy", DATA);
    dir.Write("t.trees", TREE);
    setenv("TAVORN_SEED", seeds[i], 1);
    ProgramRun r = RunTavorn(dir);
    // Comes before the ASSERT, which leaves the test on failure and would otherwise leave the seed
    // set for later tests.
    unsetenv("TAVORN_SEED");
    ASSERT_EQ(r.status, 0) << r.out;
    results[i] = dir.Read("results.txt");
  }
  // Compares the whole text of the two files, so a clock time or the seed as typed in the main
  // output would break this test.
  EXPECT_EQ(results[0], results[1]);
}

// The model strings fit as IQ-TREE 2 and PhyML fit the same model on the
// same data and tree, whatever the seed and the method. The numbers (the
// better of the two peers, base frequencies the observed ones) are those of
// the peer table of evaluate_e2e_test.cpp:
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -m 'MODEL' -nt 1 -pre iq
//   phyml -i lik_primates.phy -u lik_primates.tre -m M -f pA,pC,pG,pT [-t e] -c 1 | -c 4 -a e -o lr
//   -b 0
TEST(OptionsE2E, ModelStringsFitAsThePeers) {
  struct {
    const char* m;
    double lnL;
  } cases[] = {{"JC", -6424.20245},     {"K2P+G", -5950.87338}, {"HKY+G4", -5728.06285},
               {"TN93+G", -5728.05850}, {"GTR", -5946.08453},   {"GTR+G4", -5719.35627}};
  // Six models, two seeds and two methods make 24 fits. An ASSERT that fails ends the whole test,
  // not just the one fit.
  for (const auto& c : cases) {
    for (const char* seed : {"1", "20261221"}) {
      for (const char* method : {"method=0", "method=1"}) {
        SCOPED_TRACE(std::string(c.m) + " seed " + seed + " " + method);
        TempDir dir;
        dir.CopyFromSource("tests/data/lik_primates.phy", "p.phy");
        dir.CopyFromSource("tests/data/lik_primates.tre", "tree.nwk");
        // The tree is given to the program as p.trees, with a header line put before the text of
        // the copied file.
        dir.Write("p.trees", "12 1\n" + dir.Read("tree.nwk"));
        ProgramRun r =
            RunTavorn(dir, {"-s", "p.phy", "-t", "p.trees", "-m", c.m, "--seed", seed, method});
        ASSERT_EQ(r.status, 0) << r.out;
        // Named after the alignment, p.phy, since no control file sets an outfile.
        const std::string out = dir.Read("p.phy.out");
        // The leading newline finds the label only at the start of a line, and the first such line
        // is taken.
        const size_t at = out.find("\nlnL(ntime:");
        ASSERT_NE(at, std::string::npos) << out;
        // The value follows the first "):" after the label; the + 2 steps over these two
        // characters, and strtod skips the blanks and stops at the end of the number. With 0.01
        // allowed, -5728.07 passes for -5728.06285 (0.00715 off) and -5728.05 does not (0.01285
        // off).
        EXPECT_NEAR(strtod(out.c_str() + out.find("):", at) + 2, nullptr), c.lnL, 0.01);
      }
    }
  }
}

}  // namespace
