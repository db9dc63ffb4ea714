// Bootstrap supports (support = N, -b N): the supports of a given tree
// beside IQ-TREE 2's, a run repeated to the byte on 1 and 3 threads, the
// option on the command line, and the settings the supports refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The splits of a Newick tree with their labels: for every interior node
// but the root, the names below it (as the side without `first`, sorted,
// joined by ","), and the label after its ")".
std::map<std::string, std::string> LabelledSplits(const std::string& newick,
                                                  const std::string& first) {
  std::vector<std::set<std::string>> open;
  std::set<std::string> all;
  std::vector<std::pair<std::set<std::string>, std::string>> found;
  for (size_t i = 0; i < newick.size();) {
    const char c = newick[i];
    if (c == '(') {
      open.emplace_back();
      i++;
    } else if (c == ')') {
      std::set<std::string> below = open.back();
      open.pop_back();
      size_t j = ++i;
      while (j < newick.size() && !strchr(":,);", newick[j])) j++;
      if (!open.empty()) {
        found.emplace_back(below, newick.substr(i, j - i));
        open.back().insert(below.begin(), below.end());
      }
      i = j;
    } else if (c == ':') {
      i++;
      while (i < newick.size() && !strchr(",);", newick[i])) i++;
    } else if (strchr(", \n;", c)) {
      i++;
    } else {
      size_t j = i;
      while (j < newick.size() && !strchr(":,); ", newick[j])) j++;
      const std::string name = newick.substr(i, j - i);
      all.insert(name);
      if (!open.empty()) open.back().insert(name);
      i = j;
    }
  }
  std::map<std::string, std::string> out;
  for (auto& [below, label] : found) {
    std::set<std::string> side = below;
    if (side.count(first)) {
      side.clear();
      for (const std::string& n : all)
        if (!below.count(n)) side.insert(n);
    }
    if (side.size() < 2 || side.size() > all.size() - 2) continue;
    std::string key;
    for (const std::string& n : side) key += (key.empty() ? "" : ",") + n;
    out[key] = label;
  }
  return out;
}

// Every result file of a run but the summary's line of its run time.
std::map<std::string, std::string> Results(const TempDir& dir,
                                           const std::vector<std::string>& names) {
  std::map<std::string, std::string> files;
  for (const std::string& n : names) {
    std::string text = dir.Read(n);
    if (n.ends_with(".json")) {
      std::istringstream in(text);
      std::string line, kept;
      while (std::getline(in, line))
        // Times differ from run to run: the run's and each search round's.
        if (!Has(line, "\"run_time_seconds\"") && !Has(line, "\"seconds\"")) kept += line + "\n";
      text = kept;
    }
    files[n] = text;
  }
  return files;
}

// The tree of the tree file with its supports beside IQ-TREE 2's from its own
// 100 replicates (tests/data/support_README.md says how they were made):
// every support within 3 sqrt(p (1 - p) (1/N1 + 1/N2)) of IQ-TREE's, p the
// mean of the two, the binomial error of two independent estimates. The
// tree's split (Homo_sapiens, Gorilla) is wrong: IQ-TREE gives it 7%.
TEST(Supports, GivenTreeBesideIqTree) {
  TempDir dir;
  dir.CopyFromSource("examples/primates.phy", "primates.phy");
  dir.CopyFromSource("tests/data/support_primates_given.tre", "given.tre");
  const int n = 50;
  ProgramRun r = RunTavorn(dir, {"-T", "3", "-s", "primates.phy", "-t", "given.tre", "-m", "HKY+G4",
                                 "-b", std::to_string(n), "--seed", "11"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string first = "Tarsius_syrichta";
  const auto ours = LabelledSplits(dir.Read("primates.phy.support.tree"), first);
  dir.CopyFromSource("tests/data/support_primates_iqtree.tre", "iq.tre");
  const auto iq = LabelledSplits(dir.Read("iq.tre"), first);
  ASSERT_EQ(iq.size(), 9u);
  // The supports are those of the given tree: its splits, each labelled.
  ASSERT_EQ(ours.size(), iq.size());
  for (const auto& [split, label] : iq) {
    SCOPED_TRACE(split);
    ASSERT_TRUE(ours.count(split));
    const double a = std::stod(label) / 100, b = std::stod(ours.at(split)) / 100, p = (a + b) / 2;
    EXPECT_LE(std::fabs(a - b), 3 * std::sqrt(p * (1 - p) * (1.0 / 100 + 1.0 / n)) + 1e-9);
  }
  EXPECT_LT(std::stod(ours.at("Gorilla,Homo_sapiens")), 50);
  // The main output and the summary give the same supports.
  const std::string out = dir.Read("primates.phy.out");
  EXPECT_TRUE(Has(out, "Bootstrap support (" + std::to_string(n) + " replicates")) << out;
  const std::string json = dir.Read("primates.phy.json");
  EXPECT_TRUE(Has(json, "\"support\": {")) << json;
  EXPECT_TRUE(Has(json, "\"replicates\": " + std::to_string(n)));
}

// -b on the command line, on 1 and on 3 threads, with the NNI search and the
// strong search (search = 1): the same files to the byte; N replicate trees;
// supports in steps of 100 / N.
TEST(Supports, SameFilesOnOneAndThreeThreads) {
  const std::vector<std::string> files = {"primates.phy.out",          "primates.phy.json",
                                          "primates.phy.support.tree", "primates.phy.boottrees",
                                          "primates.phy.tree",         "primates.phy.rst"};
  for (const char* search : {"search=0", "search=1"}) {
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(search) + " threads " + threads);
      TempDir dir;
      dir.CopyFromSource("examples/primates.phy", "primates.phy");
      ProgramRun r = RunTavorn(dir, {"-T", threads, "-s", "primates.phy", "-m", "HKY", "-b", "4",
                                     "--seed", "5", search});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(Has(r.out, "with the supports of 4 bootstrap replicates")) << r.out;
      const auto results = Results(dir, files);
      if (first.empty()) {
        first = results;
        std::istringstream trees(results.at("primates.phy.boottrees"));
        int lines = 0;
        for (std::string line; std::getline(trees, line);) lines += line.ends_with(");");
        EXPECT_EQ(lines, 4);
        const auto labels =
            LabelledSplits(results.at("primates.phy.support.tree"), "Tarsius_syrichta");
        EXPECT_EQ(labels.size(), 9u);
        for (const auto& [split, label] : labels)
          EXPECT_EQ(std::stoi(label) % 25, 0) << split << " " << label;
      } else {
        for (const std::string& f : files) EXPECT_EQ(results.at(f), first.at(f)) << f;
      }
    }
    if (std::string(search) == "search=1") {
      EXPECT_TRUE(Has(first.at("primates.phy.out"), "Strong tree search"));
      EXPECT_TRUE(Has(first.at("primates.phy.json"),
                      "\"search\": \"strong search (SPR and NNI) from a parsimony tree\""));
    }
  }
}

// On a terminal the replicates of -T 3 show one line of progress, the
// parent's count of the replicates done with the time, and none of the
// lines of their searches (the worker processes print none): on standard
// output when it is the terminal, else on standard error.
TEST(Supports, OnlyTheParentShowsProgress) {
  for (const bool both : {true, false}) {
    SCOPED_TRACE(both ? "both on the terminal" : "standard output into a file");
    TempDir dir;
    dir.CopyFromSource("examples/primates.phy", "primates.phy");
    const ProgramRun r =
        RunOnATerminal(dir, {"-T", "3", "-s", "primates.phy", "-m", "HKY", "-b", "6"}, both);
    ASSERT_EQ(r.status, 0) << r.out;
    // The terminal from the start of the replicates on (with standard output
    // there), or from the parent's first line of them.
    const size_t at = r.err.find(both ? "Bootstrap replicates for the supports"
                                      : "bootstrap replicate 1 of 6 done");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string replicates = r.err.substr(at, r.err.find("Time used", at) - at);
    EXPECT_FALSE(Has(replicates, "lnL =")) << replicates;
    EXPECT_FALSE(Has(replicates, "round")) << replicates;
    if (both) {
      for (int k = 1; k <= 6; k++)
        EXPECT_TRUE(Has(replicates, "\rreplicate " + std::to_string(k) + " of 6 done, time "))
            << replicates;
    } else {
      EXPECT_TRUE(std::regex_search(
          replicates, std::regex("^bootstrap replicate 1 of 6 done  time +[0-9]+:[0-9]{2}")))
          << replicates;
      // A file has the last count alone.
      EXPECT_TRUE(Has(
          r.out,
          "\nBootstrap replicates for the supports: 6 (NNI perturbation from a parsimony tree)\n"
          "\rreplicate 6 of 6 done\n"))
          << r.out;
    }
  }
}

// What the supports refuse, each with its message and status 255, before
// any result is written.
TEST(Supports, RefusedSettings) {
  const std::string four = "4 8\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\nd  TCTGTTAA\n";
  const std::string three = "3 8\na  TCAGTCAG\nb  TCAGTCAA\nc  TCAGTTAA\n";
  const std::string ctl = "seqfile = a.phy\noutfile = out.txt\nnoisy = 0\n";
  const std::string search = ctl + "runmode = 4\n";
  const struct {
    const char* what;
    std::string data, ctl;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"with bootstrap samples",
       four,
       search + "support = 5\nbootstrap = 5\n",
       {},
       "give bootstrap = 0"},
      {"several data sets",
       four + "\n" + four,
       search + "support = 5\nndata = 2\n",
       {},
       "give ndata = 1"},
      {"no tree", four, ctl + "support = 5\nrunmode = 1\n", {}, "support = N needs a tree"},
      {"three sequences", three, search + "support = 5\n", {}, "needs 4 sequences or more"},
      {"kappa per branch",
       four,
       ctl + "support = 5\ntreefile = t.tre\nmodel = 4\nnhomo = 2\n",
       {},
       "nhomo = 2 works on given trees only"},
      {"a negative count", four, search + "support = -1\n", {}, "support"},
      {"-b without a number", four, "", {"-s", "a.phy", "-m", "JC", "-b", "many"}, "support"},
      {"-b without a value", four, "", {"-s", "a.phy", "-m", "JC", "-b"}, "-b needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("a.phy", c.data);
    dir.Write("t.tre", "((a,b),c,d);\n");
    std::vector<std::string> args = c.args;
    if (!c.ctl.empty()) {
      dir.Write("tavorn.ctl", c.ctl);
      args.push_back("tavorn.ctl");
    }
    ProgramRun r = RunTavorn(dir, args);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(Has(r.out + r.err, "Error:")) << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.message)) << r.out << r.err;
    EXPECT_FALSE(dir.Exists("out.txt.support.tree") || dir.Exists("a.phy.support.tree"));
  }
}

}  // namespace
