// The files written for other programs, read back with the readers their
// users have: the final trees (<outfile>.tree) with DendroPy, the tables of
// ancestral states and rates for sites (ancestral.tsv, rates.tsv) with
// Python's csv module, the summary (<outfile>.json) with Python's json
// module. Each test is skipped when /usr/bin/python3 (or DendroPy) is absent.
//
// References for the tables (tests/data/anc_README.md, readers_README.md):
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -blfix -nt 1 -asr -m JC       (.state)
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -blfix -nt 1 -asr -m 'JC+G4{0.5}'
//   iqtree2 -s lik_primates.phy -te lik_primates.tre -blfix -nt 1 --rate -m 'JC+G4{0.5}' (.rate)
// How IQ-TREE's files map onto ours: a row of its .state (Node, Site, State,
// p_A, p_C, p_G, p_T) is a row of ancestral.tsv with the probabilities in the
// order T, C, A, G, the node named by its number here and identified across
// the programs by the clade column (the tips below it, sorted); its .rate
// (Site, Rate, Cat, C_Rate) is rates.tsv's site, rate and category (1 the
// slowest in both; no category 0, as there is no invariable class here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool HavePython(const char* module) {
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Runs a Python script in dir with the arguments; its output must end with
// "OK" (what it prints before says what is wrong).
void ExpectScriptOk(const TempDir& dir, const std::string& script, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"-c", script});
  ProgramRun py = RunTavorn(dir, args, "/usr/bin/python3");
  EXPECT_EQ(py.status, 0) << py.out << py.err;
  EXPECT_TRUE(Has(py.out, "OK\n")) << py.out << py.err;
}

// Every value of "tree length = %9.5f" in the main output, one line each.
std::vector<std::string> TreeLengths(const std::string& out) {
  std::vector<std::string> v;
  std::regex re(R"(\ntree length = +([0-9.]+))");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) v.push_back((*it)[1]);
  return v;
}

const std::string PRIMATES_TREES =
    "12 2\n"
    "(Tarsius_syrichta,Lemur_catta,((((((Homo_sapiens,Pan),Gorilla),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n"
    "(Tarsius_syrichta,Lemur_catta,((((((Homo_sapiens,Gorilla),Pan),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n";
const std::string ROOTED_TREES =
    "12 2\n"
    "((Tarsius_syrichta,Lemur_catta),((((((Homo_sapiens,Pan),Gorilla),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n"
    "((Tarsius_syrichta,Lemur_catta),((((((Homo_sapiens,Gorilla),Pan),Pongo),Hylobates),"
    "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n";

// The tree file holds the final tree of every fit (each tree of the tree
// file) and of every search (its best tree), as Newick with branch lengths:
// DendroPy reads every line, with the alignment's names, and the lengths
// add up to the tree length the main output gives; a search's line is the
// best tree the main output shows.
TEST(Readers, TreeFileHoldsTheFinalTreeOfEveryFitAndSearch) {
  if (!HavePython("dendropy")) GTEST_SKIP() << "/usr/bin/python3 has no dendropy";
  struct Case {
    const char* name;
    const char* options;
    int ntree;
  };
  const Case cases[] = {
      {"fit of two trees", "runmode = 0\nmodel = 4\nalpha = 0.5\nfix_alpha = 0\n", 2},
      {"fit under a clock", "runmode = 0\nmodel = 1\nclock = 1\n", 2},
      {"stepwise addition", "runmode = 3\nmodel = 1\n", 1},
      {"NNI from parsimony", "runmode = 4\nmodel = 4\ncleandata = 1\n", 1},
  };
  const std::string script = R"(
import sys, dendropy
lines = open('results.txt.tree').read().splitlines()
want = int(sys.argv[1]); lengths = sys.argv[2:]
names = set(l.split()[0] for l in open('primates.phy').read().splitlines()[1:] if any(ch.islower() for ch in l))
if len(lines) != want: print('lines', len(lines)); sys.exit(1)
for i, line in enumerate(lines):
    t = dendropy.Tree.get(data=line, schema='newick', preserve_underscores=True)
    got = set(n.taxon.label for n in t.leaf_node_iter())
    if got != names: print('taxa', sorted(got ^ names)); sys.exit(1)
    total = sum(e.length for e in t.postorder_edge_iter() if e.length is not None)
    if i < len(lengths) and abs(total - float(lengths[i])) > 1e-5: print('length', total, lengths[i]); sys.exit(1)
print('OK')
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.CopyFromSource("examples/primates.phy", "primates.phy");
    dir.Write("t.trees", Has(c.options, "clock") ? ROOTED_TREES : PRIMATES_TREES);
    dir.Write("tavorn.ctl", std::string("seqfile = primates.phy\ntreefile = t.trees\noutfile = results.txt\n"
                                        "noisy = 0\n") + c.options);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string out = dir.Read("results.txt"), trees = dir.Read("results.txt.tree");
    std::vector<std::string> args = {std::to_string(c.ntree)};
    if (Has(c.options, "runmode = 0")) {
      std::vector<std::string> lengths = TreeLengths(out);
      EXPECT_EQ(lengths.size(), static_cast<size_t>(c.ntree));
      // Under a clock the tree length line is that of the branch lengths too.
      args.insert(args.end(), lengths.begin(), lengths.end());
    } else {
      // The best tree of the main output, with names and lengths.
      const size_t at = out.rfind("\n(");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(out.substr(at + 1, out.find('\n', at + 1) - at - 1) + "\n", trees);
    }
    EXPECT_TRUE(Has(r.out, "results.txt.tree")) << r.out;
    ExpectScriptOk(dir, script, args);
  }
}

// With RateAncestor = 1 the tables of ancestral states and of rates for
// sites hold what "rst" and "rates" list (the best state and its
// probability, the rate and category of every site), and the posteriors
// and rates of IQ-TREE 2 on the same data, tree and model.
TEST(Readers, TablesOfAncestralStatesAndSiteRates) {
  if (!HavePython("csv")) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string script = R"(
import csv, sys, re
model = sys.argv[1]
rows = list(csv.DictReader(open('ancestral.tsv'), delimiter='\t'))
nodes = sorted(set(int(r['node']) for r in rows))
ns = 12
if nodes != list(range(ns + 1, 2 * ns - 1)): print('nodes', nodes); sys.exit(1)
by = {(int(r['node']), int(r['site'])): r for r in rows}
# rst: the best state and its probability at every node, by site.
rst = open('rst').read()
block = rst[rst.index('Prob of best state at each node, listed by site'):rst.index('Summary of changes')]
nsite = 0
for line in block.splitlines():
    m = re.match(r'^ *(\d+) +\d+ +\S+: (.*)$', line)
    if not m: continue
    site = int(m.group(1)); nsite += 1
    for k, (s, p) in enumerate(re.findall(r'([TCAG])\(([0-9.]+)\)', m.group(2))):
        r = by[(ns + 1 + k, site)]
        probs = [float(r[c]) for c in ('p_T', 'p_C', 'p_A', 'p_G')]
        if r['state'] != s or abs(max(probs) - float(p)) > 6e-4 or abs(sum(probs) - 1) > 1e-5:
            print('rst', site, k, s, p, r); sys.exit(1)
if nsite != 898 or len(rows) != 898 * (ns - 2): print('sites', nsite, len(rows)); sys.exit(1)
# The branch column names the branch above each node, the clade the tips below it.
for r in rows:
    if int(r['node']) == ns + 1:
        if r['branch'] != '' or len(r['clade'].split(',')) != ns: print('root', r); sys.exit(1)
    elif not r['branch'].endswith('..' + r['node']): print('branch', r); sys.exit(1)
# IQ-TREE's posteriors at the sites of the fixture, nodes matched by clade.
clade = {(r['clade'], int(r['site'])): r for r in rows}
n = 0
for line in open(sys.argv[2]):
    f = line.split()
    if line.startswith('#') or f[0] != 'primates' or f[1] != model: continue
    r = clade[(f[3], int(f[2]))]
    for c, v in zip(('p_T', 'p_C', 'p_A', 'p_G'), f[4:8]):
        if abs(float(r[c]) - float(v)) > 1e-5: print('iqtree', f, r); sys.exit(1)
    n += 1
if n < 100: print('iqtree rows', n); sys.exit(1)
if len(sys.argv) > 3:
    rates = list(csv.DictReader(open('rates.tsv'), delimiter='\t'))
    text = open('rates').read()
    listed = re.findall(r'^ +(\d+) +\d+ +\S+ +([0-9.]+) +(\d+)$', text, re.M)
    if len(rates) != 898 or len(listed) != 898: print('rates', len(rates), len(listed)); sys.exit(1)
    for r, (site, rate, cat) in zip(rates, listed):
        if int(r['site']) != int(site) or abs(float(r["rate"]) - float(rate)) > 6e-4 or r['category'] != cat:
            print('rates', r, site, rate, cat); sys.exit(1)
    iq = [l.split() for l in open(sys.argv[3]) if not l.startswith('#')]
    # A site without data (all gaps) has rate 1 and ties in every category:
    # its category is left to rounding in both programs.
    for r, (site, rate, cat) in zip(rates, iq):
        tie = abs(float(rate) - 1) < 1e-5
        if int(r['site']) != int(site) or abs(float(r['rate']) - float(rate)) > 1e-5 or (r['category'] != cat and not tie):
            print('iqtree rates', r, site, rate, cat); sys.exit(1)
print('OK')
)";
  struct Case {
    const char* model;  // as the fixture names it
    const char* options;
    bool rates;
  };
  const Case cases[] = {
      {"JC", "model = 0\nalpha = 0\n", false},
      {"JC+G4{0.5}", "model = 0\nalpha = 0.5\nfix_alpha = 1\nncatG = 4\n", true},
      {"JC+G4{0.5}", "model = 0\nalpha = 0.5\nfix_alpha = 1\nncatG = 4\nmethod = 1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.options);
    TempDir dir;
    dir.CopyFromSource("tests/data/lik_primates.phy", "a.phy");
    dir.CopyFromSource("tests/data/lik_primates.tre", "t.trees");
    dir.CopyFromSource("tests/data/anc_iqtree_states.txt", "states.txt");
    dir.CopyFromSource("tests/data/readers_iqtree_jcg_rates.txt", "iqrates.txt");
    dir.Write("tavorn.ctl", std::string("seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n"
                                        "runmode = 0\nfix_blength = 2\nRateAncestor = 1\n") +
                                c.options);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Exists("rates.tsv"), c.rates);
    std::vector<std::string> args = {c.model, "states.txt"};
    if (c.rates) args.push_back("iqrates.txt");
    ExpectScriptOk(dir, script, args);
  }
}

}  // namespace
