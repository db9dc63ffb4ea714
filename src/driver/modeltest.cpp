#include "driver/modeltest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "data/frequencies.h"
#include "driver/datasets.h"
#include "likelihood/conditional.h"
#include "likelihood/evaluate.h"
#include "likelihood/parameters.h"
#include "likelihood/sitemodel.h"
#include "likelihood/summary.h"
#include "likelihood/treescore.h"
#include "numerics/minimiser.h"
#include "tree/search_moves.h"
#include "tree/startlengths.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "util/error.h"
#include "util/files.h"
#include "util/timer.h"

namespace {

// The models in the order they are fitted, each after the nearest simpler
// one whose fit gives it its start (branch lengths, kappa, the gamma shape):
// that start is close to the maximum, so that every fit after the first
// takes a few rounds.
struct Candidate {
  int model;
  int from;  // index into this table of the fit it starts from (-1: none)
};
constexpr Candidate CANDIDATES[] = {{JC69, -1}, {K80, 0},  {F81, 0}, {HKY85, 1}, {F84, 3},
                                    {T92, 1},   {TN93, 3}, {REV, 6}, {UNREST, 7}};
constexpr int NCANDIDATE = sizeof CANDIDATES / sizeof CANDIDATES[0];
constexpr int GAMMA_CATEGORIES = 4;
enum { T, C, A, G };  // the states, in the order of the rate matrices
// The gamma shape the fits start from unless the control file gives one.
constexpr double ALPHA_START = 0.5;
// Lengths a branch without changes and a saturated one start from on the
// parsimony tree.
constexpr double LENGTH_LEAST = 1e-6, LENGTH_MOST = 5;

// The last choice, for WriteModelTest.
struct ModelTestRecord {
  std::vector<ModelTestRow> rows;
  std::string tree;  // on what tree the models were fitted
  int sites = 0;
  bool done = false;
};
ModelTestRecord last;

// The options the choice set for the chosen model, as the control file had
// them before it (put back by UndoModelChoice).
struct ChoiceOptions {
  bool made = false;
  int model = 0, nhomo = 0, fix_kappa = 0, fix_alpha = 0, ncatG = 0, nalpha = 0;
  double kappa = 0, alpha = 0;
};
ChoiceOptions before;

// One fit of the table: the estimates in x, in the layout of its model.
struct Fitted {
  std::vector<double> x;
  int ntime = 0, rateStart = 0, nrate = 0, alphaAt = -1;
  double pi[4] = {};  // the base frequencies of the model
  double minusLnL = 0;
};

// The state the choice of model changes, as the data set had it: the run
// record (its settings, the parameter counts, the scratch space), the
// choice of vectors per category, the screen, the minimiser's differences,
// the random stream, the initial values.
struct Saved {
  Com com;
  int conPPerCat, noisy, centralDifferences;
  RandomState random;
  FILE* finitials;
};

Saved Save() {
  return {com, cond.conPPerCat, noisy, minstate.CentralDifferences, rng, parrec.finitials};
}

void Restore(const Saved& s) {
  com = s.com;
  cond.conPPerCat = s.conPPerCat;
  noisy = s.noisy;
  minstate.CentralDifferences = s.centralDifferences;
  rng = s.random;
  parrec.finitials = s.finitials;
}

// The start of an estimated gamma shape: the control file's alpha when it
// gives one.
double AlphaStartOf(const Saved& s) { return s.com.alpha > 0 ? s.com.alpha : ALPHA_START; }

// Sets com up for model m with or without gamma, as the control file would
// with "model = m", "fix_kappa = 0" and, with gamma, "fix_alpha = 0" and
// "ncatG = 4" (the adjustments of the option checks included).
void SetModel(const Saved& s, int m, bool gamma) {
  com.model = m;
  com.nhomo = (m == JC69 || m == K80 || m == UNREST) ? -1 : s.com.nhomo;
  com.fix_kappa = (m == JC69 || m == F81) ? 1 : 0;
  com.kappa = (m == JC69 || m == F81) ? 1.0 : s.com.kappa;
  com.fix_alpha = gamma ? 0 : 1;
  com.alpha = gamma ? AlphaStartOf(s) : 0;
  com.ncatG = gamma ? GAMMA_CATEGORIES : 1;
  com.nalpha = gamma ? 1 : 0;
}

// The base frequencies of the current model, as the data summary sets them
// (uniform for JC69, K80 and UNREST, symmetrised for T92), its table
// written nowhere.
void ModelFrequencies() {
  std::string none;
  FILE* f = OpenMemoryStream(&none, "w", true);
  if (!f) FatalError("oom");
  CountFrequencies(f);
  fclose(f);
}

// Starts x from the fit `from` of a simpler model: its branch lengths, its
// kappa (the two kappas of TN93 and the REV rates relative to A-G from
// TN93's), its gamma shape.
void StartFrom(const Fitted& from, double* x) {
  std::copy(from.x.begin(), from.x.begin() + std::min(from.ntime, com.ntime), x);
  const int k0 = RateStart();
  const double* r = from.x.data() + from.rateStart;
  if (from.nrate == 1 && com.model != REV && com.model != UNREST) {
    // F84's kappa sits in the rates of the transitions as 1 + kappa/piR
    // (piY): from HKY85's ratio, about (kappa - 1) / 2.
    const double k = com.model == F84 ? std::max(0.1, (r[0] - 1) / 2) : r[0];
    for (int i = 0; i < com.nrate; i++) x[k0 + i] = k;
  } else if (from.nrate == 2 && com.model == REV) {
    // T-C, T-A, T-G, C-A, C-G relative to A-G = kappa2.
    x[k0] = r[0] / r[1];
    for (int i = 1; i < 5; i++) x[k0 + i] = 1 / r[1];
  } else if (from.nrate == 5 && com.model == UNREST) {
    // The REV matrix as UNREST's rates: q(i, j) = r(i, j) pi(j), every
    // entry relative to G->A = r(A, G) pi(A) = pi(A).
    double q[16];
    std::fill(q, q + 16, 1.0);
    constexpr int pairs[5][2] = {{T, C}, {T, A}, {T, G}, {C, A}, {C, G}};
    for (int k = 0; k < 5; k++)
      q[pairs[k][0] * 4 + pairs[k][1]] = q[pairs[k][1] * 4 + pairs[k][0]] = r[k];
    int k = 0;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        if (j != i && !(i == G && j == A)) x[k0 + k++] = q[i * 4 + j] * from.pi[j] / from.pi[A];
  }
  if (from.alphaAt >= 0 && com.nalpha == 1)
    x[AlphaStart()] = from.x[static_cast<size_t>(from.alphaAt)];
}

// Sets up the current model's parameters in x (lengths first) and starts
// them from the fit start (null: the set-up's own start).
void SetupFrom(const Fitted* start, std::vector<double>& x) {
  int fromFile = 0;
  SetupParameters(x.data(), &fromFile);
  if (com.np > NP) FatalError("raise NP and recompile");
  if (start) StartFrom(*start, x.data());
}

Fitted Result(const std::vector<double>& x, double minusLnL) {
  if (!std::isfinite(minusLnL))
    FatalError(std::string("the fit of ") + ModelNames[com.model] +
               " for the choice of model ended with a log-likelihood that is not a finite number");
  Fitted f;
  f.minusLnL = minusLnL;
  f.ntime = com.ntime;
  f.rateStart = RateStart();
  f.nrate = com.nrate;
  f.alphaAt = com.nalpha == 1 ? AlphaStart() : -1;
  std::copy(com.pi, com.pi + 4, f.pi);
  f.x.assign(x.begin(), x.begin() + com.np);
  return f;
}

// Fits the current model on the current tree from start (null: the lengths
// given and the set-up's own start) and returns the fit.
Fitted FitModel(const Fitted* start, const std::vector<double>& lengths) {
  std::vector<double> x(static_cast<size_t>(NP) + 16, 0.0);
  std::copy(lengths.begin(), lengths.end(), x.begin());
  SetupFrom(start, x);
  return Result(x, FitCurrentTree(x.data()));
}

// The tree of the fits: the first tree of the tree file, or the parsimony
// tree of a search. Returns its branch lengths in the branch order (those
// of the file, else the parsimony changes on each branch) and says which
// tree it is in *what.
std::vector<double> TreeOfTheTest(std::string* what) {
  for (int i = 0; i < NodeCapacity(); i++) nodes[i] = Node();
  std::vector<double> x(static_cast<size_t>(2 * com.ns) + 2, 0.0);
  int haslength = 0;
  if (com.runmode == RUN_FIT_TREES || com.runmode == RUN_NNI_TREEFILE) {
    FILE* ftree = OpenFile(com.treef, "r");
    int ntree = -1, isnexus = 0, haslabel = 0;
    ReadTreeFileHeader(ftree, ntree, isnexus);
    const int status = ReadTreeP(ftree, haslength, haslabel, 0, 1);
    CloseFile(ftree);
    if (status != 0)
      FatalError("no tree read from the tree file " + com.treef + " for the choice of model");
    *what = "tree 1 of " + com.treef;
  } else {
    AdditionTreeMP();
    *what = "the parsimony tree of stepwise addition";
  }
  if (com.fix_blength == 2 && !haslength) FatalError("no branch lengths in tree");
  if (haslength) {
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root)
        x[static_cast<size_t>(nodes[i].ibranch)] = std::max(nodes[i].branch, 1e-5);
  } else {
    ParsimonyLengths(x.data(), LENGTH_LEAST, LENGTH_MOST);
  }
  x.resize(static_cast<size_t>(tree.nbranch));
  return x;
}

// "%.4f" of a criterion, "nan" spelled as the other columns' width.
std::string Criterion(double v) {
  char buf[32];
  if (!std::isfinite(v)) return "-";
  snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

nlohmann::ordered_json JsonNumber(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// The index of the row of the smallest value of a criterion.
size_t Smallest(const std::vector<ModelTestRow>& rows, double ModelTestRow::*c) {
  size_t best = 0;
  for (size_t i = 1; i < rows.size(); i++)
    if (rows[i].*c < rows[best].*c || !std::isfinite(rows[best].*c)) best = i;
  return best;
}

}  // namespace

std::string ModelTestName(const ModelTestRow& row) {
  std::string s = ModelNames[row.model];
  if (row.ncatG) s += "+G" + std::to_string(row.ncatG);
  return s;
}

void RankModels(std::vector<ModelTestRow>& rows, int n) {
  for (ModelTestRow& r : rows) {
    r.aic = AIC(r.lnL, r.df);
    r.aicc = AICc(r.lnL, r.df, n);
    r.bic = BIC(r.lnL, r.df, n);
  }
  auto weigh = [&rows](double ModelTestRow::*c, double ModelTestRow::*w) {
    double least = INFINITY, sum = 0;
    for (const ModelTestRow& r : rows)
      if (std::isfinite(r.*c)) least = std::min(least, r.*c);
    for (ModelTestRow& r : rows) {
      r.*w = std::isfinite(r.*c) ? std::exp(-(r.*c - least) / 2) : 0;
      sum += r.*w;
    }
    for (ModelTestRow& r : rows)
      if (sum > 0) r.*w /= sum;
  };
  weigh(&ModelTestRow::aic, &ModelTestRow::wAIC);
  weigh(&ModelTestRow::aicc, &ModelTestRow::wAICc);
  weigh(&ModelTestRow::bic, &ModelTestRow::wBIC);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ModelTestRow& a, const ModelTestRow& b) { return a.bic < b.bic; });
}

void CheckModelTestOptions() {
  if (!com.modeltest) return;
  const char* why = nullptr;
  if (com.clock)
    why = "a clock (use clock = 0)";
  else if (com.Mgene)
    why = "Mgene (use Mgene = 0)";
  else if (com.nhomo)
    why = "nhomo (use nhomo = 0)";
  else if (com.nparK)
    why = "nparK (use nparK = 0)";
  else if (com.rho != 0 || !com.fix_rho)
    why = "correlated rates (use rho = 0, fix_rho = 1)";
  else if (com.nalpha)
    why = "Malpha (use Malpha = 0)";
  else if (com.runmode == RUN_SUMMARY || com.runmode < 0)
    why = "no fit (use runmode = 0, or 2 to 5 for a search)";
  if (why) FatalError(std::string("model = test does not work with ") + why);
}

void ChooseModel() {
  const Saved s = Save();
  last = ModelTestRecord();
  // Everything below is the test's own: no initial values from "in.tavorn",
  // nothing on the screen but its result.
  parrec.finitials = nullptr;
  noisy = 0;
  std::vector<double> lengths = TreeOfTheTest(&last.tree);
  last.sites = com.ls;
  // The fits start from the lengths they are given, or keep them where the
  // control file fixes them (fix_blength = 2: the tree's own).
  com.fix_blength = s.com.fix_blength == 2 ? 2 : 1;
  AllocateConditionals(com.ns, com.npatt, com.cleandata, GAMMA_CATEGORIES);
  AllocatefhK(GAMMA_CATEGORIES, com.npatt);
  if (!com.cleandata) InitTipConditionals();

  std::vector<Fitted> plain(NCANDIDATE), gamma(NCANDIDATE);
  for (int c = 0; c < NCANDIDATE; c++) {
    const Candidate& cand = CANDIDATES[c];
    for (int g = 0; g < 2; g++) {
      SetModel(s, cand.model, g == 1);
      ModelFrequencies();
      // Vectors per rate category are the set-up's choice for each model,
      // as at the start of a data set (the branch routines read them
      // whenever they are set).
      cond.conPPerCat = 0;
      const int method = com.method;
      // UNREST is fitted with all parameters together.
      if (cand.model == UNREST) com.method = METHOD_JOINT;
      const Fitted* from = nullptr;
      if (g == 0 && cand.from >= 0) from = &plain[static_cast<size_t>(cand.from)];
      if (g == 1)
        from = cand.from >= 0 ? &gamma[static_cast<size_t>(cand.from)]
                              : &plain[static_cast<size_t>(c)];
      Fitted f = FitModel(from, lengths);
      com.method = method;
      ModelTestRow row;
      row.model = cand.model;
      row.ncatG = g ? GAMMA_CATEGORIES : 0;
      row.lnL = -f.minusLnL;
      row.df = CountWithFrequencies(com.np);
      last.rows.push_back(row);
      (g ? gamma : plain)[static_cast<size_t>(c)] = std::move(f);
    }
  }
  RankModels(last.rows, last.sites);
  last.done = true;

  // The run goes on with the chosen model, from the state it had before.
  Restore(s);
  before = {true,      com.model,  com.nhomo, com.fix_kappa, com.fix_alpha,
            com.ncatG, com.nalpha, com.kappa, com.alpha};
  const ModelTestRow& best = last.rows.front();
  SetModel(s, best.model, best.ncatG > 0);
  printf("\nModel chosen by BIC: %s (on %s; the table is in %s)\n", ModelTestName(best).c_str(),
         last.tree.c_str(), com.outfile.c_str());
}

void UndoModelChoice() {
  if (!before.made) return;
  com.model = before.model;
  com.nhomo = before.nhomo;
  com.fix_kappa = before.fix_kappa;
  com.fix_alpha = before.fix_alpha;
  com.ncatG = before.ncatG;
  com.nalpha = before.nalpha;
  com.kappa = before.kappa;
  com.alpha = before.alpha;
  before.made = false;
}

void WriteModelTest(FILE* fout) {
  if (!last.done) return;
  const std::vector<ModelTestRow>& rows = last.rows;
  fprintf(fout,
          "\n\nChoice of model on %s (%d sites; df: free parameters with the base frequencies)\n\n",
          last.tree.c_str(), last.sites);
  fprintf(fout, "%-10s %14s %5s %13s %13s %13s %9s %9s %9s\n", "Model", "lnL", "df", "AIC", "AICc",
          "BIC", "w-AIC", "w-AICc", "w-BIC");
  for (const ModelTestRow& r : rows)
    fprintf(fout, "%-10s %14.6f %5d %13s %13s %13s %9.6f %9.6f %9.6f\n", ModelTestName(r).c_str(),
            r.lnL, r.df, Criterion(r.aic).c_str(), Criterion(r.aicc).c_str(),
            Criterion(r.bic).c_str(), r.wAIC, r.wAICc, r.wBIC);
  const size_t byAIC = Smallest(rows, &ModelTestRow::aic),
               byAICc = Smallest(rows, &ModelTestRow::aicc);
  fprintf(fout, "\nChosen by BIC: %s (by AIC: %s; by AICc: %s)\n",
          ModelTestName(rows.front()).c_str(), ModelTestName(rows[byAIC]).c_str(),
          ModelTestName(rows[byAICc]).c_str());
  FlushFile(fout);

  nlohmann::ordered_json j;
  j["tree"] = last.tree;
  j["sites"] = last.sites;
  j["criterion"] = "BIC";
  j["chosen"] = ModelTestName(rows.front());
  j["chosen_by_AIC"] = ModelTestName(rows[byAIC]);
  j["chosen_by_AICc"] = ModelTestName(rows[byAICc]);
  j["models"] = nlohmann::ordered_json::array();
  for (const ModelTestRow& r : rows)
    j["models"].push_back({{"model", ModelTestName(r)},
                           {"gamma_categories", r.ncatG},
                           {"lnL", r.lnL},
                           {"df", r.df},
                           {"AIC", JsonNumber(r.aic)},
                           {"AICc", JsonNumber(r.aicc)},
                           {"BIC", JsonNumber(r.bic)},
                           {"weight_AIC", r.wAIC},
                           {"weight_AICc", r.wAICc},
                           {"weight_BIC", r.wBIC}});
  if (!summary.sets.empty()) summary.sets.back().more["model_test"] = j;
  last.done = false;
}
