// The choice of model (model = test, -m TEST), run on the built program: the
// table of the eighteen fits beside IQ-TREE 2, PhyML and Bio++ on the same
// data and tree, the run that goes on with the chosen model as if it had
// been named, the search from the parsimony tree, the settings refused.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Primates (12 x 898, tests/data/lik_primates.*) on the maximum-likelihood
// tree. Each row: the better lnL of the peers and the free parameters with
// the base frequencies, as IQ-TREE counts them ((AIC + 2 lnL) / 2 of its
// table). The frequencies given to PhyML and Bio++ are ours (T C A G
// 0.266332 0.304020 0.324121 0.105528, from the data summary).
//   IQ-TREE 2.0.7: iqtree2 -s lik_primates.phy -te lik_primates.tre -m TESTONLY
//       -mset JC,K2P,F81,HKY,TN,GTR -mrate E,G -nt 1 -keep-ident
//     JC -6424.203  JC+G4 -6272.469  K2P -6142.429  K2P+G4 -5950.876  F81+F -6303.661
//     F81+F+G4 -6125.746  HKY+F -5984.543  HKY+F+G4 -5728.081  TN+F -5981.396
//     TN+F+G4 -5728.067  GTR+F -5946.087  GTR+F+G4 -5719.384 (chosen by BIC: HKY+F+G4;
//     by AIC and AICc: GTR+F+G4)
//   PhyML 3.3: phyml -i lik_primates.phy -u lik_primates.tre -m M -f
//   0.324121,0.304020,0.105528,0.266332
//       [-t e] [-c 4 -a e | -c 1] -o lr -b 0 (JC69 and K80 with -f 0.25,0.25,0.25,0.25)
//     the values below for JC69 to GTR
//   Bio++ bppml (F84 and T92, which neither has): model=F84(kappa=2,theta=0.409547738693,
//       theta1=0.548936170213,theta2=0.257668711656) or T92(kappa=2,initFreqs=observed),
//       rate_distribution=Constant() or Gamma(n=4,alpha=0.5), the frequency parameters ignored
//       in the optimisation (optimization=FullD, tolerance 1e-6)
// UNREST has no peer here: its rows are checked against REV's (it nests REV).
struct Reference {
  const char* model;
  double lnL;
  int df;
};
const Reference REFERENCE[] = {
    {"JC69", -6424.20245, 21},    {"JC69+G4", -6272.46907, 22},  {"K80", -6142.42909, 22},
    {"K80+G4", -5950.87338, 23},  {"F81", -6303.66088, 24},      {"F81+G4", -6125.74550, 25},
    {"HKY85", -5984.54285, 25},   {"HKY85+G4", -5728.06285, 26}, {"TN93", -5981.39646, 26},
    {"TN93+G4", -5728.05850, 27}, {"REV", -5946.08453, 29},      {"REV+G4", -5719.35630, 30},
    {"F84", -5995.26594, 25},     {"F84+G4", -5729.44251, 26},   {"T92", -6089.84477, 23},
    {"T92+G4", -5904.92002, 24},
};

void CopyPrimates(const TempDir& dir) {
  dir.CopyFromSource("tests/data/lik_primates.phy", "aln.phy");
  dir.CopyFromSource("tests/data/lik_primates.tre", "tree.nwk");
}

nlohmann::json Summary(const TempDir& dir, const std::string& name) {
  const std::string text = dir.Read(name);
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

// The main output without the table of the choice of model.
std::string WithoutTable(std::string out) {
  const size_t from = out.find("\n\nChoice of model on ");
  const size_t to = out.find("\nChosen by BIC: ");
  if (from == std::string::npos || to == std::string::npos) return out;
  return out.erase(from, out.find('\n', to + 1) + 1 - from);
}

}  // namespace

// Every lnL within 0.01 of the peers' and the same parameter counts, from
// two seeds and by both methods; BIC chooses as IQ-TREE does, and AIC among
// the models IQ-TREE fits as well.
TEST(ModelTest, TableMatchesPeers) {
  const std::vector<std::vector<std::string>> runs = {
      {"--seed", "1"}, {"--seed", "77"}, {"--seed", "5", "method=1"}};
  for (const auto& extra : runs) {
    TempDir dir;
    CopyPrimates(dir);
    std::vector<std::string> args = {"-s", "aln.phy", "-t", "tree.nwk", "-m", "TEST"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun r = RunTavorn(dir, args);
    const std::string what = extra.back();
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    const nlohmann::json table = Summary(dir, "aln.phy.json")["datasets"][0]["model_test"];
    ASSERT_TRUE(table.is_object()) << what;
    std::map<std::string, nlohmann::json> rows;
    double lastBIC = -INFINITY;
    for (const auto& row : table["models"]) {
      rows[row["model"].get<std::string>()] = row;
      EXPECT_GE(row["BIC"].get<double>(), lastBIC) << what << ": not sorted by BIC";
      lastBIC = row["BIC"].get<double>();
    }
    ASSERT_EQ(rows.size(), 18u) << what;
    for (const Reference& ref : REFERENCE) {
      ASSERT_TRUE(rows.count(ref.model)) << what << " " << ref.model;
      const nlohmann::json& row = rows[ref.model];
      EXPECT_NEAR(row["lnL"].get<double>(), ref.lnL, 0.01) << what << " " << ref.model;
      EXPECT_EQ(row["df"].get<int>(), ref.df) << what << " " << ref.model;
      // BIC = -2 lnL + df ln(898).
      EXPECT_NEAR(row["BIC"].get<double>(), -2 * ref.lnL + ref.df * std::log(898.0), 0.02) << what;
    }
    for (const char* g : {"", "+G4"}) {
      const nlohmann::json& rev = rows[std::string("REV") + g];
      const nlohmann::json& unrest = rows[std::string("UNREST") + g];
      EXPECT_GE(unrest["lnL"].get<double>(), rev["lnL"].get<double>() - 0.01)
          << what << " UNREST" << g;
      EXPECT_EQ(unrest["df"].get<int>(), rev["df"].get<int>() + 3)
          << what;  // 11 rates, no frequencies
    }
    EXPECT_EQ(table["chosen"], "HKY85+G4") << what;
    EXPECT_EQ(table["sites"], 898);
    // Among the models both programs fit, AIC and AICc choose REV+G4 as IQ-TREE does.
    for (const char* c : {"AIC", "AICc"}) {
      std::string best;
      for (const Reference& ref : REFERENCE) {
        const std::string m = ref.model;
        if (m.rfind("F84", 0) == 0 || m.rfind("T92", 0) == 0) continue;
        if (best.empty() || rows[m][c].get<double>() < rows[best][c].get<double>()) best = m;
      }
      EXPECT_EQ(best, "REV+G4") << what << " " << c;
    }
    double sum = 0;
    for (const auto& [name, row] : rows) sum += row["weight_BIC"].get<double>();
    EXPECT_NEAR(sum, 1, 1e-9);
    const std::string out = dir.Read("aln.phy.out");
    EXPECT_TRUE(Has(out, "\nChosen by BIC: HKY85+G4 (by AIC: UNREST+G4; by AICc: UNREST+G4)\n"))
        << out;
  }
}

// After the table the run is the run of the chosen model named on the
// command line, byte for byte, and the control file's model = test does the
// same.
TEST(ModelTest, RunGoesOnAsIfNamed) {
  TempDir test, named, ctl;
  for (const TempDir* d : {&test, &named, &ctl}) CopyPrimates(*d);
  const ProgramRun a =
      RunTavorn(test, {"-s", "aln.phy", "-t", "tree.nwk", "-m", "TEST", "--seed", "3"});
  const ProgramRun b =
      RunTavorn(named, {"-s", "aln.phy", "-t", "tree.nwk", "-m", "HKY+G4", "--seed", "3"});
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_TRUE(Has(a.out, "Model chosen by BIC: HKY85+G4 (on tree 1 of tree.nwk")) << a.out;
  EXPECT_NE(test.Read("aln.phy.out"), named.Read("aln.phy.out"));
  EXPECT_EQ(WithoutTable(test.Read("aln.phy.out")), named.Read("aln.phy.out"));
  for (const char* f : {"aln.phy.tree", "aln.phy.lnf", "aln.phy.2base.t"})
    EXPECT_EQ(test.Read(f), named.Read(f)) << f;
  const nlohmann::json ja = Summary(test, "aln.phy.json"), jb = Summary(named, "aln.phy.json");
  EXPECT_EQ(ja["settings"]["model"], "test");
  EXPECT_EQ(ja["datasets"][0]["trees"], jb["datasets"][0]["trees"]);
  EXPECT_FALSE(jb["datasets"][0].contains("model_test"));

  ctl.Write(
      "tavorn.ctl",
      "seqfile = aln.phy\ntreefile = tree.nwk\noutfile = out.txt\nmodel = test\nalpha = 0.5\n");
  const ProgramRun c = RunTavorn(ctl, {"tavorn.ctl", "--seed", "3"});
  ASSERT_EQ(c.status, 0) << c.out;
  const nlohmann::json jc = Summary(ctl, "out.txt.json");
  EXPECT_EQ(jc["datasets"][0]["model_test"]["chosen"], "HKY85+G4");
  EXPECT_EQ(jc["datasets"][0]["trees"][0]["model"], "HKY85");
  EXPECT_EQ(jc["datasets"][0]["trees"][0]["gamma_categories"], 4);
  EXPECT_NEAR(jc["datasets"][0]["trees"][0]["lnL"].get<double>(), -5728.06285, 0.01);
}

// Every data set of the file chooses its model; the next one reads the
// control file over the options as it left them (before, the options of the
// chosen model stayed and ended the run: "alpha = 0 cannot start ...").
TEST(ModelTest, EveryDataSetChooses) {
  TempDir dir;
  CopyPrimates(dir);
  std::string aln = dir.Read("aln.phy"), second = "\n12 100\n";
  for (size_t p = aln.find('\n') + 1; p < aln.size();) {
    const size_t end = aln.find('\n', p), blank = aln.find(' ', p);
    if (end == std::string::npos || blank > end) break;
    const size_t start = aln.find_first_not_of(' ', blank);
    second += aln.substr(p, start - p) + aln.substr(start, 100) + "\n";
    p = end + 1;
  }
  dir.Write("aln.phy", aln + second);
  dir.Write("tavorn.ctl",
            "seqfile = aln.phy\ntreefile = tree.nwk\noutfile = out.txt\nmodel = test\nndata = 2\n");
  const ProgramRun r = RunTavorn(dir, {"tavorn.ctl", "--seed", "1"});
  ASSERT_EQ(r.status, 0) << r.out;
  const nlohmann::json sets = Summary(dir, "out.txt.json")["datasets"];
  ASSERT_EQ(sets.size(), 2u);
  for (const auto& d : sets) {
    const nlohmann::json& table = d["model_test"];
    ASSERT_TRUE(table.is_object()) << d["dataset"];
    const std::string chosen = table["chosen"];
    EXPECT_EQ(d["trees"][0]["model"].get<std::string>() +
                  (d["trees"][0]["gamma_categories"] == 4 ? "+G4" : ""),
              chosen);
    // The fit of the chosen model reaches the maximum of its row.
    for (const auto& row : table["models"])
      if (row["model"] == chosen) {
        EXPECT_NEAR(d["trees"][0]["lnL"].get<double>(), row["lnL"].get<double>(), 1e-3);
      }
  }
  EXPECT_EQ(sets[1]["sites"], 100);
}

// fix_blength = 2: the tree's lengths held in every fit, df without them.
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -blfix -m JC (or HKY+F+G4) -nt 1 -keep-ident
//     -6833.9178 and -5728.0651
TEST(ModelTest, FixedLengths) {
  TempDir dir;
  CopyPrimates(dir);
  const ProgramRun r = RunTavorn(
      dir, {"-s", "aln.phy", "-t", "tree.nwk", "-m", "TEST", "fix_blength=2", "--seed", "4"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json table = Summary(dir, "aln.phy.json")["datasets"][0]["model_test"];
  std::map<std::string, nlohmann::json> rows;
  for (const auto& row : table["models"]) rows[row["model"].get<std::string>()] = row;
  EXPECT_NEAR(rows["JC69"]["lnL"].get<double>(), -6833.9178, 0.01);
  EXPECT_EQ(rows["JC69"]["df"], 0);
  EXPECT_NEAR(rows["HKY85+G4"]["lnL"].get<double>(), -5728.0651, 0.01);
  EXPECT_EQ(rows["HKY85+G4"]["df"], 5);
}

// Without a tree the models are fitted on the parsimony tree, and the search
// goes on under the chosen model.
TEST(ModelTest, SearchFromParsimonyTree) {
  TempDir dir;
  CopyPrimates(dir);
  const ProgramRun r = RunTavorn(dir, {"-s", "aln.phy", "-m", "TEST", "--seed", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json j = Summary(dir, "aln.phy.json")["datasets"][0];
  EXPECT_EQ(j["model_test"]["tree"], "the parsimony tree of stepwise addition");
  EXPECT_EQ(j["model_test"]["models"].size(), 18u);
  EXPECT_TRUE(Has(dir.Read("aln.phy.out"), "Heuristic tree search by NNI perturbation"));
  EXPECT_TRUE(
      Has(r.out, "Done: tree search (NNI) under " + j["model_test"]["chosen"].get<std::string>()))
      << r.out;
}

TEST(ModelTest, RefusedSettings) {
  struct {
    std::vector<std::string> args;
    const char* ctl;
    const char* message;
  } cases[] = {
      {{"-s", "aln.phy", "-t", "tree.nwk", "-m", "TEST+G"},
       nullptr,
       "Error: -m TEST+G: TEST fits every model with and without +G4 itself (use -m TEST)."},
      {{"tavorn.ctl"},
       "model = test\nclock = 1\n",
       "Error: model = test does not work with a clock (use clock = 0)."},
      {{"tavorn.ctl"},
       "model = test\nrunmode = 1\n",
       "Error: model = test does not work with no fit (use runmode = 0, or 2 to 5 for a search)."},
      {{"tavorn.ctl"},
       "model = test\nnhomo = 1\n",
       "Error: model = test does not work with nhomo (use nhomo = 0)."},
      {{"tavorn.ctl"},
       "model = tests\n",
       "Error: model = tests in tavorn.ctl: the value is not a number"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CopyPrimates(dir);
    if (c.ctl)
      dir.Write("tavorn.ctl",
                std::string("seqfile = aln.phy\ntreefile = tree.nwk\noutfile = out.txt\n") + c.ctl);
    const ProgramRun r = RunTavorn(dir, c.args);
    EXPECT_EQ(r.status, 255) << c.message << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_FALSE(dir.Exists("out.txt.json"));
  }
}
