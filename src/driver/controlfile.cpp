#include "driver/controlfile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "driver/controlfile_options.h"
#include "driver/modeltest.h"
#include "search/support.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "util/vecmat.h"

namespace {

// Keys are compared on at most this many characters.
constexpr size_t KEYLEN = 8;

// The UTF-8 byte-order mark some editors write at the start of a file.
const char BOM[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

bool Is(const OptionSpec& o, const char* key) { return !strcmp(o.key, key); }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) a++;
  while (b > a && IsBlank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

// An option line starts with a letter or digit before any "*" or "#".
bool CarriesOption(const std::string& line) {
  for (char c : line) {
    if (isalnum(static_cast<unsigned char>(c))) return true;
    if (c == '*' || c == '#') return false;
  }
  return false;
}

// Where an option line comes from: the control file (with its line number)
// or the command line.
struct Source {
  const std::string& name;  // the control file's name, or "the command line"
  int line;                 // 1-based; 0 on the command line
};

// "kappa = two in tavorn.ctl": how a message names the option written.
std::string Said(const OptionSpec& o, const std::string& value, const Source& src) {
  return std::string(o.key) + " = " + value + " in " + src.name;
}

// Reads up to ndata reals from the fields of text into list (multi-locus
// kappa or alpha per locus), stopping at the first field that is no number,
// and prints the list as one row.
void ReadLocusList(const char* text, std::vector<double>& list) {
  std::vector<int> pos;
  int n = SplitFields(text, pos);
  if (n > com.ndata) n = com.ndata;
  if (n < 0) n = 0;
  list.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    char* end = nullptr;
    double v = strtod(text + pos[static_cast<size_t>(i)], &end);
    if (end == text + pos[static_cast<size_t>(i)]) break;
    list[static_cast<size_t>(i)] = v;
  }
  MatPrint(stdout, list.data(), 1, n);
}

// A word read as a number: a decimal number and nothing else. Returns false
// for anything else ("two", "2abc", "2,5", "0x10", "inf", an empty value).
bool ReadNumber(const std::string& word, double& t) {
  size_t i = 0, n = word.size();
  auto digits = [&](size_t& j) {
    size_t from = j;
    while (j < n && isdigit(static_cast<unsigned char>(word[j]))) j++;
    return j > from;
  };
  if (i < n && (word[i] == '+' || word[i] == '-')) i++;
  bool intpart = digits(i), fracpart = false;
  if (i < n && word[i] == '.') {
    i++;
    fracpart = digits(i);
  }
  if (!intpart && !fracpart) return false;
  if (i < n && (word[i] == 'e' || word[i] == 'E')) {
    i++;
    if (i < n && (word[i] == '+' || word[i] == '-')) i++;
    if (!digits(i)) return false;
  }
  if (i != n) return false;
  t = strtod(word.c_str(), nullptr);
  return std::isfinite(t);
}

// The model names the program prints, accepted as values of "model"
// (GTR is another name of REV).
bool ReadModelName(const std::string& word, double& t) {
  for (int m = 0; m <= UNRESTu; m++) {
    if (strcasecmp(word.c_str(), ModelNames[m]) == 0) {
      t = m;
      return true;
    }
  }
  // The other programs' names, as the command line's -m takes them.
  static const struct {
    const char* name;
    int model;
  } aliases[] = {{"JC", JC69}, {"K2P", K80},  {"HKY", HKY85},
                 {"TN", TN93}, {"TrN", TN93}, {"GTR", REV}};
  for (const auto& a : aliases) {
    if (strcasecmp(word.c_str(), a.name) == 0) {
      t = a.model;
      return true;
    }
  }
  return false;
}

// Whether the value of kappa or alpha is read as a list, one per locus: the
// options above it in the file decide.
bool TakesLocusList(const OptionSpec& o, double t) {
  if (com.clock != LOCI_CLOCK5 && com.clock != LOCI_CLOCK6) return false;
  if (Is(o, "kappa")) return com.fix_kappa && com.model != JC69 && com.model != F81;
  if (Is(o, "alpha")) return com.fix_alpha && t != 0;
  return false;
}

// Ends the run for a value that is no number.
[[noreturn]] void RefuseNotANumber(const OptionSpec& o, const std::string& value,
                                   const Source& src) {
  // "nan" and "inf" read as numbers, but no option has a meaning for them.
  char* end = nullptr;
  double v = strtod(value.c_str(), &end);
  if (end != value.c_str() && *end == '\0' && !std::isfinite(v))
    FatalError(Said(o, value, src) + " is not a finite number");
  std::string what = value.empty() ? "no value given" : "the value is not a number";
  if (Is(o, "model")) what += " (use 0 to 10 or a model name such as HKY85)";
  FatalError(Said(o, value, src) + ": " + what);
}

// The values an option has no meaning for are refused as soon as they are
// read (the heading, the code tables and the analyses have entries only for
// the values of the table).
void CheckRange(const OptionSpec& o, double t) {
  if (o.checkedAfterFile || OptionAccepts(o, t)) return;
  char msg[160];
  if (o.kind == OptionKind::WHOLE)
    snprintf(msg, sizeof msg, "%s = %d is not available: use %s", o.key, static_cast<int>(t),
             OptionValuesText(o).c_str());
  else
    snprintf(msg, sizeof msg, "%s = %g is not available: use %s", o.key, t,
             OptionValuesText(o).c_str());
  FatalError(msg);
}

// A whole-number option takes a whole number that an int holds.
void CheckWhole(const OptionSpec& o, const std::string& word, double t, const Source& src) {
  if (t != std::floor(t)) FatalError(Said(o, word, src) + " is not a whole number");
  if (t < static_cast<double>(INT_MIN) || t > static_cast<double>(INT_MAX)) {
    std::string use =
        o.ranged ? OptionValuesText(o) : "a whole number from -2147483648 to 2147483647";
    FatalError(Said(o, word, src) + " is out of range: use " + use);
  }
}

// The number of a numeric option's value: one number (or a model name), or
// for kappa and alpha under clock 5 and 6 a list of them, of which the first
// is the option's value. The rate classes of a model may follow its number
// without a blank ("10[1 (TC)]").
double ReadValue(const OptionSpec& o, const std::string& value, const Source& src) {
  const std::string& text = value;
  size_t blank = 0;
  while (blank < text.size() && !IsBlank(text[blank]) && !(Is(o, "model") && text[blank] == '['))
    blank++;
  const std::string word = text.substr(0, blank);
  double t = 1;
  // "test": the model is chosen from the data; HKY85 holds its place until then.
  const bool test = Is(o, "model") && strcasecmp(word.c_str(), "test") == 0;
  if (test) t = HKY85;
  if (!test && !ReadNumber(word, t) && !(Is(o, "model") && ReadModelName(word, t)))
    RefuseNotANumber(o, blank < text.size() ? text : word, src);
  // Above 8 the rest of a model line is its rate classes.
  const bool rateClasses = Is(o, "model") && t > static_cast<double>(UNREST);
  if (blank < text.size() && !TakesLocusList(o, t) && !rateClasses) {
    std::string hint;
    if (Is(o, "kappa"))
      hint = " (a list, one per locus, needs clock = 5 or 6 and fix_kappa = 1 above it)";
    if (Is(o, "alpha"))
      hint = " (a list, one per locus, needs clock = 5 or 6 and fix_alpha = 1 above it)";
    FatalError(Said(o, value, src) + " holds more than one value" + hint);
  }
  if (o.kind == OptionKind::WHOLE) CheckWhole(o, word, t, src);
  return t;
}

// The value of a text option: all of it up to a comment.
void StoreText(const OptionSpec& o, const std::string& value) {
  if (value.size() > MAX_FILENAME)
    FatalError(std::string("the name given for ") + o.key + " is longer than 255 characters");
  if (!value.empty()) StoreOptionText(o, value);
}

// Stores the value t of option o; value is its text.
void StoreOption(const OptionSpec& o, const std::string& value, double t) {
  const bool list = TakesLocusList(o, t);
  StoreOptionValue(o, t);
  if (Is(o, "model"))
    com.modeltest = strcasecmp(value.substr(0, value.find_first_of(" \t")).c_str(), "test") == 0;
  if (Is(o, "model") && com.model > UNREST) {
    ReadModelSpecification(value.c_str());
  } else if (list) {
    ReadLocusList(value.c_str(), Is(o, "kappa") ? com.kappaLoci : com.alphaLoci);
  } else if (Is(o, "icode")) {
    com.coding = 1;
  }
}

// The entry of the table the key written names: keys are compared on their
// first 8 characters, without regard to case.
const OptionSpec* MatchKey(const std::string& key) {
  for (const OptionSpec& o : OptionTable())
    if (strncasecmp(key.c_str(), o.key, KEYLEN) == 0) return &o;
  return nullptr;
}

// Edits (insertions, deletions, changes of one character, case aside)
// that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const bool same = tolower(static_cast<unsigned char>(a[i - 1])) ==
                        tolower(static_cast<unsigned char>(b[j - 1]));
      const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

// The key of the table nearest to one that is none (the first of equals).
const char* ClosestKey(const std::string& key) {
  const char* best = OptionTable()[0].key;
  size_t bestd = SIZE_MAX;
  for (const OptionSpec& o : OptionTable()) {
    const size_t d = EditDistance(key, o.key);
    if (d < bestd) {
      best = o.key;
      bestd = d;
    }
  }
  return best;
}

// The lines of the keys read so far in this read of the file, to tell of a
// key set twice.
std::vector<std::pair<const OptionSpec*, int>> linesRead;

// The options given on the command line (key=value), read after the file.
std::vector<std::string> commandLineOptions;

// One option line: key, "=", value; blanks around the "=" may be left out.
// The value is everything after the "=" up to a comment ("*" or "#").
void ReadOptionLine(const std::string& line, const Source& src) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) FatalError("option file.");
  size_t a = 0;
  while (a < line.size() && IsBlank(line[a])) a++;
  size_t b = a;
  while (b < eq && !IsBlank(line[b])) b++;
  const std::string key = line.substr(a, b - a);
  if (!Trim(line.substr(b, eq - b)).empty())
    FatalError("the line \"" + Trim(line) + "\" in " + src.name + " is not \"key = value\"");
  const std::string value = Trim(line.substr(eq + 1, line.find_first_of("*#", eq + 1) - eq - 1));

  const OptionSpec* op = MatchKey(key);
  if (!op) {
    FatalError("option " + key + " in " + src.name + " not recognised: the closest key is " +
               ClosestKey(key) + " (tavorn --help lists the options)");
  }
  const OptionSpec& o = *op;
  // Say so when the key written is not the key itself, so a misspelling
  // does not pass unseen.
  if (strcasecmp(key.c_str(), o.key) != 0) {
    printf("\nWarning: option %s in %s is read as %s\n", key.c_str(), src.name.c_str(), o.key);
  }
  if (src.line > 0) {
    for (const auto& [seen, at] : linesRead) {
      if (seen == &o) {
        printf("\nWarning: %s is set twice in %s, on lines %d and %d: line %d is taken\n", o.key,
               src.name.c_str(), at, src.line, src.line);
      }
    }
    linesRead.emplace_back(&o, src.line);
  }
  double t = 1;
  if (o.kind == OptionKind::TEXT) {
    // A name has no number; the echo shows what a number reading gives.
    char* end = nullptr;
    double v = strtod(value.c_str(), &end);
    if (end != value.c_str()) t = v;
  } else {
    t = ReadValue(o, value, src);
  }
  if (noisy >= 9) {
    const int k = static_cast<int>(&o - OptionTable().data());
    printf("\n%3d %15s | %-20s %6.2f", k + 1, o.key, key.c_str(), t);
  }
  if (o.kind == OptionKind::TEXT) {
    StoreText(o, value);
  } else {
    CheckRange(o, t);
    StoreOption(o, value, t);
  }
}

// The checks and adjustments once the whole file is read, in their order.
void CheckOptions() {
  // The step of numerical derivatives: at 0 or below there is no step, and
  // above 0.1 the differences leave the region where the parameters mean
  // anything (a gamma shape or a length stepped past its bounds).
  if (!(Small_Diff > 0 && Small_Diff <= 0.1)) {
    char msg[96];
    snprintf(msg, sizeof msg, "Small_Diff = %g is not usable: use a value above 0 and at most 0.1",
             Small_Diff);
    FatalError(msg);
  }
  if ((com.fix_kappa || (com.fix_alpha && com.alpha)) &&
      (com.clock == LOCI_CLOCK5 || com.clock == LOCI_CLOCK6))
    printf("Using parameters from the control file.");
  if (com.fix_alpha == 1 && com.alpha == 0 && (com.fix_rho == 0 || com.rho != 0))
    FatalError("fix rho to 0 if alpha=0.");
  if (com.nparK > 0) {
    com.fix_alpha = 1;
    com.fix_rho = 1;
    if (com.alpha == 0) com.alpha = 0.5;
    com.rho = com.nparK >= 3 ? 0.4 : 0;
    if (com.nhomo >= 1) FatalError("nhomo & nparK");
  }
  if (com.model != F84 && com.kappa <= 0) FatalError("init kappa..");
  // A gamma shape is positive, whether it is estimated or fixed.
  if (com.alpha < 0) {
    char msg[128];
    snprintf(msg, sizeof msg,
             "alpha = %g is not a gamma shape: use a value above 0 (0: one rate for all sites)",
             com.alpha);
    FatalError(msg);
  }
  if (com.fix_alpha == 0 && com.alpha == 0)
    FatalError("alpha = 0 cannot start an estimated gamma shape: give a start, e.g. alpha = 0.5");
  if (com.fix_rho == 0 && com.rho == 0) {
    com.rho = 0.001;
    printf("init rho reset\n");
  }
  if (com.alpha != 0) {
    const OptionSpec& ncatG = *FindOption("ncatG");
    if (!OptionAccepts(ncatG, com.ncatG)) {
      FatalError("ncatG = " + std::to_string(com.ncatG) +
                 " is not available with a gamma model: use " + OptionValuesText(ncatG));
    }
  } else if (com.ncatG > 1) {
    com.ncatG = 1;
  }
  if (com.method) {
    if (com.clock || com.rho != 0) {
      com.method = 0;
      printf("Iteration method reset: method = 0\n");
    }
    if (com.method && (com.model == UNREST || com.model == UNRESTu))
      FatalError("I did not implemented method = 1 for UNREST.  Use method = 0");
  }
  if (com.model > UNREST && com.Mgene > 2) FatalError("u models don't work with Mgene");

  if (com.nhomo == 2) {
    if (com.model != K80 && com.model != F84 && com.model != HKY85) FatalError("nhomo");
    if (com.clock == LOCAL_CLOCK) FatalError("clock=2 & nhomo imcompatible");
  } else if (com.nhomo > 2) {
    if (com.model != F84 && com.model != HKY85 && com.model != T92) FatalError("nhomo");
    if (com.method) FatalError("nhomo & method.");
    if (com.clock == LOCAL_CLOCK) FatalError("clock=2 & nhomo imcompatible");
  } else if (com.nhomo == 1) {
    int m = com.model;
    if (m != F81 && m != F84 && m != HKY85 && m != T92 && m != TN93 && m != REV && m != REVu)
      FatalError("nhomo=1 and model");
  }
  if (com.clock >= LOCI_CLOCK5 && com.model >= TN93) FatalError("model & clock imcompatible");
  if (com.nhomo > 1 && com.runmode > 0) FatalError("nhomo incompatible with runmode");
  if (com.runmode == RUN_REFUSED) FatalError("runmode = -2 not implemented in tavorn.");
  if (com.clock && com.runmode > RUN_STAR) FatalError("runmode & clock?");
  if (com.runmode) com.fix_blength = 0;
  // Stepwise addition has no non-homogeneous frequencies either (nhomo = 1
  // is the one positive value the check above lets through).
  if (com.runmode == RUN_ADDITION && (com.nparK || com.nhomo == 1))
    FatalError("runmode incompatible with nparK or nhomo.");
  if ((com.model == JC69 || com.model == K80 || com.model == UNREST) && com.nhomo != 2)
    com.nhomo = -1;
  if (com.model == JC69 || com.model == F81) {
    com.fix_kappa = 1;
    com.kappa = 1.0;
  }
  if (com.model == TN93 || com.model == REV || com.model == REVu || com.model == UNREST)
    com.fix_kappa = 0;
  if (com.nparK == 3) {
    printf("\n\nnparK==3, double stochastic, may not work.  Use nparK=4?\n");
    WaitForKey();
  }
  com.fix_omega = 1;
  com.omega = 0;
  if (com.ndata <= 0)
    FatalError("ndata = " + std::to_string(com.ndata) +
               ": give the number of data sets in the sequence file, 1 or more");
  if (com.bootstrap && com.ndata != 1) FatalError("ndata=1 for bootstrap.");
  CheckSupportOptions();
}

// The option lines of the control file.
void ReadFileOptions(std::string& ctlf) {
  if (noisy) printf("Reading options from %s..\n", ctlf.c_str());
  FILE* fctl = OpenFile(ctlf, "r");
  std::string line;
  int lineno = 0;
  // Lines are read whole, whatever their length; a carriage return also
  // ends a line (files written with CR or CR-LF line ends).
  while (ReadLine(fctl, line)) {
    if (lineno == 0 && line.rfind(BOM, 0) == 0) line.erase(0, strlen(BOM));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t from = 0;
    while (from <= line.size()) {
      size_t cr = line.find('\r', from);
      if (cr == std::string::npos) cr = line.size();
      lineno++;
      std::string piece = line.substr(from, cr - from);
      if (CarriesOption(piece)) ReadOptionLine(piece, {ctlf, lineno});
      from = cr + 1;
    }
  }
  CloseFile(fctl);
}

}  // namespace

int ReadControlFile(std::string& ctlf) {
  linesRead.clear();
  if (!ctlf.empty()) ReadFileOptions(ctlf);
  const std::string where = "the command line";
  for (const std::string& opt : commandLineOptions) ReadOptionLine(opt, {where, 0});
  // With a prefix the main output is P.out, whatever outfile says: the names
  // of all the run's files follow from the one name.
  if (!com.prefix.empty()) {
    if (com.prefix.back() == '/')
      FatalError("prefix = " + com.prefix + " names a folder: add the name of the run, e.g. " +
                 com.prefix + "run1");
    com.outfile = com.prefix + ".out";
  }
  CheckOptions();
  CheckModelTestOptions();
  return 0;
}

void SetCommandLineOptions(const std::vector<std::string>& options) {
  commandLineOptions = options;
}

void ReadModelSpecification(const char* line) {
  const char* p = strchr(line, '[');
  if (!p) FatalError("model specification.  Expecting '['.");
  p++;
  char* end = nullptr;
  long nrate = strtol(p, &end, 10);
  // A missing class count is refused like a wrong one.
  if (end == p || nrate < 0 || (com.model == REVu && nrate > 5) ||
      (com.model == UNRESTu && nrate > 11))
    FatalError("StepMatrix specification in the control file");
  com.nrate = static_cast<int>(nrate);

  for (int i = 0; i < 16; i++) com.StepMatrix[i] = (i % 5 == 0) ? -1 : 0;
  for (int k = 1; k <= com.nrate; k++) {
    p = strchr(p, '(');
    if (!p) FatalError("expecting (");
    p++;
    int npairs = 0;
    for (; npairs < 12; npairs++) {
      while (*p && IsBlank(*p)) p++;
      if (*p == ')') break;
      int from = CharToIndex(p[0], 0);
      int to = p[0] ? CharToIndex(p[1], 0) : -1;
      if (from < 0 || from > 3 || to < 0 || to > 3) FatalError("bases out of range.");
      p += 2;
      int& entry = com.StepMatrix[from * 4 + to];
      if (from == to || entry > 0)
        printf("pair %c%c already specified.\n", "TCAG"[from], "TCAG"[to]);
      // The diagonal keeps its -1: a base does not change into itself.
      if (from == to) continue;
      entry = k;
      if (com.model == REVu) com.StepMatrix[to * 4 + from] = k;
    }
    printf("rate %d: %d pairs\n", k, npairs);
  }
  for (int i = 0; i < 16; i++) printf("%3d%s", com.StepMatrix[i], (i + 1) % 4 == 0 ? "\n" : "");
}
