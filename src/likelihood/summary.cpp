#include "likelihood/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/com.h"
#include "likelihood/models.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "likelihood/stderrors.h"
#include "tree/clock.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/timer.h"

SummaryRecord summary;

namespace {

// The rates of the rate matrix that one gene (or the whole data) has under
// the model, by name: kappa of K80, F84, HKY85 and T92, the two kappas of
// TN93, the five REV rates relative to A-G; 0 for the models whose rates
// are not named (UNREST and the user-defined models).
int NamedRates() {
  if (com.model >= K80 && com.model <= T92) return 1;
  if (com.model == TN93) return 2;
  if (com.model == REV) return 5;
  return 0;
}

// The name of rate parameter k: by the model (with the gene, "kappa_gene2",
// when every gene has its own), by branch under nhomo = 2, else "rate<k>".
// former: the name earlier versions gave (K80's kappa and the kappas of the
// genes were "rate<k>" there).
std::string RateName(int k, bool former) {
  static const char* const rev[5] = {"C-T", "A-T", "G-T", "A-C", "C-G"};
  char buf[64];
  const int m = NamedRates();
  auto base = [&](int i) -> std::string {
    if (com.model == REV) return rev[i];
    if (com.model == TN93) return "kappa" + std::to_string(i + 1);
    return "kappa";
  };
  if (com.nhomo == 2 && k < tree.nbranch) {
    snprintf(buf, sizeof buf, "kappa %d..%d", tree.branches[k][0] + 1, tree.branches[k][1] + 1);
    return buf;
  }
  if (former) {
    if (com.nhomo == 0 && com.ngene == 1 && com.nrate == m && m > 0) return base(k);
  } else if (com.nhomo <= 0 && m > 0) {
    if (com.nrate == m) return base(k);
    if (com.ngene > 1 && com.nrate == m * com.ngene)
      return base(k % m) + "_gene" + std::to_string(k / m + 1);
  }
  return "rate" + std::to_string(k + 1);
}

// The names of the estimates in x, in the order of x: branch lengths (or
// node times under a clock), gene rates, the rate parameters, frequency
// parameters, gamma shapes, rho and the rest. former: as in RateName.
std::vector<std::string> ParameterNames(int np, bool former = false) {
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
  for (int k = 0; k < com.nrate; k++) names.push_back(RateName(k, former));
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

// The estimates x (np) by name, with standard errors from var (np x np) or
// none.
std::vector<SummaryEstimate> Estimates(const double* x, const double* var, int npi) {
  std::vector<std::string> names = ParameterNames(npi), former = ParameterNames(npi, true);
  const size_t np = static_cast<size_t>(npi);
  std::vector<SummaryEstimate> out;
  for (size_t i = 0; i < np; i++) {
    SummaryEstimate e{names[i], x[i], -1, "", former[i] != names[i] ? former[i] : ""};
    if (var && var[i * np + i] > 0) e.se = std::sqrt(var[i * np + i]);
    if (var && SeMarkOfVariance(var[i * np + i]) != SE_FREE)
      e.mark = SeMarkText(SeMarkOfVariance(var[i * np + i]));
    out.push_back(e);
  }
  return out;
}

// The tips below node i, by name in the order of their numbers.
nlohmann::ordered_json Clade(int i) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (int t : TipsBelow(i))
    names.push_back(t < static_cast<int>(com.seqname.size()) ? com.seqname[static_cast<size_t>(t)]
                                                             : std::to_string(t + 1));
  return names;
}

// An estimate with its standard error (from var, np x np, at index k; none
// for k < 0, without var, or where it was not computed) and the 95%
// interval estimate +- 1.96 SE; all scaled by s.
nlohmann::ordered_json WithInterval(double v, const double* var, int np, int k, double s) {
  nlohmann::ordered_json e = {{"estimate", v * s}, {"se", nullptr}, {"ci95", nullptr}};
  const double w = var && k >= 0 ? var[static_cast<size_t>(k) * np + k] : -1;
  if (w > 0) {
    const double se = std::sqrt(w) * s;
    e["se"] = se;
    e["ci95"] = {v * s - 1.96 * se, v * s + 1.96 * se};
  }
  return e;
}

// Under a clock: the ages of the interior nodes (in the time unit of the
// calibrations or the tip dates; relative to the root without either), the
// sampling date of each with tip dates, and with ages on an absolute scale
// the substitution rates per time unit. x holds the ages as printed.
nlohmann::ordered_json ClockEstimates(const double* x, const double* var) {
  using json = nlohmann::ordered_json;
  const double s = clk.TipDate != 0 ? clk.TipDateUnit : 1;
  const int np = com.np;
  std::vector<int> order = AgeParameterOrder();
  std::vector<int> pos(static_cast<size_t>(tree.nnode), -1);
  for (size_t k = 0; k < order.size() && static_cast<int>(k) < com.ntime; k++)
    pos[static_cast<size_t>(order[k])] = static_cast<int>(k);
  json c;
  c["absolute_time"] = clk.absoluteTime != 0;
  c["tip_dates"] = clk.TipDate != 0;
  if (clk.TipDate != 0) c["most_recent_date"] = clk.TipDate;
  json ages = json::array();
  for (int i = com.ns; i < tree.nnode; i++) {
    json a = {{"node", i + 1}, {"clade", Clade(i)}, {"calibrated", nodes[i].fossil != 0}};
    a.update(WithInterval(nodes[i].age, var, np, pos[static_cast<size_t>(i)], s));
    if (clk.TipDate != 0) {
      a["date"] = clk.TipDate - nodes[i].age * s;
      if (a["ci95"].is_array())
        a["date_ci95"] = {clk.TipDate - a["ci95"][1].get<double>(),
                          clk.TipDate - a["ci95"][0].get<double>()};
    }
    ages.push_back(a);
  }
  c["ages"] = ages;
  c["dated_tree"] = DatedTree(ages, s);
  c["root_age"] = nodes[tree.root].age * s;
  if (clk.TipDate != 0) c["root_date"] = clk.TipDate - nodes[tree.root].age * s;
  json rates = json::array();
  if (clk.absoluteTime && com.clock < 5) {
    for (int g = 0; g < com.ngene; g++)
      for (int k = 0; k < com.nbtype; k++) {
        int ix = -1;
        const double r = BranchRate(g, k, x, &ix);
        json e = {{"gene", g + 1}, {"branch_class", k}};
        e.update(WithInterval(r, var, np, ix, 1 / s));
        rates.push_back(e);
      }
  }
  c["rates_per_time_unit"] = rates;
  return c;
}

// The rate categories of the site model in use (none without them).
nlohmann::ordered_json RateCategories() {
  nlohmann::ordered_json c = nlohmann::ordered_json::array();
  if (com.alpha == 0 && com.nparK == 0) return c;
  for (int k = 0; k < com.ncatG && k < NCATG; k++)
    c.push_back({{"rate", ratecat.catRate[k]}, {"freq", ratecat.catFreq[k]}});
  return c;
}

}  // namespace

std::vector<int> TipsBelow(int node) {
  std::vector<int> tips, stack{node};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    if (nodes[v].nson == 0) tips.push_back(v);
    for (int k = 0; k < nodes[v].nson; k++) stack.push_back(nodes[v].sons[k]);
  }
  std::sort(tips.begin(), tips.end());
  return tips;
}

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

std::string NewickWithNotes(const std::vector<std::string>& notes) {
  char* text = nullptr;
  size_t size = 0;
  std::string s;
  if (FILE* f = open_memstream(&text, &size)) {
    WriteTreeNotes(f, notes);
    fclose(f);
    s.assign(text, size);
    free(text);
  }
  return s;
}

std::string DatedTree(const nlohmann::ordered_json& ages, double unit) {
  const size_t n = static_cast<size_t>(tree.nnode);
  // The interval of every node that has one, in the user's unit.
  std::vector<std::string> notes;
  notes.assign(n, "");
  char buf[160];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "[&age=%.10g]", nodes[i].age * unit);
    notes[i] = buf;
  }
  for (const auto& a : ages) {
    if (!a["ci95"].is_array()) continue;
    const size_t i = a["node"].get<size_t>() - 1;
    if (i >= n) continue;
    snprintf(buf, sizeof buf, "[&age=%.10g,age_95%%_CI={%.10g,%.10g}]", nodes[i].age * unit,
             a["ci95"][0].get<double>(), a["ci95"][1].get<double>());
    notes[i] = buf;
  }
  std::vector<double> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; i++) kept.push_back(nodes[i].branch);
  for (size_t i = 0; i < n; i++) {
    const int f = nodes[i].father;
    nodes[i].branch = f < 0 ? 0 : (nodes[f].age - nodes[i].age) * unit;
  }
  std::string s = NewickWithNotes(notes);
  for (size_t i = 0; i < n; i++) nodes[i].branch = kept[i];
  return s;
}

nlohmann::ordered_json BranchSplits() {
  // The tips below every node, sons before fathers.
  std::vector<std::vector<int>> below(static_cast<size_t>(tree.nnode));
  std::vector<int> order, stack{tree.root};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (int k = 0; k < nodes[v].nson; k++) stack.push_back(nodes[v].sons[k]);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int v = *it;
    if (nodes[v].nson == 0) below[static_cast<size_t>(v)].push_back(v);
    for (int k = 0; k < nodes[v].nson; k++) {
      const auto& s = below[static_cast<size_t>(nodes[v].sons[k])];
      below[static_cast<size_t>(v)].insert(below[static_cast<size_t>(v)].end(), s.begin(), s.end());
    }
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (int b = 0; b < tree.nbranch; b++) {
    std::vector<int> tips = below[static_cast<size_t>(tree.branches[b][1])];
    std::sort(tips.begin(), tips.end());
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (int t : tips) names.push_back(com.seqname[static_cast<size_t>(t)]);
    j[std::to_string(tree.branches[b][0] + 1) + ".." + std::to_string(tree.branches[b][1] + 1)] =
        names;
  }
  return j;
}

namespace {

SummaryDataSet& CurrentSet() {
  auto& sets = summary.sets;
  if (sets.empty() || sets.back().dataset != summary.dataset || sets.back().gene != summary.gene) {
    sets.emplace_back();
    sets.back().dataset = summary.dataset;
    sets.back().gene = summary.gene;
    sets.back().ns = com.ns;
    sets.back().ls = com.ls;
    sets.back().npatt = com.npatt;
    nlohmann::ordered_json taxa = nlohmann::ordered_json::array();
    for (int i = 0; i < com.ns && i < static_cast<int>(com.seqname.size()); i++)
      taxa.push_back({{"number", i + 1}, {"name", com.seqname[static_cast<size_t>(i)]}});
    sets.back().more["taxa"] = taxa;
    sets.back().more["base_frequencies"] = {
        {"T", com.pi[0]}, {"C", com.pi[1]}, {"A", com.pi[2]}, {"G", com.pi[3]}};
  }
  return sets.back();
}

// A number, or null for a value that is not finite or not computed.
nlohmann::ordered_json Number(double v, bool given = true) {
  if (!given || !std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace

namespace {

// Q of the current model as the derivative of P(t) at t = 0 from its eigen
// system: Q[i][j] = sum over k of Cijk[(i*4 + j)*nRoots + k] * Root[k]. Only
// one model over the whole tree and data has one; a matrix whose rows do not
// sum to 0 or with a negative rate (an eigen system that is not the fitted
// model's) is not given.
std::vector<double> CurrentRateMatrix() {
  if (com.Mgene > 1 || com.nhomo != 0 || com.ngene > 1) return {};
  std::vector<double> Q(16, 0.0);
  for (int ij = 0; ij < 16; ij++)
    for (int k = 0; k < nRoots; k++) Q[static_cast<size_t>(ij)] += Cijk[ij * nRoots + k] * Root[k];
  for (int i = 0; i < 4; i++) {
    double sum = 0;
    for (int j = 0; j < 4; j++) {
      const double q = Q[static_cast<size_t>(i) * 4 + j];
      if (!std::isfinite(q) || (i != j && q < -1e-9)) return {};
      sum += q;
    }
    if (std::fabs(sum) > 1e-6) return {};
  }
  return Q;
}

}  // namespace

int CountWithFrequencies(int np) {
  if (com.nFreqSets > 0) return np;  // estimated, already counted
  int per = 0;
  switch (com.model) {
    case F81:
    case F84:
    case HKY85:
    case TN93:
    case REV:
    case REVu:
      per = 3;
      break;
    case T92:
      per = 1;
      break;
    default:
      per = 0;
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
  t.estimates = Estimates(x, var, com.np);
  t.newick = NewickWithLengths();
  t.rateMatrix = CurrentRateMatrix();
  t.more["rate_categories"] = RateCategories();
  t.more["branches"] = BranchSplits();
  t.more["clock_estimates"] = com.clock ? ClockEstimates(x, var) : nlohmann::ordered_json(nullptr);
  CurrentSet().trees.push_back(std::move(t));
}

void SummariseDataSet() { CurrentSet(); }

void SummariseSearchStage(const std::string& stage, double lnL) {
  nlohmann::ordered_json& s = CurrentSet().more["search"];
  s["stages"].push_back({{"stage", stage}, {"lnL", Number(lnL)}});
}

void SummariseSearchRound(int round, const std::string& what, double lnL, double seconds) {
  nlohmann::ordered_json& s = CurrentSet().more["search"];
  s["rounds"].push_back(
      {{"round", round}, {"what", what}, {"lnL", Number(lnL)}, {"seconds", Number(seconds)}});
}

void SummariseSearchResult(const char* search, double minusLnL, const double* x) {
  nlohmann::ordered_json& s = CurrentSet().more["search"];
  s["method"] = search;
  if (!s.contains("stages")) s["stages"] = nlohmann::ordered_json::array();
  s["lnL"] = Number(-minusLnL);
  s["np"] = com.np;
  nlohmann::ordered_json p = nlohmann::ordered_json::array();
  for (const SummaryEstimate& e : Estimates(x, nullptr, com.np))
    p.push_back({{"name", e.name}, {"estimate", Number(e.estimate)}});
  s["parameters"] = p;
  s["rate_categories"] = RateCategories();
  s["branches"] = BranchSplits();
  s["newick"] = NewickWithLengths();
}

void SummariseTreeTest(const SummaryTreeTest& row) { CurrentSet().tests.push_back(row); }

namespace {

// Writes text as the whole of the named file (registered like the other
// result files); one that cannot be opened is said on the screen.
void WriteWholeFile(const std::string& name, const std::string& text, const char* what) {
  FILE* f = OpenFilePlain(name.c_str(), "w");
  if (!f) {
    printf("\nThe %s %s cannot be written.\n", what, name.c_str());
    return;
  }
  fputs(text.c_str(), f);
  CloseFile(f);
}

}  // namespace

nlohmann::ordered_json SummaryJson() {
  using json = nlohmann::ordered_json;
  json j;
  j["program"] = "tavorn";
  j["version"] = TAVORN_VERSION;
  j["seed"] = summary.seed;
  j["seqfile"] = com.seqf;
  j["treefile"] = com.treef;
  j["outfile"] = com.outfile;
  j["runmode"] = com.runmode;
  j["clock"] = com.clock;
  j["settings"] = summary.settings;
  j["run_time_seconds"] = NowSeconds() - timer.start;
  j["datasets"] = json::array();
  for (const SummaryDataSet& s : summary.sets) {
    json d;
    d["dataset"] = s.dataset;
    d["gene"] = s.gene ? json(s.gene) : json(nullptr);
    d["sequences"] = s.ns;
    d["sites"] = s.ls;
    d["patterns"] = s.npatt;
    for (const auto& [k, v] : s.more.items())
      if (k != "search") d[k] = v;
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
      for (const SummaryEstimate& e : t.estimates) {
        json je = {{"name", e.name},
                   {"estimate", Number(e.estimate)},
                   {"se", e.mark.empty() ? Number(e.se, e.se >= 0) : json(e.mark)}};
        if (!e.formerName.empty()) je["former_name"] = e.formerName;
        jt["parameters"].push_back(je);
      }
      jt["newick"] = t.newick;
      for (const auto& [k, v] : t.more.items()) jt[k] = v;
      d["trees"].push_back(jt);
    }
    d["tree_tests"] = json::array();
    for (const SummaryTreeTest& r : s.tests)
      d["tree_tests"].push_back({{"tree", r.tree},
                                 {"best", r.best},
                                 {"lnL", Number(r.lnL)},
                                 {"dlnL", Number(r.dlnL)},
                                 {"se", Number(r.se)},
                                 {"pKH", Number(r.pKH, r.pKH >= 0)},
                                 {"pSH", Number(r.pSH, r.pSH >= 0)},
                                 {"pRELL", Number(r.pRELL)},
                                 {"ELW", Number(r.elw)},
                                 {"pAU", Number(r.pAU, r.pAU >= 0)}});
    d["search"] = s.more.contains("search") ? s.more["search"] : json(nullptr);
    j["datasets"].push_back(d);
  }
  j["dating"] = summary.dating.empty() ? json(nullptr) : summary.dating;
  return j;
}

void WriteSummary(const std::string& name) { WriteSummary(name, SummaryJson()); }

void WriteSummary(const std::string& name, const nlohmann::ordered_json& j) {
  // Names come from the user's files, often in Latin-1: a byte that is not
  // UTF-8 is written as U+FFFD, and the screen says so once.
  std::string text;
  try {
    text = j.dump(2) + "\n";
  } catch (const nlohmann::json::type_error&) {
    text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    printf(
        "\nNote: names or file names that are not UTF-8 text (Latin-1?) are written into %s\n"
        "with U+FFFD in the place of each such byte.\n",
        name.c_str());
  }
  WriteWholeFile(name, text, "summary file");
}

void WriteDatedTrees(const std::string& name) {
  std::string text;
  for (const SummaryDataSet& s : summary.sets)
    for (const SummaryTree& t : s.trees)
      if (t.more.contains("clock_estimates") && t.more["clock_estimates"].is_object())
        text += "  tree dataset" + std::to_string(s.dataset) +
                (s.gene ? "_gene" + std::to_string(s.gene) : "") + "_tree" +
                std::to_string(t.tree) + " = [&R] " +
                t.more["clock_estimates"].value("dated_tree", "") + "\n";
  if (summary.dating.is_object() && summary.dating.contains("dated_tree"))
    text += "  tree master = [&R] " + summary.dating["dated_tree"].get<std::string>() + "\n";
  if (text.empty()) return;
  WriteWholeFile(
      name,
      "#NEXUS\n[ages (node heights) in the time unit of the calibrations or tip dates, with 95% "
      "intervals]\nbegin trees;\n" +
          text + "end;\n",
      "tree file");
}

void WriteSummaryTrees(const std::string& name) {
  std::string text;
  for (const SummaryDataSet& s : summary.sets) {
    for (const SummaryTree& t : s.trees) text += t.newick + "\n";
    if (s.more.contains("search")) text += s.more["search"].value("newick", "") + "\n";
  }
  for (const std::string& t : summary.moreTrees) text += t + "\n";
  if (!text.empty()) WriteWholeFile(name, text, "tree file");
}
