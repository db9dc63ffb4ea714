#!/usr/bin/python3
"""The strong search (search = 1) beside IQ-TREE 2's search, one thread.

    /usr/bin/python3 bench/strong_search.py TAVORN WORKDIR [TIPS ...]   (0: none)

For each number of tips (default 50 100 200): a random Yule tree (dendropy,
seed = tips, mean branch 0.05), 1000 sites simulated by Bio++ on it,

    bppseqgen alphabet=DNA input.tree.file=true.nwk input.tree.format=Newick
      number_of_sites=1000 model="HKY85(kappa=4)"
      rate_distribution="Gamma(n=4,alpha=0.5)" output.sequence.file=sim.phy
      output.sequence.format="Phylip(order=sequential, type=extended)"

and the real alignments of ../shared/data (when present). Runs
`iqtree2 -s X -m HKY+F+G4 -nt 1 -seed 1` and tavorn with runmode = 4,
search = 1, HKY85+G4 (TAVORN_THREADS=1, TAVORN_SEED=1); fits IQ-TREE's tree
with tavorn's runmode 0 so that both trees are scored alike; prints a
markdown table: lnL of each tree, their difference, the Robinson-Foulds
distances to the true tree, the times and the candidates scored per second.
"""
import os
import random
import re
import subprocess
import sys
import time

import dendropy
from dendropy.calculate import treecompare
from dendropy.simulate import treesim

REAL = os.environ.get("TAVORN_REAL_DATA", "/work/shared/data")

CTL = """seqfile = {seq}
outfile = out.txt
treefile = {tree}
noisy = 0
runmode = {runmode}
search = {search}
model = 4
fix_kappa = 0
kappa = 2
fix_alpha = 0
alpha = 0.5
ncatG = 4
"""


def random_tree(n, seed):
    t = treesim.birth_death_tree(birth_rate=1.0, death_rate=0.0, num_extant_tips=n, rng=random.Random(seed))
    edges = list(t.postorder_edge_iter())
    total = sum(e.length or 0 for e in edges)
    for e in edges:
        e.length = (e.length or 0) / total * len(edges) * 0.05 + 0.001
    for i, leaf in enumerate(t.leaf_node_iter()):
        leaf.taxon.label = "t%d" % (i + 1)
    return t.as_string(schema="newick", suppress_rooting=True).strip()


def one_line_phylip(src, dst):
    """Sequences on one line each (IQ-TREE's reader wants them so)."""
    lines = [l for l in open(src).read().split("\n") if l.strip()]
    if "I" in lines[0].split()[2:]:  # interleaved: IQ-TREE reads it as it is
        open(dst, "w").write(open(src).read())
        return
    ns, ls = map(int, lines[0].split()[:2])
    out, i = [], 1
    for _ in range(ns):
        first = lines[i].split(None, 1)
        i += 1
        name, seq = first[0], (first[1].replace(" ", "") if len(first) > 1 else "")
        while len(seq) < ls:
            seq += lines[i].strip().replace(" ", "")
            i += 1
        out.append((name, seq))
    with open(dst, "w") as f:
        f.write("%d %d\n" % (ns, ls))
        for name, seq in out:  # IQ-TREE writes "@" in names as "_"
            f.write("%s  %s\n" % (name.replace("@", "_"), seq))


def run(cmd, cwd, env=None):
    t0 = time.time()
    subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.time() - t0


def tavorn(binary, cwd, seq, tree, runmode, search):
    with open(os.path.join(cwd, "a.ctl"), "w") as f:
        f.write(CTL.format(seq=seq, tree=tree, runmode=runmode, search=search))
    env = dict(os.environ, TAVORN_THREADS="1", TAVORN_SEED="1")
    secs = run([binary, "a.ctl"], cwd, env)
    out = open(os.path.join(cwd, "out.txt")).read()
    if runmode == 0:
        lnl = float(re.findall(r"lnL\(ntime: *\d+  np: *\d+\): *(-?[0-9.]+)", out)[-1])
    else:
        lnl = float(re.findall(r"\nlnL = (-?[0-9.]+)", out)[-1])
    cand = re.findall(r"(\d+) rounds, (\d+) candidate branch fits", out)
    return lnl, secs, int(cand[-1][1]) if cand else 0


def rf(a, b):
    tns = dendropy.TaxonNamespace()
    ta = dendropy.Tree.get(data=a, schema="newick", taxon_namespace=tns, rooting="force-unrooted",
                           preserve_underscores=True)
    tb = dendropy.Tree.get(data=b, schema="newick", taxon_namespace=tns, rooting="force-unrooted",
                           preserve_underscores=True)
    return treecompare.symmetric_difference(ta, tb)


def case(binary, work, name, phy, true_tree):
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    one_line_phylip(phy, os.path.join(d, "aln.phy"))
    iq_secs = run(["iqtree2", "-s", "aln.phy", "-m", "HKY+F+G4", "-nt", "1", "-seed", "1", "-redo", "-quiet"], d)
    iq_tree = open(os.path.join(d, "aln.phy.treefile")).read().strip()
    lnl, secs, cand = tavorn(binary, d, "aln.phy", "none", 4, 1)
    tv_tree = open(os.path.join(d, "out.txt.tree")).read().strip().split("\n")[-1]
    with open(os.path.join(d, "iq.trees"), "w") as f:
        f.write(iq_tree + "\n")
    iq_lnl, _, _ = tavorn(binary, d, "aln.phy", "iq.trees", 0, 0)
    row = [name, "%.3f" % lnl, "%.3f" % iq_lnl, "%+.3f" % (lnl - iq_lnl)]
    row += [str(rf(tv_tree, true_tree)), str(rf(iq_tree, true_tree))] if true_tree else ["-", "-"]
    row += [str(rf(tv_tree, iq_tree)), "%.1f" % secs, "%.1f" % iq_secs, "%.0f" % (cand / secs if secs else 0)]
    print("| " + " | ".join(row) + " |", flush=True)


def main():
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    tips = [int(a) for a in sys.argv[3:] if a != "0"] if len(sys.argv) > 3 else [50, 100, 200]
    os.makedirs(work, exist_ok=True)
    print("| data | lnL tavorn | lnL IQ-TREE's tree | difference | RF tavorn-true | RF IQ-TREE-true "
          "| RF tavorn-IQ-TREE | s tavorn | s IQ-TREE | candidates/s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in tips:
        d = os.path.join(work, "sim%d" % n)
        os.makedirs(d, exist_ok=True)
        true_tree = random_tree(n, n)
        with open(os.path.join(d, "true.nwk"), "w") as f:
            f.write(true_tree + "\n")
        run(["bppseqgen", "alphabet=DNA", "input.tree.file=true.nwk", "input.tree.format=Newick",
             "number_of_sites=1000", "model=HKY85(kappa=4)", "rate_distribution=Gamma(n=4,alpha=0.5)",
             "output.sequence.file=sim.phy", "output.sequence.format=Phylip(order=sequential, type=extended)"], d)
        case(binary, work, "simulated %d x 1000" % n, os.path.join(d, "sim.phy"), true_tree)
    for name in ("primates", "woodmouse", "h3n2_dated"):
        phy = os.path.join(REAL, name + ".phy")
        if os.path.exists(phy):
            case(binary, work, name, phy, None)


if __name__ == "__main__":
    main()
