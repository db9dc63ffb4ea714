#include "driver/controlfile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "util/alphabet.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "util/vecmat.h"

const char* const OptionKeys[NOPTIONS] = {
    "seqfile",   "outfile",   "treefile", "noisy",     "cleandata", "verbose",
    "runmode",   "method",    "clock",    "fix_rgene", "Mgene",     "nhomo",
    "getSE",     "RateAncestor", "model", "fix_kappa", "kappa",     "fix_alpha",
    "alpha",     "Malpha",    "ncatG",    "fix_rho",   "rho",       "nparK",
    "ndata",     "bootstrap", "Small_Diff", "icode",   "fix_blength", "streams"};

namespace {

// Positions (0-based) of the keys that need more than storing the value.
enum {
  KEY_SEQFILE = 0, KEY_OUTFILE = 1, KEY_TREEFILE = 2, KEY_NOISY = 3, KEY_CLEANDATA = 4,
  KEY_CLOCK = 8, KEY_MGENE = 10, KEY_MODEL = 14, KEY_KAPPA = 16, KEY_ALPHA = 18, KEY_RHO = 22,
  KEY_SMALLDIFF = 26, KEY_ICODE = 27
};

// Keys are compared on at most this many characters.
constexpr size_t KEYLEN = 8;

// Where each option is stored: an integer, a real or a name field.
struct OptionField {
  int* ival;
  double* dval;
  std::string* sval;
};

OptionField FieldOf(int k) {
  int* ints[NOPTIONS] = {
      nullptr,          nullptr,        nullptr,          &noisy,           &com.cleandata,
      &com.verbose,     &com.runmode,   &com.method,      &com.clock,       &com.fix_rgene,
      &com.Mgene,       &com.nhomo,     &com.getSE,       &com.RateAncestor, &com.model,
      &com.fix_kappa,   nullptr,        &com.fix_alpha,   nullptr,          &com.nalpha,
      &com.ncatG,       &com.fix_rho,   nullptr,          &com.nparK,       &com.ndata,
      &com.bootstrap,   nullptr,        &com.icode,       &com.fix_blength, &com.streams};
  double* reals[NOPTIONS] = {};
  reals[KEY_KAPPA] = &com.kappa;
  reals[KEY_ALPHA] = &com.alpha;
  reals[KEY_RHO] = &com.rho;
  reals[KEY_SMALLDIFF] = &Small_Diff;
  std::string* names[NOPTIONS] = {&com.seqf, &com.outfile, &com.treef};
  return {ints[k], reals[k], names[k]};
}

// A value stored in an integer field: truncated toward zero (kept inside the
// range of int, so that a huge number cannot overflow the conversion).
int Truncate(double t) {
  if (!(t == t)) return 0;
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(t);
}

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The blank-delimited word starting at or after p; p is left after it.
std::string NextWord(const char*& p) {
  while (*p && IsBlank(*p)) p++;
  const char* start = p;
  while (*p && !IsBlank(*p)) p++;
  return std::string(start, p);
}

// An option line starts with a letter or digit before any "*" or "#".
bool CarriesOption(const std::string& line) {
  for (char c : line) {
    if (isalnum(static_cast<unsigned char>(c))) return true;
    if (c == '*' || c == '#') return false;
  }
  return false;
}

// The refusals of values the run has no meaning for (the heading, the code
// tables and the analyses have entries only for these).
void CheckRange(int k, int v) {
  char msg[128];
  msg[0] = 0;
  if (k == KEY_CLOCK && (v < 0 || v == 4 || v > 6)) {
    snprintf(msg, sizeof msg, "clock = %d is not available: use 0, 1, 2, 3, 5 or 6", v);
  } else if (k == KEY_MODEL && (v < 0 || v > UNRESTu)) {
    snprintf(msg, sizeof msg, "model = %d is not available: use 0 to 10", v);
  } else if (k == KEY_MGENE && (v < 0 || v > 4)) {
    snprintf(msg, sizeof msg, "Mgene = %d is not available: use 0 to 4", v);
  } else if (k == KEY_ICODE && (v < 0 || v >= static_cast<int>(GeneticCode.size()))) {
    snprintf(msg, sizeof msg, "icode = %d is not available: use 0 to 11", v);
  }
  if (msg[0]) FatalError(msg);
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

// Stores the value of option k read from line; t is the number read.
void StoreOption(int k, const std::string& line, double t) {
  OptionField fld = FieldOf(k);
  const char* afterEq = strchr(line.c_str(), '=') + 1;
  if (fld.sval) {
    const char* p = afterEq;
    std::string word = NextWord(p);
    if (word.size() > MAX_FILENAME) {
      FatalError(std::string("the name given for ") + OptionKeys[k] +
                 " is longer than 255 characters");
    }
    if (!word.empty()) *fld.sval = word;
  } else if (fld.dval) {
    *fld.dval = t;
  } else {
    CheckRange(k, Truncate(t));
    *fld.ival = Truncate(t);
  }

  if (k == KEY_MODEL && com.model > UNREST) {
    ReadModelSpecification(line.c_str());
  } else if (k == KEY_KAPPA && com.fix_kappa && (com.clock == 5 || com.clock == 6) &&
             com.model != JC69 && com.model != F81) {
    ReadLocusList(afterEq, com.kappaLoci);
  } else if (k == KEY_ALPHA && com.fix_alpha && t != 0 && (com.clock == 5 || com.clock == 6)) {
    ReadLocusList(afterEq, com.alphaLoci);
  } else if (k == KEY_ICODE) {
    com.coding = 1;
  }
}

// The value word of an option line read as a number: a decimal number,
// ending at the end of the word or at a comment sign. Returns false for
// anything else ("two", "2abc", "2,5", "0x10", "inf", an empty value).
bool ReadNumber(const std::string& word, double& t) {
  size_t i = 0, n = word.size();
  while (n > 0 && (word[n - 1] == '*' || word[n - 1] == '#')) n--;
  size_t cut = word.find_first_of("*#");
  if (cut != std::string::npos) n = std::min(n, cut);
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
  t = strtod(word.substr(0, n).c_str(), nullptr);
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
  if (strcasecmp(word.c_str(), "GTR") == 0) {
    t = REV;
    return true;
  }
  return false;
}

// One option line: key, "=", value. The value is the first word after the
// "=", with or without blanks around the "=" ("key =value", "key= value").
void ReadOptionLine(const std::string& line, const std::string& ctlf) {
  const char* p = line.c_str();
  std::string key = NextWord(p);
  if (!strchr(line.c_str(), '=')) FatalError("option file.");
  // "key= value": the "=" ends the word. A key written together with "=" and
  // its value ("kappa=5") is no key.
  if (key.size() > 1 && key.back() == '=') key.pop_back();
  const char* afterEq = strchr(line.c_str(), '=') + 1;
  const char* q = afterEq;
  std::string value = NextWord(q);

  int k = 0;
  while (k < NOPTIONS && strncmp(key.c_str(), OptionKeys[k], KEYLEN) != 0) k++;
  if (k == NOPTIONS) {
    FatalError("option " + key + " in " + ctlf +
               " not recognised: tavorn --help lists the options");
  }
  // Keys are told apart by their first 8 characters; say so when the key
  // written is not the key itself, so a misspelling does not pass unseen.
  if (key != OptionKeys[k]) {
    printf("\nWarning: option %s in %s is read as %s\n", key.c_str(), ctlf.c_str(), OptionKeys[k]);
  }
  // The rate classes of a model may follow its number without a blank.
  if (k == KEY_MODEL && value.find('[') != std::string::npos && value[0] != '[')
    value.resize(value.find('['));
  double t = 1;
  if (FieldOf(k).sval) {
    // A name has no number; the echo shows what a number reading gives.
    char* end = nullptr;
    double v = strtod(value.c_str(), &end);
    if (end != value.c_str()) t = v;
  } else if (!ReadNumber(value, t) && !(k == KEY_MODEL && ReadModelName(value, t))) {
    // "nan" and "inf" read as numbers, but no option has a meaning for them.
    char* end = nullptr;
    double v = strtod(value.c_str(), &end);
    if (end != value.c_str() && *end == '\0' && !std::isfinite(v))
      FatalError(std::string(OptionKeys[k]) + " = " + value + " in " + ctlf + " is not a finite number");
    std::string what = value.empty() ? "no value given" : "the value is not a number";
    if (k == KEY_MODEL) what += " (use 0 to 10 or a model name such as HKY85)";
    FatalError(std::string(OptionKeys[k]) + " = " + value + " in " + ctlf + ": " + what);
  }
  if (noisy >= 9) printf("\n%3d %15s | %-20s %6.2f", k + 1, OptionKeys[k], key.c_str(), t);
  StoreOption(k, line, t);
}

// The checks and adjustments once the whole file is read, in their order.
void CheckOptions() {
  // The step of numerical derivatives: at 0 or below there is no step, and
  // above 0.1 the differences leave the region where the parameters mean
  // anything (a gamma shape or a length stepped past its bounds).
  if (!(Small_Diff > 0 && Small_Diff <= 0.1)) {
    char msg[96];
    snprintf(msg, sizeof msg, "Small_Diff = %g is not usable: use a value above 0 and at most 0.1", Small_Diff);
    FatalError(msg);
  }
  if ((com.fix_kappa || (com.fix_alpha && com.alpha)) && (com.clock == 5 || com.clock == 6))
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
  if ((com.fix_alpha == 0 && com.alpha <= 0) || com.alpha < 0) FatalError("init alpha..");
  if (com.fix_rho == 0 && com.rho == 0) {
    com.rho = 0.001;
    printf("init rho reset\n");
  }
  if (com.alpha != 0) {
    if (com.ncatG < 2 || com.ncatG > 40) FatalError("ncatG");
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
    if (com.clock == 2) FatalError("clock=2 & nhomo imcompatible");
  } else if (com.nhomo > 2) {
    if (com.model != F84 && com.model != HKY85 && com.model != T92) FatalError("nhomo");
    if (com.method) FatalError("nhomo & method.");
    if (com.clock == 2) FatalError("clock=2 & nhomo imcompatible");
  } else if (com.nhomo == 1) {
    int m = com.model;
    if (m != F81 && m != F84 && m != HKY85 && m != T92 && m != TN93 && m != REV && m != REVu)
      FatalError("nhomo=1 and model");
  }
  if (com.clock >= 5 && com.model >= TN93) FatalError("model & clock imcompatible");
  if (com.nhomo > 1 && com.runmode > 0) FatalError("nhomo incompatible with runmode");
  if (com.runmode == -2) FatalError("runmode = -2 not implemented in tavorn.");
  if (com.clock && com.runmode > 2) FatalError("runmode & clock?");
  if (com.runmode) com.fix_blength = 0;
  // Stepwise addition has no non-homogeneous frequencies either (nhomo = 1
  // is the one positive value the check above lets through).
  if (com.runmode == 3 && (com.nparK || com.nhomo == 1))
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
}

}  // namespace

int ReadControlFile(std::string& ctlf) {
  if (noisy) printf("Reading options from %s..\n", ctlf.c_str());
  FILE* fctl = OpenFile(ctlf, "r");
  std::string line;
  // Lines are read whole, whatever their length; a carriage return also
  // ends a line (files written with CR or CR-LF line ends).
  while (ReadLine(fctl, line)) {
    size_t from = 0;
    while (from <= line.size()) {
      size_t cr = line.find('\r', from);
      if (cr == std::string::npos) cr = line.size();
      std::string piece = line.substr(from, cr - from);
      if (CarriesOption(piece)) ReadOptionLine(piece, ctlf);
      from = cr + 1;
    }
  }
  CloseFile(fctl);
  CheckOptions();
  return 0;
}

int ReadModelSpecification(const char* line) {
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
      if (from == to || entry > 0) printf("pair %c%c already specified.\n", "TCAG"[from], "TCAG"[to]);
      // The diagonal keeps its -1: a base does not change into itself.
      if (from == to) continue;
      entry = k;
      if (com.model == REVu) com.StepMatrix[to * 4 + from] = k;
    }
    printf("rate %d: %d pairs\n", k, npairs);
  }
  for (int i = 0; i < 16; i++) printf("%3d%s", com.StepMatrix[i], (i + 1) % 4 == 0 ? "\n" : "");
  return 0;
}
