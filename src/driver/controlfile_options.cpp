/*
 * Describes the control-file options in one static table and answers from it: lookup, default,
 * accepted values, storage and the help listing. Small builders fill an OptionSpec with a pointer
 * to a member of Com, or with the address of a global. Because a member pointer names a field and
 * not an object, the same entry reads its default from a fresh Com and stores into the live com.
 * Storing checks no range, so OptionAccepts has to be asked separately, after the whole file where
 * checkedAfterFile is set.
 */
#include "driver/controlfile_options.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using K = OptionKind;

// Fields not named here keep their initialisers: the other target pointers stay null and the entry
// has no range until Ranged adds one.
OptionSpec Text(const char* key, std::string Com::*f, const char* help) {
  OptionSpec o{key, K::TEXT};
  o.text = f;
  o.help = help;
  return o;
}

OptionSpec Whole(const char* key, int Com::*f, const char* help) {
  OptionSpec o{key, K::WHOLE};
  o.whole = f;
  o.help = help;
  return o;
}

OptionSpec Real(const char* key, double Com::*f, const char* help) {
  OptionSpec o{key, K::REAL};
  o.real = f;
  o.help = help;
  return o;
}

// Works on a copy of a finished entry, so it can wrap the result of any builder. OptionAccepts
// looks at the hole for whole-number options alone.
OptionSpec Ranged(OptionSpec o, double lo, double hi, int hole = OptionSpec::NO_HOLE) {
  o.ranged = true;
  o.lo = lo;
  o.hi = hi;
  o.hole = hole;
  return o;
}

// The pointer's type picks between this overload and the one for double. An option added this way
// also needs a line in OptionDefault, or its default is reported as 0.
OptionSpec Outside(const char* key, int* f, const char* help) {
  OptionSpec o{key, K::WHOLE};
  o.wholeOutside = f;
  o.help = help;
  return o;
}

OptionSpec Outside(const char* key, double* f, const char* help) {
  OptionSpec o{key, K::REAL};
  o.realOutside = f;
  o.help = help;
  return o;
}

// The number of genetic codes (icode 0 to 11).
constexpr int NCODES = 12;

const OptionSpec* Table(size_t* n) {
  static const OptionSpec table[] = {
      Text("seqfile", &Com::seqf,
           "the alignment: PHYLIP (sequential or interleaved), FASTA or NEXUS"),
      Text("outfile", &Com::outfile, "main output file"),
      Text("treefile", &Com::treef, "the trees (Newick, one per tree, or a NEXUS trees block)"),
      Outside("noisy", &noisy, "screen output: 0 quiet ... 9 very verbose"),
      Whole("cleandata", &Com::cleandata, "1: remove columns with gaps or ambiguity characters"),
      Whole("verbose", &Com::verbose,
            "1: copy the data into the output file and print more detail"),
      Whole("runmode", &Com::runmode,
            "0 fit the trees, 1 data summary only, 2 star decomposition, 3 stepwise addition, "
            "4 NNI from a parsimony tree, 5 NNI from the tree file"),
      Whole("method", &Com::method,
            "0: all parameters together; 1: one branch at a time; 3: branches nested in the model "
            "fit"),
      Ranged(Whole("clock", &Com::clock,
                   "0 no clock, 1 global, 2 local, 3 combined; 5, 6 dating over several loci"),
             NO_CLOCK, LOCI_CLOCK6, 4),
      Whole("fix_rgene", &Com::fix_rgene, "1: relative rates of the genes fixed"),
      Ranged(Whole("Mgene", &Com::Mgene,
                   "several genes: 0 rates, 1 separate, 2 rates & pi, 3 rates & kappa, 4 all"),
             0, 4),
      Ranged(
          Whole("nhomo", &Com::nhomo,
                "0 homogeneous; 1 frequencies estimated; 2 kappa per branch; 3-5 frequency sets"),
          0, 5),
      Whole("getSE", &Com::getSE,
            "1: standard errors of the estimates; 2 also their Hessian in rst2"),
      Whole("RateAncestor", &Com::RateAncestor, "1: ancestral sequences and rates for sites"),
      Ranged(Whole("model", &Com::model,
                   "JC69 K80 F81 F84 HKY85 T92 TN93 REV (GTR) UNREST REVu UNRESTu: by number or "
                   "name; test: chosen by BIC"),
             JC69, UNRESTu),
      Whole("fix_kappa", &Com::fix_kappa, "1: kappa fixed, 0: estimated"),
      Real("kappa", &Com::kappa, "fixed or initial transition/transversion ratio"),
      Whole("fix_alpha", &Com::fix_alpha, "1: gamma shape fixed, 0: estimated"),
      Real("alpha", &Com::alpha, "fixed or initial gamma shape; 0: one rate for all sites"),
      Whole("Malpha", &Com::nalpha, "1: one gamma shape per gene"),
      [] {
        // Ranged has no argument for checkedAfterFile, so a lambda called on the spot sets it on
        // the finished entry.
        OptionSpec o =
            Ranged(Whole("ncatG", &Com::ncatG, "number of gamma rate categories"), 2, 40);
        o.checkedAfterFile = true;
        return o;
      }(),
      Whole("fix_rho", &Com::fix_rho, "1: correlation of neighbouring rates fixed, 0: estimated"),
      Ranged(Real("rho", &Com::rho, "fixed or initial correlation of rates at neighbouring sites"),
             -1, 1),
      Whole("nparK", &Com::nparK, "nonparametric rate model (0: none)"),
      Whole("ndata", &Com::ndata, "number of data sets in the sequence file"),
      Whole("bootstrap", &Com::bootstrap, "number of bootstrap samples to write into boot.txt"),
      Ranged(Whole("support", &Com::support,
                   "bootstrap replicates searched for the supports of the tree's branches "
                   "(P.support.tree)"),
             0, 100000),
      Outside("Small_Diff", &Small_Diff, "step of the numerical derivatives"),
      Ranged(Whole("icode", &Com::icode, "genetic code for codon data"), 0, NCODES - 1),
      Whole("fix_blength", &Com::fix_blength,
            "0: lengths in the tree file ignored, 1: initial values, 2: fixed"),
      Whole("streams", &Com::streams,
            "1: every data set draws from a random stream of its own (as tavorn-mpi)"),
      Whole("report", &Com::report,
            "1: the results also as a web page with figures, P.html (--report)"),
      Text("prefix", &Com::prefix,
           "P: result files named P.out, P.json, P.rst, P.lnf, ...; without a control file the "
           "alignment's name"),
      // Last, so that the echo of the options (noisy >= 9) keeps its numbers.
      Ranged(Whole("search", &Com::search,
                   "0 the search of runmode 2-5; 1 the strong search (SPR and NNI), started as "
                   "runmode 3, 4 or 5 says"),
             0, 1),
  };
  *n = sizeof table / sizeof table[0];
  return table;
}

}  // namespace

std::span<const OptionSpec> OptionTable() {
  size_t n = 0;
  const OptionSpec* t = Table(&n);
  return {t, n};
}

// Compares with strcmp, so case matters and key must not be null. The loop variable is a
// reference, so the returned address lies in the static table and stays valid after the call.
const OptionSpec* FindOption(const char* key) {
  for (const OptionSpec& o : OptionTable())
    if (!strcmp(o.key, key)) return &o;
  return nullptr;
}

double OptionDefault(const OptionSpec& o) {
  // Built once and not written to, so defaults can still be read after the control file has
  // changed com.
  static const Com fresh{};
  if (o.whole) return fresh.*o.whole;
  if (o.real) return fresh.*o.real;
  // A global has no counterpart in fresh, so its address is matched to the constant holding its
  // default.
  if (o.wholeOutside == &noisy) return NOISY_DEFAULT;
  if (o.realOutside == &Small_Diff) return SMALL_DIFF_DEFAULT;
  return 0;
}

bool OptionAccepts(const OptionSpec& o, double v) {
  if (!o.ranged) return true;
  return v >= o.lo && v <= o.hi && !(o.kind == OptionKind::WHOLE && v == o.hole);
}

std::string OptionValuesText(const OptionSpec& o) {
  if (!o.ranged) return "";
  char buf[64];
  if (o.hole == OptionSpec::NO_HOLE) {
    // %g keeps six significant digits: support reads "0 to 100000", but a bound of 1000000 would
    // come out as 1e+06.
    snprintf(buf, sizeof buf, "%g to %g", o.lo, o.hi);
    return buf;
  }
  std::string s;
  std::vector<int> values;
  for (int v = static_cast<int>(o.lo); v <= static_cast<int>(o.hi); v++)
    if (v != o.hole) values.push_back(v);
  for (size_t i = 0; i < values.size(); i++) {
    // The last value gets " or ", those between a comma: 0 to 3 with hole 2 gives "0, 1 or 3".
    if (i) s += i + 1 == values.size() ? " or " : ", ";
    s += std::to_string(values[i]);
  }
  return s;
}

int* WholeField(const OptionSpec& o) {
  if (o.whole) return &(com.*o.whole);
  return o.wholeOutside;
}

// The cast to int drops a fraction (2.9 becomes 2) and is undefined outside int's range, hence the
// precondition on v. A text option matches no branch, so nothing is stored.
void StoreOptionValue(const OptionSpec& o, double v) {
  if (int* f = WholeField(o)) {
    *f = static_cast<int>(v);
  } else if (o.real) {
    com.*o.real = v;
  } else if (o.realOutside) {
    *o.realOutside = v;
  }
}

void StoreOptionText(const OptionSpec& o, const std::string& text) {
  if (o.text) com.*o.text = text;
}

void PrintOptionList(FILE* f) {
  for (const OptionSpec& o : OptionTable()) {
    // Stays empty for text options, which have no numeric default to show; the padded column still
    // keeps the help aligned.
    char dflt[32] = "";
    if (o.kind != OptionKind::TEXT) snprintf(dflt, sizeof dflt, "%g", OptionDefault(o));
    std::string values = OptionValuesText(o);
    std::string help = o.help;
    if (!values.empty()) help += " (" + values + ")";
    fprintf(f, "  %-13s %-5s %s\n", o.key, dflt, help.c_str());
  }
}
