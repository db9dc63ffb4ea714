/*
 * Checks the reading of a control file by writing short texts to temporary files and running them
 * through ReadControlFile. Tables of cases drive most of the tests: ReadText resets the settings,
 * reads the text while standard output is captured, and turns a RunEnd into a status. The settings
 * read are left in globals such as com and noisy, so a row's check function has to run before the
 * next ReadText resets them. The last two tests call the reader directly, for a file that does not
 * exist and for a second read without a reset.
 */
#include "driver/controlfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/com.h"
#include "driver/controlfile_options.h"
#include "util/error.h"
#include "util/files.h"

namespace {

// The settings themselves are not part of the outcome: they stay in the globals, where the caller
// inspects them after the read.
struct Outcome {
  int status = 0;   // 0 read, else the RunEnd status
  std::string out;  // standard output of the read
};

// mkstemp creates the file as well as choosing its name, so the name is taken from the moment it
// is returned. The descriptor is closed because the callers reopen the file by name, and they also
// have to remove it.
std::string TempName() {
  // A writable array, not a pointer to a literal: mkstemp overwrites the six X characters in
  // place.
  char buf[] = "/tmp/tavorn-ctl-XXXXXX";
  int fd = mkstemp(buf);
  close(fd);
  return buf;
}

// Reads text as a control file after the start-of-run defaults.
Outcome ReadText(const std::string& text, std::string name = "") {
  // An empty name asks for a fresh file. A test that expects the path in a message makes the name
  // first and passes it in.
  if (name.empty()) name = TempName();
  FILE* f = fopen(name.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
  // The settings are globals that outlive a case. Without this reset a row that leaves out model,
  // for example, would see the model of the row before instead of JC69.
  ResetSettings();
  Outcome o;
  testing::internal::CaptureStdout();
  try {
    ReadControlFile(name);
  } catch (const RunEnd& e) {
    // The exception ends here, so a refused text becomes an ordinary outcome that can be compared.
    // An exception of another type would pass through and skip the end of the capture and the
    // removal below.
    o.status = e.status;
    CloseAllFiles(false);
  }
  // Reached after a successful read and after a RunEnd alike, so the capture is closed before the
  // next case starts its own.
  o.out = testing::internal::GetCapturedStdout();
  // Also removes a file whose name the caller supplied, so a test that reads the same file twice
  // cannot go through ReadText.
  remove(name.c_str());
  return o;
}

// The frame adds a full stop of its own. A message that already ends in one is therefore expected
// with two: Err("option file.") gives "Error: option file..".
std::string Err(const std::string& msg) { return "\nError: " + msg + ".\n"; }

// Rows are filled by position, so the order of the fields matters. Rows with status 255 have no
// check, since the read was broken off and the settings are only partly made.
struct Case {
  const char* name;
  std::string ctl;
  int status;                   // 0 or 255
  std::string out;              // expected in standard output ("" none)
  std::function<void()> check;  // settings after a successful read
};

// The three file names as a user would give them. The rows without this prefix show that a text is
// read without them.
const std::string BASE = "seqfile = a.phy\ntreefile = a.trees\noutfile = results.txt\n";

// The echo of "model = 1" at noisy = 9: its place in the option table, the
// key, the text read and the value.
std::string EchoOfModel() {
  // The difference of two pointers gives the place of the option counted from 0, which needs
  // FindOption to point into the table's own storage. The echo counts from 1, hence k + 1 below.
  const int k = static_cast<int>(FindOption("model") - OptionTable().data());
  // The line takes 50 characters: the newline, fields of 3, 15, 20 and 6, and 5 for the blanks and
  // the bar. With the closing zero that fits in 64 as long as no field outgrows its width.
  char line[64];
  snprintf(line, sizeof line, "\n%3d %15s | %-20s %6.2f", k + 1, "model", "model", 1.0);
  return line;
}

// The rows run from plain reading through refused values and the rate classes to the checks made
// across options. Limits are tested on both sides where that tells two errors apart: UNRESTu with
// 12 classes fails on the count, while 11 passes the count and fails later, at the missing second
// bracket.
std::vector<Case> Cases() {
  return {
      // ---- reading lines and values ----
      {"plain options", BASE + "noisy = 3\nmodel = 4\nkappa = 2.5\nncatG = 5\nalpha = 0.5\n", 0, "",
       [] {
         EXPECT_EQ(com.seqf, "a.phy");
         EXPECT_EQ(com.treef, "a.trees");
         EXPECT_EQ(com.outfile, "results.txt");
         EXPECT_EQ(noisy, 3);
         EXPECT_EQ(com.model, HKY85);
         EXPECT_DOUBLE_EQ(com.kappa, 2.5);
         EXPECT_EQ(com.ncatG, 5);
       }},
      {"comments", "* noisy = 5\n# model = 4\n  noisy = 3 * a comment\nclock = 1 # global\n\n   \n",
       0, "",
       [] {
         // The 5 stands behind a star at the start of its line and is ignored, as is model = 4
         // behind the #. That leaves noisy at 3 and model at its reset value JC69.
         EXPECT_EQ(noisy, 3);
         EXPECT_EQ(com.model, JC69);
         EXPECT_EQ(com.clock, 1);
       }},
      {"whole numbers written as reals", "runmode = -3.0\nbootstrap = 1e3\n", 0, "",
       [] {
         EXPECT_EQ(com.runmode, -3);
         // An exponent is allowed for a whole-number option as long as the value is whole: 1e3 is
         // stored as 1000.
         EXPECT_EQ(com.bootstrap, 1000);
       }},
      {"blanks around = as the user meant",
       "kappa =3\nmodel= 4\nalpha =0.5\nncatG= 8 * eight\nnoisy = 2*two\n", 0, "",
       [] {
         EXPECT_DOUBLE_EQ(com.kappa, 3);
         EXPECT_EQ(com.model, HKY85);
         EXPECT_DOUBLE_EQ(com.alpha, 0.5);
         // The star starts a comment with or without a blank before it, so "8 * eight" gives 8 and
         // "2*two" gives 2. The alpha in the text matters here too: without a gamma model ncatG
         // would be set to 1.
         EXPECT_EQ(com.ncatG, 8);
         EXPECT_EQ(noisy, 2);
       }},
      {"model names", "model = HKY85\n", 0, "", [] { EXPECT_EQ(com.model, HKY85); }},
      {"GTR is REV", "model = gtr\n", 0, "", [] { EXPECT_EQ(com.model, REV); }},
      {"HKY is HKY85", "model = HKY\n", 0, "", [] { EXPECT_EQ(com.model, HKY85); }},
      {"K2P is K80", "model = k2p\n", 0, "", [] { EXPECT_EQ(com.model, K80); }},
      {"TrN is TN93", "model = TrN\n", 0, "", [] { EXPECT_EQ(com.model, TN93); }},
      {"JC is JC69", "model = JC\n", 0, "", [] { EXPECT_EQ(com.model, JC69); }},
      {"REVu by name", "model = REVu [1 (TC)]\n", 0, "rate 1: 1 pairs\n",
       [] { EXPECT_EQ(com.model, REVu); }},
      {"classes right after the model", "model = 10[1 (TC)]\n", 0, "rate 1: 1 pairs\n",
       [] { EXPECT_EQ(com.model, UNRESTu); }},
      {"CR line ends", "model = 4\rkappa = 3\rncatG = 5\ralpha = 0.5\r", 0, "",
       [] {
         // A lone CR ends a line. If it did not, the whole text would be one line and the options
         // after model would be lost.
         EXPECT_EQ(com.model, HKY85);
         EXPECT_DOUBLE_EQ(com.kappa, 3);
         EXPECT_EQ(com.ncatG, 5);
       }},
      {"CR-LF line ends", "model = 1\r\nkappa = 4\r\n", 0, "",
       [] {
         EXPECT_EQ(com.model, K80);
         EXPECT_DOUBLE_EQ(com.kappa, 4);
       }},
      {"key read on its first 8 characters warns", "fix_kappaXYZ = 1\n", 0,
       " is read as fix_kappa\n", [] { EXPECT_EQ(com.fix_kappa, 1); }},
      {"text option takes all of the value up to a comment",
       "seqfile =  my file.phy  * a comment\noutfile =\n", 0, "",
       [] {
         // The blank inside the name is kept, while those before it and those between it and the
         // comment are dropped.
         EXPECT_EQ(com.seqf, "my file.phy");
         EXPECT_EQ(com.outfile, "");  // no word: the name is left as it was
       }},
      {"key extending RateAncestor", "RateAncestorXYZ = 1\nfix_blength = 2\n", 0,
       "is read as RateAncestor",
       [] {
         EXPECT_EQ(com.RateAncestor, 1);
         EXPECT_EQ(com.fix_blength, 2);
       }},
      {"icode sets coding", "icode = 4\nSmall_Diff = 3e-7\nMalpha = 0\n", 0, "",
       [] {
         EXPECT_EQ(com.icode, 4);
         // The text has no coding key: the value follows from icode = 4.
         EXPECT_EQ(com.coding, 1);
         EXPECT_DOUBLE_EQ(Small_Diff, 3e-7);
       }},
      {"echo at noisy 9", "noisy = 9\nmodel = 1\n", 0, EchoOfModel(), nullptr},
      {"long line read whole",
       "seqfile = a.phy * " + std::string(5000, 'x') + " noisy = 7\nverbose = 0\n", 0, "",
       [] {
         // The expected 0 is the value after the reset. Had the line of more than 5000 characters
         // been read in pieces, "noisy = 7" at its end could have passed for a line of its own.
         EXPECT_EQ(noisy, 0);  // the tail of a long line is no option of its own
         EXPECT_EQ(com.verbose, 0);
       }},
      // ---- errors of the reader ----
      {"missing =", "noisy 3\n", 255, Err("option file."), nullptr},
      {"name too long", "seqfile = " + std::string(256, 'a') + "\n", 255,
       Err("the name given for seqfile is longer than 255 characters"), nullptr},
      {"clock 4", "clock = 4\n", 255, Err("clock = 4 is not available: use 0, 1, 2, 3, 5 or 6"),
       nullptr},
      {"clock 7", "clock = 7\n", 255, Err("clock = 7 is not available: use 0, 1, 2, 3, 5 or 6"),
       nullptr},
      {"model 11", "model = 11\n", 255, Err("model = 11 is not available: use 0 to 10"), nullptr},
      {"model -1", "model = -1\n", 255, Err("model = -1 is not available: use 0 to 10"), nullptr},
      {"Mgene 5", "Mgene = 5\n", 255, Err("Mgene = 5 is not available: use 0 to 4"), nullptr},
      {"icode 12", "icode = 12\n", 255, Err("icode = 12 is not available: use 0 to 11"), nullptr},
      // ---- model specification ----
      {"REVu classes", "model = 9 [2 (TC CT) (AG)]\n", 0,
       "pair CT already specified.\nrate 1: 2 pairs\nrate 2: 1 pairs\n"
       " -1  1  0  0\n  1 -1  0  0\n  0  0 -1  2\n  0  0  2 -1\n",
       [] {
         // The bases are numbered T, C, A, G from 0. In this symmetric matrix TC fills both [0][1]
         // and [1][0], so CT names a pair already set. It draws a warning but still counts, which
         // is why rate 1 reports 2 pairs.
         EXPECT_EQ(com.nrate, 2);
         EXPECT_EQ(com.fix_kappa, 0);
       }},
      {"UNRESTu one direction", "model = 10 [1 (TC)]\n", 0, "rate 1: 1 pairs\n",
       [] {
         // Cells are addressed as row * 4 + column. TC sets row T, column C, which is cell 1, and
         // the opposite direction in cell 4 stays 0 because this model is not symmetric.
         EXPECT_EQ(com.StepMatrix[0 * 4 + 1], 1);
         EXPECT_EQ(com.StepMatrix[1 * 4 + 0], 0);
         EXPECT_EQ(com.nhomo, 0);
       }},
      {"same bases keep the diagonal", "model = 10 [1 (TT AG)]\n", 0,
       "pair TT already specified.\nrate 1: 2 pairs\n",
       [] {
         // TT would fall on the diagonal, cell 0, which has to stay -1. It is reported as already
         // specified and still counted, giving 2 pairs, and AG goes to cell 2 * 4 + 3 = 11.
         EXPECT_EQ(com.StepMatrix[0], -1);
         EXPECT_EQ(com.StepMatrix[2 * 4 + 3], 1);
       }},
      {"no [", "model = 9 (TC)\n", 255, Err("model specification.  Expecting '['."), nullptr},
      {"REVu 6 classes", "model = 9 [6 (TC)]\n", 255,
       Err("StepMatrix specification in the control file"), nullptr},
      {"UNRESTu 12 classes", "model = 10 [12 (TC)]\n", 255,
       Err("StepMatrix specification in the control file"), nullptr},
      {"UNRESTu 11 classes ok count", "model = 10 [11 (TC)]\n", 255, Err("expecting ("), nullptr},
      {"bases out of range", "model = 9 [1 (TX)]\n", 255, Err("bases out of range."), nullptr},
      // ---- checks and adjustments ----
      {"multi-locus parameters",
       "clock = 5\nmodel = 4\nndata = 3\nfix_kappa = 1\nkappa = 2 3 4 5\n", 0,
       "\n    2.000000    3.000000    4.000000\nUsing parameters from the control file.",
       [] {
         // Four values are written, but ndata = 3 limits the list to one per locus, so the 5 is
         // not taken. The single kappa receives the first value of the list.
         ASSERT_EQ(com.kappaLoci.size(), 3u);
         EXPECT_DOUBLE_EQ(com.kappaLoci[2], 4);
         EXPECT_DOUBLE_EQ(com.kappa, 2);
       }},
      {"multi-locus alpha", "clock = 6\nndata = 5\nfix_alpha = 1\nalpha = 0.5 0.7\n", 0,
       "\n    0.500000    0.700000\n", [] { EXPECT_EQ(com.alphaLoci.size(), 2u); }},
      {"rho needs alpha", "rho = 0.3\n", 255, Err("fix rho to 0 if alpha=0."), nullptr},
      {"nparK 2", "nparK = 2\nrho = 0\n", 0, "",
       [] {
         // The text gives no alpha, and the reset value is 0, as the row "rho needs alpha" shows.
         // With nparK = 2 it is raised to 0.5 and held fixed.
         EXPECT_DOUBLE_EQ(com.alpha, 0.5);
         EXPECT_DOUBLE_EQ(com.rho, 0);
         EXPECT_EQ(com.fix_alpha, 1);
       }},
      {"nparK with nhomo", "nparK = 4\nmodel = 4\nnhomo = 1\n", 255, Err("nhomo & nparK"), nullptr},
      {"nparK 3 warns", "nparK = 3\n", 0,
       "\n\nnparK==3, double stochastic, may not work.  Use nparK=4?\n",
       [] { EXPECT_DOUBLE_EQ(com.rho, 0.4); }},
      {"F84 kappa 0 accepted", "model = 3\nkappa = 0\n", 0, "", nullptr},
      {"HKY85 kappa 0 refused", "model = 4\nkappa = 0\n", 255, Err("init kappa.."), nullptr},
      {"init alpha", "fix_alpha = 0\nalpha = 0\n", 255,
       Err("alpha = 0 cannot start an estimated gamma shape: give a start, e.g. alpha = 0.5"),
       nullptr},
      {"negative alpha", "alpha = -0.5\n", 255,
       Err("alpha = -0.5 is not a gamma shape: use a value above 0 (0: one rate for all sites)"),
       nullptr},
      {"init rho", "alpha = 0.5\nfix_rho = 0\n", 0, "init rho reset\n",
       [] { EXPECT_DOUBLE_EQ(com.rho, 0.001); }},
      {"ncatG without gamma", "ncatG = 8\n", 0, "", [] { EXPECT_EQ(com.ncatG, 1); }},
      {"ncatG 41", "alpha = 0.5\nncatG = 41\n", 255,
       Err("ncatG = 41 is not available with a gamma model: use 2 to 40"), nullptr},
      {"ncatG -4", "alpha = 0.5\nncatG = -4\n", 255,
       Err("ncatG = -4 is not available with a gamma model: use 2 to 40"), nullptr},
      {"ncatG 0 without gamma", "ncatG = 0\n", 0, "", nullptr},
      {"rho 99", "alpha = 0.5\nrho = 99\n", 255, Err("rho = 99 is not available: use -1 to 1"),
       nullptr},
      {"rho -1.5", "alpha = 0.5\nrho = -1.5\n", 255,
       Err("rho = -1.5 is not available: use -1 to 1"), nullptr},
      {"nhomo 9", "nhomo = 9\n", 255, Err("nhomo = 9 is not available: use 0 to 5"), nullptr},
      {"nhomo -3", "nhomo = -3\n", 255, Err("nhomo = -3 is not available: use 0 to 5"), nullptr},
      {"method reset by clock", "method = 1\nclock = 1\n", 0,
       "Iteration method reset: method = 0\n", [] { EXPECT_EQ(com.method, 0); }},
      {"method 1 UNREST", "method = 1\nmodel = 8\n", 255,
       Err("I did not implemented method = 1 for UNREST.  Use method = 0"), nullptr},
      {"u models and Mgene", "model = 9 [0]\nMgene = 3\n", 255,
       Err("u models don't work with Mgene"), nullptr},
      {"nhomo 2 model", "nhomo = 2\nmodel = 2\n", 255, Err("nhomo"), nullptr},
      {"nhomo 2 clock 2", "nhomo = 2\nmodel = 4\nclock = 2\n", 255,
       Err("clock=2 & nhomo imcompatible"), nullptr},
      {"nhomo 3 method", "nhomo = 3\nmodel = 4\nmethod = 1\n", 255, Err("nhomo & method."),
       nullptr},
      {"nhomo 4 model", "nhomo = 4\nmodel = 6\n", 255, Err("nhomo"), nullptr},
      {"nhomo 1 model", "nhomo = 1\nmodel = 1\n", 255, Err("nhomo=1 and model"), nullptr},
      {"clock 5 TN93", "clock = 5\nmodel = 6\n", 255, Err("model & clock imcompatible"), nullptr},
      {"nhomo runmode", "nhomo = 3\nmodel = 4\nrunmode = 2\n", 255,
       Err("nhomo incompatible with runmode"), nullptr},
      {"runmode -2", "runmode = -2\n", 255, Err("runmode = -2 not implemented in tavorn."),
       nullptr},
      {"clock runmode 3", "clock = 1\nrunmode = 3\n", 255, Err("runmode & clock?"), nullptr},
      {"runmode frees blength", "runmode = 2\nfix_blength = 2\n", 0, "",
       [] { EXPECT_EQ(com.fix_blength, 0); }},
      {"runmode 3 nparK", "runmode = 3\nnparK = 1\n", 255,
       Err("runmode incompatible with nparK or nhomo."), nullptr},
      {"runmode 3 nhomo 1", "runmode = 3\nnhomo = 1\nmodel = 4\n", 255,
       Err("runmode incompatible with nparK or nhomo."), nullptr},
      {"JC69 adjustments", "model = 0\nkappa = 3\nfix_kappa = 0\n", 0, "",
       [] {
         // JC69 has no kappa to estimate, so what the text says about it is overruled: kappa = 3
         // becomes 1 and fix_kappa = 0 becomes 1.
         EXPECT_EQ(com.nhomo, -1);
         EXPECT_EQ(com.fix_kappa, 1);
         EXPECT_DOUBLE_EQ(com.kappa, 1.0);
         EXPECT_EQ(com.fix_omega, 1);
       }},
      {"K80 nhomo 2 kept", "model = 1\nnhomo = 2\n", 0, "", [] { EXPECT_EQ(com.nhomo, 2); }},
      {"TN93 kappa estimated", "model = 6\nfix_kappa = 1\n", 0, "",
       [] { EXPECT_EQ(com.fix_kappa, 0); }},
      {"ndata 0", "ndata = 0\n", 255,
       Err("ndata = 0: give the number of data sets in the sequence file, 1 or more"), nullptr},
      {"ndata negative", "ndata = -1\n", 255,
       Err("ndata = -1: give the number of data sets in the sequence file, 1 or more"), nullptr},
      {"bootstrap ndata", "bootstrap = 10\nndata = 2\n", 255, Err("ndata=1 for bootstrap."),
       nullptr},
  };
}

TEST(ControlFile, TableOfCases) {
  for (const Case& c : Cases()) {
    // Names the row in a failure message, as the lines that fail are shared by the whole table.
    SCOPED_TRACE(c.name);
    Outcome o = ReadText(c.ctl);
    EXPECT_EQ(o.status, c.status) << o.out;
    if (!c.out.empty()) {
      // Looks for the text anywhere in the output, so a row may quote just the part it is about
      // and other printed lines do not disturb it.
      EXPECT_NE(o.out.find(c.out), std::string::npos) << "output:\n" << o.out;
    }
    if (c.status != 0) {
      // Guards the table itself: an error row with an empty out would pass on the status alone,
      // whichever error ended the read.
      EXPECT_FALSE(c.out.empty()) << "an error case names its message";
    }
    // Skipped when the read failed unexpectedly. The status has then been reported already, and
    // further mismatches in half-read settings would only hide the cause.
    if (c.check && o.status == 0) c.check();
  }
}

TEST(ControlFile, UnrecognisedKeysNameTheWordTheFileAndTheClosestKey) {
  struct {
    const char* line;
    const char* word;
    // A suggestion is expected even for a word that resembles no key closely, such as foo. It is
    // spelled as in the option table, whereas the word is quoted as typed: SEQFILES against
    // seqfile.
    const char* closest;
  } cases[] = {{"kappa5 = 5\n", "kappa5", "kappa"},
               {"ncat = 4\n", "ncat", "ncatG"},
               {"foo=1\n", "foo", "rho"},
               {"fix_blngth = 1\n", "fix_blngth", "fix_blength"},
               {"SEQFILES = a\n", "SEQFILES", "seqfile"},
               {"ratancestor = 1\n", "ratancestor", "RateAncestor"}};
  for (const auto& c : cases) {
    std::string name = TempName();
    Outcome o = ReadText(c.line, name);
    EXPECT_EQ(o.status, 255);
    // Compared for equality, not searched for, so this message must be the only thing printed.
    EXPECT_EQ(o.out, Err("option " + std::string(c.word) + " in " + name +
                         " not recognised: the closest key is " + c.closest +
                         " (tavorn --help lists the options)"));
  }
}

// A value that is no number ends the run naming the key, the value and the
// file; nothing is stored as 1 or read up to its first bad character.
TEST(ControlFile, ValuesThatAreNoNumberAreRefused) {
  struct {
    const char* line;
    // Not a copy of the line: the message puts one blank on either side of the sign, so "model
    // =7x" is reported as "model = 7x". With no value the blank after the sign remains.
    const char* said;  // "key = value" as the message names it
    const char* why;
  } cases[] = {
      {"kappa = two\n", "kappa = two", "the value is not a number"},
      {"kappa = \n", "kappa = ", "no value given"},
      {"kappa = 2abc\n", "kappa = 2abc", "the value is not a number"},
      {"kappa = 2,5\n", "kappa = 2,5", "the value is not a number"},
      {"kappa = 0x10\n", "kappa = 0x10", "the value is not a number"},
      {"kappa = 1e\n", "kappa = 1e", "the value is not a number"},
      {"getSE = no\n", "getSE = no", "the value is not a number"},
      {"noisy = lots\n", "noisy = lots", "the value is not a number"},
      {"model = HKYx\n", "model = HKYx",
       "the value is not a number (use 0 to 10 or a model name such as HKY85)"},
      {"model =7x\n", "model = 7x",
       "the value is not a number (use 0 to 10 or a model name such as HKY85)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string name = TempName();
    Outcome o = ReadText(c.line, name);
    EXPECT_EQ(o.status, 255);
    // The full stop at the end comes from Err, so the reasons in the table are written without
    // one.
    EXPECT_EQ(o.out, Err(std::string(c.said) + " in " + name + ": " + c.why));
  }
}

// What a line of the control file holds: comments touching a value, keys
// set twice, fractions for whole numbers, several values for one, names with
// blanks, a byte-order mark, keys in another case or glued to "=".
TEST(ControlFile, ValuesAsWritten) {
  struct {
    const char* name;
    std::string ctl;
    std::string out;              // in standard output ("" nothing); with FILE for the file's name
    std::function<void()> check;  // null: refused with out as its message
  } cases[] = {
      {"comment touching a name", "outfile = o3.txt# c\nseqfile = a.phy*x\ntreefile = t#\n", "",
       [] {
         EXPECT_EQ(com.outfile, "o3.txt");
         EXPECT_EQ(com.seqf, "a.phy");
         EXPECT_EQ(com.treef, "t");
       }},
      {"comment touching a number", "noisy = 3#x\nmodel = 4\nkappa = 2.5*y\n", "",
       [] {
         EXPECT_EQ(noisy, 3);
         // The text sets model = 4 because kappa would otherwise be forced to 1 under the default
         // JC69, and the value read could not be seen.
         EXPECT_DOUBLE_EQ(com.kappa, 2.5);
       }},
      {"name with blanks", "seqfile = my file.phy\ntreefile =  two  blanks.nwk   \n", "",
       [] {
         EXPECT_EQ(com.seqf, "my file.phy");
         // Only the blanks at the ends are trimmed. The two between the words belong to the name
         // and are not merged into one.
         EXPECT_EQ(com.treef, "two  blanks.nwk");
       }},
      {"key set twice", "kappa = 2\nmodel = 4\nkappa = 3\n",
       "\nWarning: kappa is set twice in FILE, on lines 1 and 3: line 3 is taken\n",
       [] { EXPECT_DOUBLE_EQ(com.kappa, 3); }},
      {"key set twice, CR-LF lines", "* c\r\nmodel = 1\r\nModel = 4\r\n",
       "\nWarning: model is set twice in FILE, on lines 2 and 3: line 3 is taken\n",
       [] { EXPECT_EQ(com.model, HKY85); }},
      {"key set twice, CR lines", "model = 1\r\rmodel = 4\r", "on lines 1 and 3",
       [] { EXPECT_EQ(com.model, HKY85); }},
      {"byte-order mark", "\xEF\xBB\xBFnoisy = 2\nmodel = 1\n", "",
       [] {
         // The three bytes of the UTF-8 mark stand directly before the first key. Left in place
         // they would become part of it, and noisy would not be recognised.
         EXPECT_EQ(noisy, 2);
         EXPECT_EQ(com.model, K80);
       }},
      {"keys in another case", "KAPPA = 2\nfix_Alpha = 0\nALPHA = 0.5\nmodel = hky85\n", "",
       [] {
         EXPECT_DOUBLE_EQ(com.kappa, 2);
         EXPECT_EQ(com.fix_alpha, 0);
         EXPECT_DOUBLE_EQ(com.alpha, 0.5);
         EXPECT_EQ(com.model, HKY85);
       }},
      {"no blanks around =", "kappa=2\nmodel=4\nseqfile=a.phy\n", "",
       [] {
         EXPECT_DOUBLE_EQ(com.kappa, 2);
         EXPECT_EQ(com.model, HKY85);
         EXPECT_EQ(com.seqf, "a.phy");
       }},
      {"whole number written 4.0", "ncatG = 4.0\nalpha = 0.5\n", "",
       [] { EXPECT_EQ(com.ncatG, 4); }},
      {"fraction for a whole number", "ncatG = 4.7\n",
       Err("ncatG = 4.7 in FILE is not a whole number"), nullptr},
      {"fraction for a flag", "getSE = 1.5\n", Err("getSE = 1.5 in FILE is not a whole number"),
       nullptr},
      {"negative fraction", "runmode = -3.7\n", Err("runmode = -3.7 in FILE is not a whole number"),
       nullptr},
      {"whole number beyond int", "ncatG = -2147483649\n",
       Err("ncatG = -2147483649 in FILE is out of range: use 2 to 40"), nullptr},
      {"whole number beyond int, no range", "ndata = 1e20\n",
       Err("ndata = 1e20 in FILE is out of range: use a whole number from -2147483648 to "
           "2147483647"),
       nullptr},
      {"two numbers for one", "alpha = 0.5 0.7\n",
       Err("alpha = 0.5 0.7 in FILE holds more than one value (a list, one per locus, needs clock "
           "= 5 or 6 and "
           "fix_alpha = 1 above it)"),
       nullptr},
      {"two numbers for kappa", "kappa = 2 3\n",
       Err("kappa = 2 3 in FILE holds more than one value (a list, one per locus, needs clock = 5 "
           "or 6 and "
           "fix_kappa = 1 above it)"),
       nullptr},
      {"two words for a number", "noisy = 3 4\n",
       Err("noisy = 3 4 in FILE holds more than one value"), nullptr},
      {"rate classes for a model without them", "model = 4 [1 (TC)]\n",
       Err("model = 4 [1 (TC)] in FILE holds more than one value"), nullptr},
      {"words between key and =", "noisy 3 = 4\n",
       Err("the line \"noisy 3 = 4\" in FILE is not \"key = value\""), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the read, because the expected text is completed with the same path that the
    // reader puts in its messages.
    std::string name = TempName();
    Outcome o = ReadText(c.ctl, name);
    std::string want = c.out;
    // Each turn searches again from the front and replaces the 4 letters of FILE with the path,
    // until none is left.
    for (size_t at; (at = want.find("FILE")) != std::string::npos;) want.replace(at, 4, name);
    // The table has no status column: a row with a check must succeed with 0, and a row without
    // one must end with 255.
    EXPECT_EQ(o.status, c.check ? 0 : 255) << o.out;
    if (!want.empty()) {
      EXPECT_NE(o.out.find(want), std::string::npos) << "output:\n" << o.out;
    }
    if (c.check && o.status == 0) c.check();
  }
}

TEST(ControlFile, MissingFileGivesUpWithoutTerminal) {
  // The outcome tested here is tied to standard input not being a terminal, so a run started by
  // hand from a shell may skip this test.
  if (InputIsTerminal()) GTEST_SKIP() << "needs standard input that is not a terminal";
  ResetSettings();
  std::string name = "/nonexistent/tavorn.ctl";
  testing::internal::CaptureStdout();
  // EXPECT_THROW absorbs the RunEnd, so the capture begun above is still ended on the next line.
  EXPECT_THROW(ReadControlFile(name), RunEnd);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can't find the file.  I give up.\n"), std::string::npos) << out;
}

TEST(ControlFile, SecondReadRestoresOnlyKeysInTheFile) {
  std::string name = TempName();
  // Written here and not through ReadText, which would delete the file after one read and reset
  // the settings before the next.
  FILE* f = fopen(name.c_str(), "w");
  fputs("model = 4\nkappa = 2\n", f);
  fclose(f);
  ResetSettings();
  // The capture only keeps the output of both reads off the screen; its text is thrown away below.
  testing::internal::CaptureStdout();
  ReadControlFile(name);
  com.kappa = 9;    // changed by an analysis
  com.ncatG = 7;    // not in the file, but adjusted again (no gamma)
  com.runmode = 2;  // not in the file: keeps its value
  // No reset comes before this read, so a setting can only change through a key in the file or
  // through the adjustments made after reading.
  ReadControlFile(name);
  testing::internal::GetCapturedStdout();
  remove(name.c_str());
  // The three values show the three outcomes: kappa goes from 9 back to the 2 in the file, ncatG
  // from 7 to 1 by adjustment since there is no alpha, and runmode stays at 2.
  EXPECT_DOUBLE_EQ(com.kappa, 2);
  EXPECT_EQ(com.ncatG, 1);
  EXPECT_EQ(com.runmode, 2);
}

}  // namespace
