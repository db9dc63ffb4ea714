// RateAncestor = 1 end to end: "rst" with the marginal and joint
// reconstructions, "rst1" with the codon test, "rates" with the posterior
// rates, and the runs that must stop before any fitting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using Settings = std::map<std::string, std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char* PRIMATE_TREE =
    "(Tarsius_syrichta,Lemur_catta,((((((Homo_sapiens,Pan),Gorilla),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n";

struct AncestorRun {
  TempDir dir;
  ProgramRun run;
  std::string rst, rates, results;
};

// Runs a control file of RateAncestor = 1 with the given settings on the
// alignment (a file of the source tree, or the text itself after "=") and
// the tree.
void RunAncestors(AncestorRun& a, const std::string& data, const std::string& treetext,
                  const Settings& over) {
  Settings s = {{"seqfile", "a.phy"}, {"treefile", "t.trees"}, {"outfile", "results.txt"},
                {"noisy", "1"},       {"verbose", "1"},        {"model", "4"},
                {"fix_kappa", "0"},   {"kappa", "2"},          {"fix_alpha", "1"},
                {"alpha", "0"},       {"getSE", "0"},          {"RateAncestor", "1"},
                {"cleandata", "0"}};
  for (const auto& [k, v] : over) s[k] = v;
  std::string ctl;
  for (const auto& [k, v] : s) ctl += k + " = " + v + "\n";
  if (data[0] == '=')
    a.dir.Write("a.phy", data.substr(1));
  else
    a.dir.CopyFromSource(data, "a.phy");
  a.dir.Write("t.trees", treetext);
  a.dir.Write("tavorn.ctl", ctl);
  a.run = RunTavorn(a.dir, {"tavorn.ctl"});
  a.rst = a.dir.Read("rst");
  a.rates = a.dir.Read("rates");
  a.results = a.dir.Read("results.txt");
}

double FittedLnL(const std::string& results) {
  static const std::regex re(R"(lnL\(ntime:\s*\d+\s+np:\s*\d+\):\s*(-?[0-9.]+))");
  std::smatch m;
  return std::regex_search(results, m, re) ? std::stod(m[1]) : NAN;
}

// The values of every "Node %3d: lnL" line on the screen.
std::vector<double> NodeLnLs(const std::string& out) {
  std::vector<double> v;
  static const std::regex re(R"(\tNode +\d+: lnL = +(-?[0-9.]+))");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}

struct ModelCase {
  const char* name;
  Settings settings;
  bool joint;
};

class AncestorModels : public ::testing::TestWithParam<ModelCase> {};

// Every model up to REV is reconstructed (JC69 and K80 too); every node
// shows the tree's lnL; the joint reconstruction needs one rate for all
// sites; rates for sites come with gamma, their lnL the fitted one.
TEST_P(AncestorModels, ReconstructsAndEveryNodeShowsTheTreeLnL) {
  const ModelCase& c = GetParam();
  AncestorRun a;
  RunAncestors(a, "tests/data/lik_primates.phy", PRIMATE_TREE, c.settings);
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  const double lnL = FittedLnL(a.results);
  const std::vector<double> nodes = NodeLnLs(a.run.out);
  ASSERT_EQ(nodes.size(), 10u) << a.run.out;
  for (double v : nodes) EXPECT_NEAR(v, lnL, 1e-6);
  EXPECT_TRUE(Contains(a.rst, "\n(1) Marginal reconstruction of ancestral sequences\n"));
  EXPECT_TRUE(Contains(a.rst, "\nNodes 13 to 22 are ancestral\n"));
  EXPECT_TRUE(Contains(a.rst, "\n\nSummary of changes along branches.\n"));
  EXPECT_TRUE(Contains(a.rst, "\n\nOverall accuracy of the 10 ancestral sequences:"));
  EXPECT_TRUE(Contains(a.rst, "Unreliable at sites with alignment gaps\n"));
  EXPECT_EQ(Contains(a.rst, "\n\n(2) Joint reconstruction of ancestral sequences\n"), c.joint);
  EXPECT_FALSE(Contains(a.results, "not available"));
  if (!c.joint) {
    EXPECT_TRUE(
        Contains(a.run.out, "Rates are variable among sites, marginal reconstructions only.\n"));
    const size_t at = a.rates.find("\nlnL =");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::atof(a.rates.c_str() + at + 6), lnL, 1e-6);
    EXPECT_TRUE(Contains(a.rates, "\nAccuracy of rate prediction: corr(r^,r) ="));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, AncestorModels,
    ::testing::Values(ModelCase{"JC69", {{"model", "0"}}, true},
                      ModelCase{"K80", {{"model", "1"}}, true},
                      ModelCase{"REV", {{"model", "7"}}, true},
                      ModelCase{"HKYgammaMethod0", {{"alpha", "0.5"}}, false},
                      ModelCase{"HKYgammaMethod1", {{"alpha", "0.5"}, {"method", "1"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Correlated rates: the rates are filtered along the alignment and the lnL
// is the fitted one; no reconstruction under rho.
TEST(AncestorRuns, AutoDiscreteGammaRates) {
  AncestorRun a;
  RunAncestors(a, "tests/data/lik_primates.phy", PRIMATE_TREE, {{"alpha", "0.5"}, {"rho", "0.4"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Contains(a.rates, "\nTransition prob matrix over sites"));
  EXPECT_TRUE(Contains(a.rates, "\nSite Freq  Data  Rates\n\n"));
  const size_t at = a.rates.find("\nlnL =");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::atof(a.rates.c_str() + at + 6), FittedLnL(a.results), 1e-6);
  EXPECT_FALSE(Contains(a.rst, "Marginal reconstruction"));
}

TEST(AncestorRuns, CodingDataGetAminoAcidsAndTheCodonTest) {
  AncestorRun a;
  RunAncestors(a, "tests/data/anc_coding.phy", "((seq1,seq2),seq3,(seq4,(seq5,seq6)));\n",
               {{"icode", "0"}, {"cleandata", "1"}, {"verbose", "2"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Contains(a.rst, "\nBest amino acids reconstructed from nucleotide model.\n"));
  EXPECT_TRUE(Contains(a.rst, "\nProb distribution at node 7, by site\n"));
  EXPECT_TRUE(Contains(a.rst, "\n\nCounts of changes at sites, listed by site\n\n"));
  const std::string rst1 = a.dir.Read("rst1");
  EXPECT_TRUE(Contains(rst1, "Suzuki-Gojobori (1999) style test\n\n"));
  EXPECT_TRUE(Contains(rst1, "\n  40 S N: "));
  // A branch's codon differences: " (n=%4.1f s=%4.1f)".
  EXPECT_TRUE(std::regex_search(
      a.rst, std::regex(R"(\nBranch 1: +\d+\.\.\d+ +\(n=[ 0-9.]{4} s=[ 0-9.]{4}\))")));
}

// Two tips and one interior node: the marginal reconstruction alone.
TEST(AncestorRuns, TwoTipsOneInteriorNode) {
  AncestorRun a;
  RunAncestors(a, "=2 12\nseqa  TCAGTCAGTCAG\nseqb  TCAGTTAGTCAA\n", "(seqa,seqb);\n",
               {{"model", "0"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Contains(a.rst, "\nNodes 3 to 3 are ancestral\n"));
  // Only the sum of the two lengths is known, so the split, and with it
  // the state at the node and the branch that carries the change, depend
  // on where the fit stopped.
  EXPECT_TRUE(std::regex_search(a.rst, std::regex(R"(\t   6 [CT] 0\.\d{3} -> [CT]\n)")));
  EXPECT_TRUE(std::regex_search(a.rst, std::regex(R"(\t  12 [GA] 0\.\d{3} -> [GA]\n)")));
  EXPECT_FALSE(Contains(a.rst, "Joint reconstruction"));
  EXPECT_EQ(NodeLnLs(a.run.out).size(), 1u);
}

// Pattern input: every listing goes by pattern; with verbose = 2 the rates
// come with the posterior of every category.
TEST(AncestorRuns, PatternInputIsListedByPattern) {
  AncestorRun a;
  RunAncestors(a, "=3 4 P\nsa  TCAG\nsb  TCAA\nsc  TTAG\n5 3 2 1\n", "(sa,sb,sc);\n",
               {{"alpha", "0.5"}, {"verbose", "2"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Contains(a.rates, "\nPattern  Freq   Data    Rate (posterior mean & category)\n\n"));
  EXPECT_TRUE(Contains(a.rates, "\nPosterior probabilities for site classes, by pattern\n\n"));
  EXPECT_TRUE(Contains(a.rst, "\nProb of best state at each node, listed by pattern"));
  EXPECT_TRUE(Contains(a.rst, "\n     4      4  P\n\n"));
  EXPECT_TRUE(Contains(a.rst, "\n\nCounts of changes at sites, listed by pattern\n\n"));
  EXPECT_FALSE(Contains(a.rst, "Summary of changes along branches"));
}

// An ambiguity code at a tip differs from the letter of its father.
TEST(AncestorRuns, AmbiguityAtATipIsListedAsAChange) {
  AncestorRun a;
  RunAncestors(a, "=3 6\nsa  TCAGTC\nsb  TCAGTC\nsc  TCAGTN\n", "(sa,sb,sc);\n", {{"model", "0"}});
  ASSERT_EQ(a.run.status, 0) << a.run.out;
  EXPECT_TRUE(Contains(a.rst, "(sc) \n\n\t   6 C ")) << a.rst;
}

// The joint reconstruction packs the choices of at most 16 sons.
TEST(AncestorRuns, NodeWithSeventeenSonsStopsTheJointReconstruction) {
  // A root of 17 sons, one of them a cherry: two interior nodes.
  std::string data = "=18 6\n", tree = "((s0,s1)";
  for (int j = 0; j < 18; j++) {
    const std::string name = std::string("s") += std::to_string(j);
    data += name;
    data += j % 2 ? "  TCAGTC\n" : "  TCAGAA\n";
    if (j > 1) (tree += ",") += name;
  }
  AncestorRun a;
  RunAncestors(a, data, tree + ");\n", {{"model", "0"}});
  EXPECT_EQ(a.run.status, 255);
  // The run failed after the marginal reconstruction: "rst" keeps it, marked
  // incomplete like the main output.
  EXPECT_TRUE(Contains(a.rst, "\n(1) Marginal reconstruction of ancestral sequences\n"));
  EXPECT_TRUE(Contains(a.rst, "\n\nThis run did not complete (node ") &&
              Contains(a.rst, "or use RateAncestor = 0): the results above are incomplete.\n"))
      << a.rst;
  EXPECT_TRUE(Contains(a.run.out,
                       " sons, and the joint reconstruction takes at most 16 (NBESTANC too large "
                       "or too many sons): resolve the node "
                       "in the tree file into smaller groups, or use RateAncestor = 0.\n"))
      << a.run.out;
}

struct StopCase {
  const char* name;
  std::string data;
  Settings settings;
  std::string message;
};

class AncestorStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(AncestorStops, EndsBeforeAnyFit) {
  const StopCase& c = GetParam();
  AncestorRun a;
  RunAncestors(a, c.data, "(sa,sb,sc);\n", c.settings);
  EXPECT_EQ(a.run.status, 255);
  EXPECT_TRUE(Contains(a.run.out, c.message)) << a.run.out;
  EXPECT_FALSE(Contains(a.results, "lnL(ntime"));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, AncestorStops,
    ::testing::Values(
        StopCase{"separateGenes",
                 "=3 12 G\nG 2 6 6\nsa  TCAGTCAGTCAG\nsb  TCAGTTAGTCAA\nsc  TTAGTCAGTCAG\n",
                 {{"Mgene", "1"}},
                 "\nError: When Mgene=1, use RateAncestor = 0..\n"},
        StopCase{"codingNotMultipleOf3",
                 "=3 10\nsa  TCAGTCAGTC\nsb  TCAGTTAGTC\nsc  TTAGTCAGTC\n",
                 {{"icode", "0"}},
                 "\nError: this is not a coding sequence.  Remove icode?.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
