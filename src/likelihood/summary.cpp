#include "likelihood/summary.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/com.h"
#include "likelihood/parameters.h"
#include "likelihood/stderrors.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"

SummaryRecord summary;

namespace {

// The names of the estimates in x, in the order of x: branch lengths (or
// node times under a clock), gene rates, the rate parameters, frequency
// parameters, gamma shapes, rho and the rest.
std::vector<std::string> ParameterNames(int np) {
  std::vector<std::string> names;
  char buf[64];
  for (int i = 0; i < com.ntime; i++) {
    if (com.clock == 0) {
      snprintf(buf, sizeof buf, "%d..%d", tree.branches[i][0] + 1, tree.branches[i][1] + 1);
    } else {
      snprintf(buf, sizeof buf, "t%d", i + 1);
    }
    names.push_back(buf);
  }
  for (int g = 0; g < com.nGeneRates; g++) {
    snprintf(buf, sizeof buf, "rgene%d", g + 2);
    names.push_back(buf);
  }
  // REV rates relative to A-G, in the order the model keeps them.
  static const char* const rev[5] = {"C-T", "A-T", "G-T", "A-C", "C-G"};
  for (int k = 0; k < com.nrate; k++) {
    if (com.nhomo == 0 && com.ngene == 1 && com.model <= T92 && com.nrate == 1)
      snprintf(buf, sizeof buf, "kappa");
    else if (com.nhomo == 0 && com.ngene == 1 && com.model == TN93 && com.nrate == 2)
      snprintf(buf, sizeof buf, "kappa%d", k + 1);
    else if (com.nhomo == 0 && com.ngene == 1 && com.model == REV && com.nrate == 5)
      snprintf(buf, sizeof buf, "%s", rev[k]);
    else if (com.nhomo == 2 && k < tree.nbranch)
      snprintf(buf, sizeof buf, "kappa %d..%d", tree.branches[k][0] + 1, tree.branches[k][1] + 1);
    else
      snprintf(buf, sizeof buf, "rate%d", k + 1);
    names.push_back(buf);
  }
  const int nfreq = com.nFreqSets * FreqSetSize();
  for (int k = 0; k < nfreq; k++) {
    snprintf(buf, sizeof buf, "freq%d", k + 1);
    names.push_back(buf);
  }
  const int nalpha = com.fix_alpha ? 0 : com.nalpha;
  const int nrho = com.fix_rho ? 0 : 1;
  for (int k = 0; k < nalpha; k++) {
    if (nalpha == 1)
      snprintf(buf, sizeof buf, "alpha");
    else
      snprintf(buf, sizeof buf, "alpha%d", k + 1);
    names.push_back(buf);
  }
  if (nrho) names.push_back("rho");
  for (int k = static_cast<int>(names.size()); k < np; k++) {
    snprintf(buf, sizeof buf, "p%d", k + 1);
    names.push_back(buf);
  }
  names.resize(static_cast<size_t>(np));
  return names;
}

// The tree with its branch lengths, as the main output writes it.
std::string NewickWithLengths() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return "";
  WriteTreeP(f, 1, PrBranch);
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

SummaryDataSet& CurrentSet() {
  auto& sets = summary.sets;
  if (sets.empty() || sets.back().dataset != summary.dataset || sets.back().gene != summary.gene) {
    sets.emplace_back();
    sets.back().dataset = summary.dataset;
    sets.back().gene = summary.gene;
    sets.back().ns = com.ns;
    sets.back().ls = com.ls;
    sets.back().npatt = com.npatt;
  }
  return sets.back();
}

// A number, or null for a value that is not finite or not computed.
nlohmann::ordered_json Number(double v, bool given = true) {
  if (!given || !std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace

int CountWithFrequencies(int np) {
  if (com.nFreqSets > 0) return np;  // estimated, already counted
  int per = 0;
  switch (com.model) {
    case F81: case F84: case HKY85: case TN93: case REV: case REVu: per = 3; break;
    case T92: per = 1; break;
    default: per = 0;
  }
  const int sets = (com.ngene > 1 && (com.Mgene == 2 || com.Mgene == 4)) ? com.ngene : 1;
  return np + per * sets;
}

double AIC(double lnL, int k) { return -2 * lnL + 2.0 * k; }

double AICc(double lnL, int k, int n) {
  if (n - k - 1 <= 0) return NAN;
  return AIC(lnL, k) + 2.0 * k * (k + 1) / (n - k - 1);
}

double BIC(double lnL, int k, int n) { return -2 * lnL + k * std::log(static_cast<double>(n)); }

void SummariseTree(int itree, const double* x, const double* var, double minusLnL) {
  SummaryTree t;
  t.tree = itree + 1;
  t.model = ModelNames[com.model];
  t.ncatG = com.alpha != 0 ? com.ncatG : 0;
  t.clock = com.clock;
  t.lnL = -minusLnL;
  t.np = com.np;
  t.npFreq = CountWithFrequencies(com.np);
  t.sites = com.ls;
  std::vector<std::string> names = ParameterNames(com.np);
  const size_t np = static_cast<size_t>(com.np);
  for (size_t i = 0; i < np; i++) {
    SummaryEstimate e{names[i], x[i], -1, ""};
    if (var && var[i * np + i] > 0) e.se = std::sqrt(var[i * np + i]);
    if (var && SeMarkOfVariance(var[i * np + i]) != SE_FREE)
      e.mark = SeMarkText(SeMarkOfVariance(var[i * np + i]));
    t.estimates.push_back(e);
  }
  t.newick = NewickWithLengths();
  CurrentSet().trees.push_back(std::move(t));
}

void SummariseTreeTest(const SummaryTreeTest& row) { CurrentSet().tests.push_back(row); }

void WriteSummary(const std::string& name) {
  using json = nlohmann::ordered_json;
  json j;
  j["program"] = "tavorn";
  j["version"] = TAVORN_VERSION;
  j["seed"] = summary.seed;
  j["seqfile"] = com.seqf;
  j["treefile"] = com.treef;
  j["outfile"] = com.outfile;
  j["datasets"] = json::array();
  for (const SummaryDataSet& s : summary.sets) {
    json d;
    d["dataset"] = s.dataset;
    d["gene"] = s.gene ? json(s.gene) : json(nullptr);
    d["sequences"] = s.ns;
    d["sites"] = s.ls;
    d["patterns"] = s.npatt;
    d["trees"] = json::array();
    for (const SummaryTree& t : s.trees) {
      json jt;
      jt["tree"] = t.tree;
      jt["model"] = t.model;
      jt["gamma_categories"] = t.ncatG;
      jt["clock"] = t.clock;
      jt["lnL"] = Number(t.lnL);
      jt["np"] = t.np;
      jt["np_with_frequencies"] = t.npFreq;
      jt["AIC"] = Number(AIC(t.lnL, t.npFreq));
      jt["AICc"] = Number(AICc(t.lnL, t.npFreq, t.sites));
      jt["BIC"] = Number(BIC(t.lnL, t.npFreq, t.sites));
      jt["parameters"] = json::array();
      for (const SummaryEstimate& e : t.estimates)
        jt["parameters"].push_back({{"name", e.name}, {"estimate", Number(e.estimate)},
                                    {"se", e.mark.empty() ? Number(e.se, e.se >= 0) : json(e.mark)}});
      jt["newick"] = t.newick;
      d["trees"].push_back(jt);
    }
    d["tree_tests"] = json::array();
    for (const SummaryTreeTest& r : s.tests)
      d["tree_tests"].push_back({{"tree", r.tree}, {"best", r.best}, {"lnL", Number(r.lnL)},
                                 {"dlnL", Number(r.dlnL)}, {"se", Number(r.se)},
                                 {"pKH", Number(r.pKH, r.pKH >= 0)},
                                 {"pSH", Number(r.pSH, r.pSH >= 0)}, {"pRELL", Number(r.pRELL)}});
    j["datasets"].push_back(d);
  }
  // Names come from the user's files, often in Latin-1: a byte that is not
  // UTF-8 is written as U+FFFD, and the screen says so once.
  std::string text;
  try {
    text = j.dump(2) + "\n";
  } catch (const nlohmann::json::type_error&) {
    text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    printf("\nNote: names or file names that are not UTF-8 text (Latin-1?) are written into %s\n"
           "with U+FFFD in the place of each such byte.\n",
           name.c_str());
  }
  FILE* f = OpenFilePlain(name.c_str(), "w");
  if (!f) {
    printf("\nThe summary file %s cannot be written.\n", name.c_str());
    return;
  }
  fputs(text.c_str(), f);
  CloseFile(f);
}
