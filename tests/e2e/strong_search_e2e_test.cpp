// The strong tree search (search = 1), run on the built program: on six
// sequences it finds the best of all 105 trees from every start (runmode 3,
// 4 and 5), its reported lnL that of a fresh fit of its tree; a seed repeats
// a run byte for byte; the bundled example from every start; the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/search_output.h"

namespace {

using Options = std::map<std::string, std::string>;

std::string Control(const Options& over) {
  Options o = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
               {"noisy", "0"},       {"verbose", "0"},        {"runmode", "4"},
               {"search", "1"},      {"model", "4"},          {"fix_kappa", "0"},
               {"kappa", "2"},       {"fix_alpha", "1"},      {"alpha", "0"},
               {"ncatG", "4"},       {"cleandata", "0"}};
  for (const auto& [k, v] : over) o[k] = v;
  std::string s;
  for (const auto& [k, v] : o) s += k + " = " + v + "\n";
  return s;
}

// The first n sequences of the primates alignment.
std::string Primates(int n) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/tests/data/lik_primates.phy");
  int ns = 0, ls = 0;
  in >> ns >> ls;
  std::string out = std::to_string(n) + " " + std::to_string(ls) + "\n";
  for (int i = 0; i < n; i++) {
    std::string name, seq;
    in >> name >> seq;
    out += name + "  " + seq + "\n";
  }
  return out;
}

struct StrongRun {
  TempDir dir;
  ProgramRun run;
  std::string Out() const { return dir.Read("results.txt"); }
};

void Start(StrongRun& r, const std::string& data, const Options& over,
           const std::string& trees = "") {
  r.dir.Write("a.phy", data);
  if (!trees.empty()) r.dir.Write("t.trees", trees);
  r.dir.Write("tavorn.ctl", Control(over));
  r.run = RunTavorn(r.dir, {"tavorn.ctl"});
}

// Every unrooted bifurcating tree of tips 1..n, by inserting each tip on
// every branch of the trees of the tips before it.
std::vector<std::string> AllTrees(int n) {
  // A tree as its branches (pairs of node numbers; tips 1..n, interior from 100).
  using Tree = std::vector<std::pair<int, int>>;
  std::vector<Tree> trees{{{100, 1}, {100, 2}, {100, 3}}};
  for (int tip = 4; tip <= n; tip++) {
    std::vector<Tree> next;
    for (const Tree& t : trees)
      for (size_t e = 0; e < t.size(); e++) {
        Tree u = t;
        const int q = 100 + tip;
        const auto [a, b] = u[e];
        u[e] = {a, q};
        u.push_back({q, b});
        u.push_back({q, tip});
        next.push_back(u);
      }
    trees.swap(next);
  }
  std::vector<std::string> out;
  for (const Tree& t : trees) {
    std::map<int, std::vector<int>> adj;
    for (const auto& [a, b] : t) {
      adj[a].push_back(b);
      adj[b].push_back(a);
    }
    std::function<std::string(int, int)> write = [&](int v, int from) -> std::string {
      if (v < 100) return std::to_string(v);
      std::string s = "(";
      bool first = true;
      for (int w : adj[v]) {
        if (w == from) continue;
        if (!first) s += ',';
        s += write(w, v);
        first = false;
      }
      return s + ")";
    };
    out.push_back(write(100, -1) + ";");
  }
  return out;
}

// The tree with numbers and the lnL the search reports.
std::pair<std::string, double> Reported(const std::string& out) {
  std::smatch m;
  std::regex re("Best tree found:\\n([^\\n]*;)\\n[^\\n]*\\n\\nlnL = (-?[0-9.]+)");
  if (!std::regex_search(out, m, re)) return {"", 0};
  return {m[1], std::stod(m[2])};
}

std::vector<double> FreshFit(const std::string& data, const Options& over, int ns,
                             const std::vector<std::string>& trees) {
  StrongRun r;
  Options o = over;
  o["runmode"] = "0";
  o["search"] = "0";
  std::string text = std::to_string(ns) + " " + std::to_string(trees.size()) + "\n";
  for (const auto& t : trees) text += t + "\n";
  Start(r, data, o, text);
  EXPECT_EQ(r.run.status, 0) << r.run.out;
  return FittedLnL(r.Out());
}

// Six primates, HKY85 and HKY85+G4: the fit of all 105 trees (runmode 0)
// gives the best tree; every start of the strong search ends on it, with
// the lnL of a fresh fit of the tree it reports. IQ-TREE 2 agrees on the
// tree: iqtree2 -s six.phy -m HKY+F+G4 -nt 1 -seed 1 (and -m HKY+F).
TEST(StrongSearch, FindsTheBestOfAllTreesOfSixFromEveryStart) {
  const int ns = 6;
  const std::string data = Primates(ns);
  const auto trees = AllTrees(ns);
  ASSERT_EQ(trees.size(), 105u);
  for (const Options& model : {Options{}, Options{{"alpha", "0.5"}, {"fix_alpha", "0"}}}) {
    const auto all = FreshFit(data, model, ns, trees);
    ASSERT_EQ(all.size(), 105u);
    size_t best = 0, worst = 0;
    for (size_t i = 1; i < all.size(); i++) {
      if (all[i] > all[best]) best = i;
      if (all[i] < all[worst]) worst = i;
    }
    for (int runmode : {3, 4, 5}) {
      StrongRun r;
      Options o = model;
      o["runmode"] = std::to_string(runmode);
      // runmode 5 starts from the worst of the 105 trees.
      Start(r, data, o, "6 1\n" + trees[worst] + "\n");
      ASSERT_EQ(r.run.status, 0) << r.run.out;
      const auto [tree, lnL] = Reported(r.Out());
      EXPECT_EQ(Splits(tree, ns), Splits(trees[best], ns)) << "runmode " << runmode << ": " << tree;
      EXPECT_NEAR(lnL, all[best], 1e-4) << "runmode " << runmode;
      const std::string json = r.dir.Read("results.txt.json");
      EXPECT_NE(json.find("\"rounds\""), std::string::npos);
      EXPECT_NE(r.dir.Read("results.txt.tree").find(";"), std::string::npos);
    }
  }
}

// Without the lines that carry the time.
std::string Timeless(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("Time used") == std::string::npos && line.find("seconds") == std::string::npos)
      out += line + "\n";
  return out;
}

// The same seed repeats a run: main output, tree file and JSON (the times
// aside) byte for byte, also on four threads with the patterns cut into
// blocks of 8, and with the portable loops alone in place of the vector
// ones; another seed may take other paths but ends on the same best tree of
// the bundled example.
TEST(StrongSearch, ASeedRepeatsTheRunByteForByte) {
  std::string text[5];
  double lnL[5] = {};
  for (int k = 0; k < 5; k++) {
    StrongRun r;
    r.dir.CopyFromSource("examples/primates.phy", "a.phy");
    r.dir.Write("tavorn.ctl", Control({{"alpha", "0.5"}, {"fix_alpha", "0"}}));
    if (k == 2) setenv("TAVORN_SEED", "777", 1);
    if (k == 3) {
      setenv("TAVORN_THREADS", "4", 1);
      setenv("TAVORN_TEST_BLOCK", "8", 1);
    }
    if (k == 4) setenv("TAVORN_KERNELS", "portable", 1);
    r.run = RunTavorn(r.dir, {"tavorn.ctl"});
    unsetenv("TAVORN_KERNELS");
    unsetenv("TAVORN_SEED");
    unsetenv("TAVORN_THREADS");
    unsetenv("TAVORN_TEST_BLOCK");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    text[k] = Timeless(r.Out()) + r.dir.Read("results.txt.tree") +
              Timeless(r.dir.Read("results.txt.json"));
    lnL[k] = Reported(r.Out()).second;
  }
  EXPECT_EQ(text[0], text[1]);
  EXPECT_EQ(text[0], text[3]);
  EXPECT_EQ(text[0], text[4]);
  EXPECT_NEAR(lnL[2], lnL[0], 1e-3);
}

// The bundled example (12 primates, HKY85+G4, gaps kept) from every start:
// the same best tree, lnL -5728.06 (IQ-TREE 2: iqtree2 -s primates.phy -m
// HKY+F+G4 -nt 1 -seed 1 reports -5728.07 for the tree it finds, the same
// topology), and the lnL of a fresh fit of the tree reported.
TEST(StrongSearch, BundledExampleFromEveryStart) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/examples/primates.phy");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  const Options model = {{"alpha", "0.5"}, {"fix_alpha", "0"}};
  std::set<unsigned> splits;
  for (int runmode : {3, 4, 5}) {
    StrongRun r;
    Options o = model;
    o["runmode"] = std::to_string(runmode);
    r.dir.CopyFromSource("examples/primates.trees", "t.trees");
    r.dir.Write("a.phy", data);
    r.dir.Write("tavorn.ctl", Control(o));
    r.run = RunTavorn(r.dir, {"tavorn.ctl"});
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const auto [tree, lnL] = Reported(r.Out());
    EXPECT_NEAR(lnL, -5728.06, 0.01) << "runmode " << runmode;
    if (splits.empty()) splits = Splits(tree, 12);
    EXPECT_EQ(Splits(tree, 12), splits) << "runmode " << runmode;
    const auto fresh = FreshFit(data, model, 12, std::vector<std::string>{tree});
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NEAR(fresh[0], lnL, 1e-4);
  }
}

// What the strong search cannot take is refused before any work.
TEST(StrongSearch, RefusesWhatItCannotTake) {
  const struct {
    Options over;
    const char* says;
  } cases[] = {
      {{{"clock", "1"}, {"runmode", "3"}}, "clock"},
      {{{"model", "8"}}, "reversible"},
      {{{"nhomo", "1"}}, "homogeneous"},
  };
  for (const auto& c : cases) {
    StrongRun r;
    Start(r, Primates(6), c.over);
    EXPECT_EQ(r.run.status, 255) << r.run.out;
    EXPECT_NE(r.run.out.find("Error:"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find(c.says), std::string::npos) << r.run.out;
  }
}

}  // namespace
