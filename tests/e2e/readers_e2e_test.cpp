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
// the programs by its branch, which the summary maps to the tips below it;
// its .rate
// (Site, Rate, Cat, C_Rate) is rates.tsv's site, rate and category (1 the
// slowest in both; no category 0, as there is no invariable class here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool HavePython(const char* module) {
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Runs a Python script in dir with the arguments; its output must end with
// "OK" (what it prints before says what is wrong).
void ExpectScriptOk(const TempDir& dir, const std::string& script,
                    std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"-c", script});
  ProgramRun py = RunTavorn(dir, args, "/usr/bin/python3");
  EXPECT_EQ(py.status, 0) << py.out << py.err;
  EXPECT_TRUE(Has(py.out, "OK\n")) << py.out << py.err;
}

// Every value of "tree length = %9.5f" in the main output, one line each.
std::vector<std::string> TreeLengths(const std::string& out) {
  std::vector<std::string> v;
  std::regex re(R"(\ntree length = +([0-9.]+))");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    v.push_back((*it)[1]);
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
    dir.Write("tavorn.ctl",
              std::string("seqfile = primates.phy\ntreefile = t.trees\noutfile = results.txt\n"
                          "noisy = 0\n") +
                  c.options);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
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
# The branch column names the branch above each node (none for the root);
# the summary gives the taxa below every branch: the node's clade.
import json
d = json.load(open('results.txt.json'))
below = d['datasets'][0]['trees'][0]['branches']
taxa = [t['name'] for t in d['datasets'][0]['taxa']]
def clade_of(r):
    if int(r['node']) == ns + 1:
        if r['branch'] != '': print('root', r); sys.exit(1)
        return ','.join(sorted(taxa))
    if not r['branch'].endswith('..' + r['node']): print('branch', r); sys.exit(1)
    return ','.join(sorted(below[r['branch']]))
# IQ-TREE's posteriors at the sites of the fixture, nodes matched by clade.
clade = {(clade_of(r), int(r['site'])): r for r in rows}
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
    dir.Write("tavorn.ctl",
              std::string("seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n"
                          "runmode = 0\nfix_blength = 2\nRateAncestor = 1\n") +
                  c.options);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
    EXPECT_EQ(dir.Exists("rates.tsv"), c.rates);
    std::vector<std::string> args = {c.model, "states.txt"};
    if (c.rates) args.push_back("iqrates.txt");
    ExpectScriptOk(dir, script, args);
  }
}

// The summary of every kind of run, read with Python's json module: the
// run's seed and every option with its value (the keys --help lists), the
// taxa by number, the base frequencies, each fit's estimates by the model's
// names (K80's kappa and the kappas of the genes, formerly rate<k>, keep
// that name beside), branches by name with the taxa they cut off (one side
// of a split of the tree, as DendroPy finds them), searches stage by stage,
// and the dates and rates of clocks and dating with their intervals.
// The tip-dated figures are those of the clock tests (clock_e2e_test.cpp:
// root date 1996.535 and rate 0.002603 per site and year, from IQ-TREE 2 on
// the same alignment and tree).
TEST(Readers, SummaryOfEveryRun) {
  if (!HavePython("json")) GTEST_SKIP() << "no /usr/bin/python3";
  const bool dendropy = HavePython("dendropy");
  const std::string script = R"(
import json, re, sys, subprocess
kind, tavorn = sys.argv[1], sys.argv[2]
d = json.load(open(sys.argv[3], encoding='utf-8'))
out = open(sys.argv[4]).read()
def fail(*a):
    print(*a); sys.exit(1)
if d['seed'] != 20261221 or d['program'] != 'tavorn' or not isinstance(d['run_time_seconds'], int): fail('head', d['seed'])
help = subprocess.run([tavorn, '--help'], capture_output=True, text=True).stdout
block = help[help.index('Keys, their defaults'):help.index('Result files')]
keys = [l.split()[0] for l in block.splitlines()[1:] if l.startswith('  ') and not l.startswith('   ')]
if sorted(keys) != sorted(d['settings']): fail('settings', sorted(set(keys) ^ set(d['settings'])))
for line in open('tavorn.ctl'):
    k, v = [x.strip() for x in line.split('=')]
    if str(d['settings'][k]) != v and float(d['settings'][k]) != float(v): fail('setting', k, v, d['settings'][k])
def splits_ok(newick, branches, names):
    if len(sys.argv) < 6: return
    import dendropy
    t = dendropy.Tree.get(data=newick, schema='newick', preserve_underscores=True)
    sides = set()
    for e in t.postorder_edge_iter():
        if e.tail_node is None: continue
        below = frozenset(l.taxon.label for l in e.head_node.leaf_iter())
        sides.add(below); sides.add(frozenset(names) - below)
    for b, taxa in branches.items():
        if not re.match(r'^\d+\.\.\d+$', b) or frozenset(taxa) not in sides: fail('split', b, taxa)
if kind == 'dating':
    g = d['dating']
    nodes = re.findall(r'Node +(\d+) \(Kernnode +\d+\) Time +([0-9.]+)(.*)', out)
    ages = {a['node']: a for a in g['ages']}
    if len(nodes) != len(ages) or len(g['loci_estimates']) != 3: fail('dating', len(nodes), len(ages))
    for n, age, tail in nodes:
        a = ages[int(n)]
        se = re.findall(r'\+- +([0-9.]+)', tail)
        if abs(a['estimate'] - float(age)) > 6e-6: fail('age', n, a)
        if se and (a['se'] is None or abs(a['se'] - float(se[0])) > 6e-6 or abs(a['ci95'][1] - a['estimate'] - 1.96 * a['se']) > 1e-9): fail('se', n, a)
        # A calibrated age is given, not estimated: no SE and no mark.
        if a['calibrated'] != (tail.strip() == '') or (not se and a['se'] is not None): fail('calibrated', n, a, tail)
    rates = re.findall(r'Gene +(\d+): +([0-9.]+) \+- ([0-9.]+)', out)
    for (l, r, se), L in zip(rates, g['loci_estimates']):
        if abs(L['rates'][0]['estimate'] - float(r)) > 6e-6 or abs(L['rates'][0]['se'] - float(se)) > 6e-6: fail('rate', l, L)
    print('OK'); sys.exit(0)
s = d['datasets'][0]
names = [t['name'] for t in s['taxa']]
first = 'KF789866@2013.404' if kind == 'tipdates' else 'Tarsius_syrichta'
if [t['number'] for t in s['taxa']] != list(range(1, s['sequences'] + 1)) or names[0] != first: fail('taxa', s['taxa'])
if abs(sum(s['base_frequencies'].values()) - 1) > 1e-9: fail('freqs', s['base_frequencies'])
lnls = [float(x) for x in re.findall(r'\nlnL\(ntime: *\d+  np: *\d+\): *(-[0-9.]+)', out)]
if kind in ('k80', 'genes', 'tipdates'):
    if [round(t['lnL'], 6) for t in s['trees']] != lnls: fail('lnL', lnls)
    for t in s['trees']:
        splits_ok(t['newick'], t['branches'], names)
        p = {e['name']: e for e in t['parameters']}
        if kind == 'k80' and (p['kappa'].get('former_name') != 'rate1' or p['kappa']['se'] is None): fail('kappa', p)
        if kind == 'genes' and (p['kappa_gene1'].get('former_name') != 'rate1' or p['kappa_gene2'].get('former_name') != 'rate2'): fail('genes', p.keys())
        if kind == 'tipdates':
            c = t['clock_estimates']
            r = c['rates_per_time_unit'][0]
            if abs(c['root_date'] - 1996.535) > 0.3 or abs(r['estimate'] - 0.002603) > 0.03 * 0.002603: fail('dates', c['root_date'], r)
            root = [a for a in c['ages'] if len(a['clade']) == 19][0]
            if not (root['date_ci95'][0] < root['date'] < root['date_ci95'][1]) or abs(root['date'] - c['root_date']) > 1e-9: fail('root', root)
    if s['search'] is not None: fail('search', s['search'])
elif kind in ('addition', 'nni'):
    r = s['search']
    if s['trees'] or r is None: fail('no search', s)
    if r['newick'] + '\n' != open('results.txt.tree').read(): fail('newick')
    # Each stage of the perturbation gains; the addition adds a sequence a stage.
    gains = kind == 'addition' or all(b['lnL'] > a['lnL'] for a, b in zip(r['stages'], r['stages'][1:]))
    if r['stages'][-1]['lnL'] != r['lnL'] or not gains: fail('stages', r['stages'])
    if kind == 'addition':
        added = re.findall(r'Added sp\. (\d+), \S+ \[(-[0-9.]+)\]', out)
        if [x['stage'] for x in r['stages']] != ['added %s' % a for a, _ in added] or abs(r['lnL'] - float(added[-1][1])) > 6e-4: fail('added', added)
    else:
        best = float(re.findall(r'Best tree found:.*?\nlnL = (-[0-9.]+)', out, re.S)[0])
        if r['stages'][0]['stage'] != 'initial tree' or abs(r['lnL'] - best) > 6e-5: fail('nni', best, r['lnL'])
    splits_ok(r['newick'], r['branches'], names)
    if {e['name'] for e in r['parameters']} & {'kappa'} != {'kappa'}: fail('parameters', r['parameters'])
elif kind == 'summary':
    if s['trees'] or s['search'] is not None or d['dating'] is not None: fail('summary', s)
print('OK')
)";
  struct Case {
    const char* kind;
    const char* options;
  };
  const Case cases[] = {
      {"k80", "runmode = 0\nmodel = 1\ngetSE = 1"},
      {"genes", "runmode = 0\nmodel = 4\nMgene = 4"},
      {"addition", "runmode = 3\nmodel = 4"},
      {"nni", "runmode = 4\nmodel = 4\ncleandata = 1"},
      {"summary", "runmode = 1\nmodel = 4"},
      {"tipdates", "runmode = 0\nmodel = 4\nclock = 1\ngetSE = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    std::string kind = c.kind;
    if (kind == "tipdates") {
      dir.CopyFromSource("tests/data/fixtures/h3n2_dated.phy", "a.phy");
      dir.CopyFromSource("tests/data/clock_h3n2.tre", "t.trees");
    } else {
      dir.CopyFromSource("examples/primates.phy", "a.phy");
      if (kind == "genes") {
        std::string phy = dir.Read("a.phy");
        phy.replace(0, phy.find('\n'), "12 898 G\nG 2 449 449");
        dir.Write("a.phy", phy);
      }
      dir.Write("t.trees", PRIMATES_TREES);
    }
    dir.Write(
        "tavorn.ctl",
        std::string("seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n") +
            c.options + "\n");
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
    std::vector<std::string> args = {c.kind, TAVORN_BIN, "results.txt.json", "results.txt"};
    if (dendropy) args.push_back("dendropy");
    ExpectScriptOk(dir, script, args);
  }
  // The dating over loci.
  TempDir dir;
  for (const char* f : {"dating.ctl", "primates3.phy", "primates3.trees"})
    dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
  dir.Write("tavorn.ctl",
            "seqfile = primates3.phy\ntreefile = primates3.trees\noutfile = dating.txt\nnoisy = 0\n"
            "ndata = 3\nclock = 5\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\nalpha = 0\n"
            "getSE = 1\n");
  ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
  ExpectScriptOk(dir, script, {"dating", TAVORN_BIN, "dating.txt.json", "dating.txt"});
  EXPECT_TRUE(Has(dir.Read("dating.txt.tree"), "Tarsius_syrichta: "))
      << dir.Read("dating.txt.tree");
}

// Dated trees as NEXUS (<outfile>.dated.nex) for every clock and for tip
// dates: DendroPy reads every tree with its [&age=...,age_95%_CI={lo,hi}]
// annotations (as FigTree and treeio read them); the branch lengths are
// the differences of the ages, the ages and intervals those of the summary
// (matched by clade), an interval holds its age, and a dated tip's age is
// the time from it to the latest sample.
TEST(Readers, DatedTreesAsNexus) {
  if (!HavePython("dendropy")) GTEST_SKIP() << "/usr/bin/python3 has no dendropy";
  const std::string script = R"(
import json, sys, dendropy
nex, js = sys.argv[1], sys.argv[2]
d = json.load(open(js, encoding='utf-8'))
if d['dating']: want = [d['dating']['ages']]
else: want = [t['clock_estimates']['ages'] for s in d['datasets'] for t in s['trees']]
latest = None if d['dating'] else d['datasets'][0]['trees'][0]['clock_estimates'].get('most_recent_date')
tl = dendropy.TreeList.get(path=nex, schema='nexus', extract_comment_metadata=True, preserve_underscores=True)
if len(tl) != len(want): print('trees', len(tl), len(want)); sys.exit(1)
def close(a, b): return abs(a - b) <= 2e-5 * max(1, abs(a), abs(b))
for t, ages in zip(tl, want):
    if not t.is_rooted: print('rooted'); sys.exit(1)
    byclade = {frozenset(a['clade']): a for a in ages}
    for n in t.postorder_node_iter():
        ann = {a.name: a.value for a in n.annotations}
        age = float(ann['age'])
        if n.parent_node is not None and not close(float({a.name: a.value for a in n.parent_node.annotations}['age']) - age, n.edge.length):
            print('length', n.edge.length); sys.exit(1)
        if n.is_leaf():
            if latest is not None and '@' in n.taxon.label and not close(age, latest - float(n.taxon.label.split('@')[1])):
                print('tip', n.taxon.label, age); sys.exit(1)
            continue
        a = byclade[frozenset(l.taxon.label for l in n.leaf_iter())]
        if not close(age, a['estimate']): print('age', age, a); sys.exit(1)
        ci = ann.get('age_95%_CI')
        if (ci is None) != (a['ci95'] is None): print('ci', ci, a); sys.exit(1)
        if ci and not (float(ci[0]) <= age <= float(ci[1]) and close(float(ci[0]), a['ci95'][0])): print('ci', ci, a); sys.exit(1)
print('OK')
)";
  const std::string rooted =
      "12 1\n((Tarsius_syrichta,Lemur_catta),((((((Homo_sapiens,Pan) #1,Gorilla),Pongo),Hylobates),"
      "(((Macaca_fuscata,M_mulatta),M_fascicularis),M_sylvanus)),Saimiri_sciureus));\n";
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"global clock", "clock = 1\ngetSE = 1\n"},
      {"local clock", "clock = 2\ngetSE = 1\n"},
      {"combined clock, two genes", "clock = 3\nMgene = 0\n"},
      {"tip dates", "clock = 1\ngetSE = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const bool dated = std::string(c.name) == "tip dates";
    if (dated) {
      dir.CopyFromSource("tests/data/fixtures/h3n2_dated.phy", "a.phy");
      dir.CopyFromSource("tests/data/clock_h3n2.tre", "t.trees");
    } else {
      dir.CopyFromSource("examples/primates.phy", "a.phy");
      if (Has(c.name, "genes")) {
        std::string phy = dir.Read("a.phy");
        phy.replace(0, phy.find('\n'), "12 898 G\nG 2 449 449");
        dir.Write("a.phy", phy);
      }
      dir.Write("t.trees", rooted);
    }
    dir.Write("tavorn.ctl",
              std::string("seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\n"
                          "runmode = 0\nmodel = 4\n") +
                  c.options);
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
    EXPECT_TRUE(Has(dir.Read("results.txt.dated.nex"), "#NEXUS\n"))
        << dir.Read("results.txt.dated.nex");
    ExpectScriptOk(dir, script, {"results.txt.dated.nex", "results.txt.json"});
  }
  for (const char* clock : {"5", "6"}) {
    SCOPED_TRACE(std::string("clock = ") + clock);
    TempDir dir;
    for (const char* f : {"primates3.phy", "primates3.trees"})
      dir.CopyFromSource(std::string("examples/multilocus/") + f, f);
    dir.Write(
        "tavorn.ctl",
        std::string("seqfile = primates3.phy\ntreefile = primates3.trees\noutfile = dating.txt\n"
                    "noisy = 0\nndata = 3\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\n"
                    "alpha = 0\ngetSE = 1\nclock = ") +
            clock + "\n");
    ProgramRun r = RunTavorn(dir, {"tavorn.ctl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.err, "Sanitizer") || Has(r.err, "runtime error")) << r.err;
    ExpectScriptOk(dir, script, {"dating.txt.dated.nex", "dating.txt.json"});
  }
  // Without a clock there is nothing to date.
  TempDir dir;
  dir.CopyFromSource("examples/primates.phy", "a.phy");
  dir.Write("t.trees", PRIMATES_TREES);
  dir.Write("tavorn.ctl",
            "seqfile = a.phy\ntreefile = t.trees\noutfile = results.txt\nnoisy = 0\nmodel = 4\n");
  ASSERT_EQ(RunTavorn(dir, {"tavorn.ctl"}).status, 0);
  EXPECT_FALSE(dir.Exists("results.txt.dated.nex"));
}

}  // namespace
