#!/usr/bin/python3
"""Multi-locus dating on simulated loci: timing of clock 5 and 6, and the
coverage of the true node ages by the estimates and their standard errors.

    /usr/bin/python3 bench/multilocus.py time TAVORN DIR [--loci 10 --tips 20 --sites 1000]
    /usr/bin/python3 bench/multilocus.py coverage TAVORN DIR [--reps 20 --loci 4 --tips 8 --sites 600]

A dated tree (random joins of lineages, root at age 1) carries two
calibrations: the root and its older daughter node, ages fixed with "@". Each
locus evolves under HKY85 (kappa 4, simulate.py's frequencies) on the tree
with branch lengths = its rate (0.15 to 0.45 per time unit) x time span; with
--drop some species are left out of every locus but the first.
"time" prints the wall time and peak memory of tavorn for clock 5 and 6;
"coverage" the share of uncalibrated ages within 1 and 2 SEs of the truth, on
loci simulated by Bio++ bppseqgen (HKY85, the same kappa and frequencies; or
with --sim own by the NumPy simulator below).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

import numpy as np
from scipy.linalg import expm

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulate import PI, STATES, rate_matrix  # noqa: E402


def dated_tree(n, rng):
    """Nodes 0..n-1 tips (age 0); joins give interior nodes n..2n-2, the
    root last. Returns father, sons, age."""
    lineages = list(range(n))
    sons = {i: [] for i in range(2 * n - 1)}
    age = [0.0] * (2 * n - 1)
    t, v = 0.0, n
    while len(lineages) > 1:
        k = len(lineages)
        t += rng.exponential(2.0 / (k * (k - 1)))
        a, b = rng.choice(k, 2, replace=False)
        x, y = lineages[a], lineages[b]
        sons[v] = [x, y]
        age[v] = t
        lineages = [u for i, u in enumerate(lineages) if i not in (a, b)] + [v]
        v += 1
    root = v - 1
    age = [a / age[root] for a in age]
    father = [-1] * (2 * n - 1)
    for p, ss in sons.items():
        for s in ss:
            father[s] = p
    return father, sons, age, root


def newick(v, sons, age, cal, names, order):
    if not sons[v]:
        return names[v]
    order.append(v)
    inner = ",".join(newick(s, sons, age, cal, names, order) for s in sons[v])
    return "(%s)%s" % (inner, "@%.6f" % age[v] if v in cal else "")


def simulate_locus(sons, root, age, rate, sites, rng, q):
    seqs = {}
    cdf = np.cumsum(PI)
    states = np.searchsorted(cdf, rng.random(sites))

    def down(v, s):
        if not sons[v]:
            seqs[v] = s
            return
        for c in sons[v]:
            p = expm(q * rate * (age[v] - age[c]))
            u = rng.random(sites)
            cum = np.cumsum(p[s], axis=1)
            down(c, (u[:, None] > cum).sum(1).clip(0, 3))
    down(root, states)
    return seqs


# Bio++ HKY85 with the frequencies of simulate.py: theta = C + G,
# theta1 = A / (A + T), theta2 = G / (C + G).
BPP_MODEL = "HKY85(kappa=4,theta=%.6f,theta1=%.6f,theta2=%.6f)" % (
    PI[1] + PI[3], PI[2] / (PI[2] + PI[0]), PI[3] / (PI[1] + PI[3]))


def simulate_locus_bpp(folder, l, sons, root, age, rate, sites, names, seed):
    """The same locus simulated by Bio++ bppseqgen on the dated tree with
    branch lengths = rate x time span."""
    def nwk(v, fage):
        body = names[v] if not sons[v] else "(" + ",".join(nwk(c, age[v]) for c in sons[v]) + ")"
        return body if fage is None else "%s:%.10f" % (body, rate * (fage - age[v]))
    base = os.path.join(folder, "bpp_locus%d" % l)
    with open(base + ".nwk", "w") as f:
        f.write(nwk(root, None) + ";\n")
    subprocess.run(["bppseqgen", "input.tree.file=" + base + ".nwk", "input.tree.format=Newick",
                    "output.sequence.file=" + base + ".phy",
                    "output.sequence.format=Phylip(order=sequential,type=extended)", "alphabet=DNA",
                    "number_of_sites=%d" % sites, "model=" + BPP_MODEL, "rate_distribution=Constant",
                    "seed=%d" % seed], check=True, capture_output=True)
    # Sequential Phylip, each sequence over several lines (a name starts the first).
    index = {n: i for i, n in enumerate(names)}
    seqs, cur = {}, None
    for r in open(base + ".phy").read().split("\n")[1:]:
        if not r.strip():
            continue
        if not r[0].isspace():
            name, r = r.split(None, 1)
            cur = index[name]
            seqs[cur] = []
        seqs[cur] += [STATES.index(c) for c in r.strip().upper() if c in STATES]
    assert all(len(v) == sites for v in seqs.values()) and len(seqs) == len(names)
    return seqs


def make_data(folder, seed, nloci, ntips, sites, drop, clock, simulator="own"):
    rng = np.random.default_rng(seed)
    father, sons, age, root = dated_tree(ntips, rng)
    names = ["S%02d" % i for i in range(ntips)]
    older = max(sons[root], key=lambda s: age[s])
    cal = {root} | ({older} if sons[older] else set())
    order = []
    tree = newick(root, sons, age, cal, names, order) + ";"
    q = rate_matrix("HKY")
    os.makedirs(folder, exist_ok=True)
    rates = [0.15 + 0.3 * rng.random() for _ in range(nloci)]
    with open(os.path.join(folder, "loci.phy"), "w") as f:
        for l in range(nloci):
            if simulator == "bppseqgen":
                seqs = simulate_locus_bpp(folder, l, sons, root, age, rates[l], sites, names,
                                          1000 * seed + l)
            else:
                seqs = simulate_locus(sons, root, age, rates[l], sites, rng, q)
            keep = list(range(ntips))
            if l > 0 and drop:
                gone = set(rng.choice(ntips, drop, replace=False))
                keep = [i for i in keep if i not in gone]
            f.write("%d %d\n" % (len(keep), sites))
            for i in keep:
                f.write("%s  %s\n" % (names[i], "".join(STATES[s] for s in seqs[i])))
            f.write("\n")
    with open(os.path.join(folder, "loci.trees"), "w") as f:
        f.write("%d 1\n%s\n" % (ntips, tree))
    with open(os.path.join(folder, "loci.ctl"), "w") as f:
        f.write("seqfile = loci.phy\ntreefile = loci.trees\noutfile = out.txt\nnoisy = 0\n"
                "ndata = %d\nclock = %d\nmodel = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 1\n"
                "alpha = 0\ngetSE = 1\ncleandata = 0\n" % (nloci, clock))
    # The true ages of the interior nodes in the program's numbering (tips
    # first, interior nodes in the order of their opening parentheses).
    return {"ages": [age[v] for v in order], "calibrated": [v in cal for v in order],
            "rates": rates}


def run(tavorn, folder):
    # The peak memory of tavorn itself, by GNU time (a child forked from
    # this process would count the pages of the interpreter too).
    gnutime = os.path.exists("/usr/bin/time")
    cmd = (["/usr/bin/time", "-f", "%M", "-o", "mem.txt"] if gnutime else []) + [tavorn, "loci.ctl"]
    t0 = time.time()
    p = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=dict(os.environ, TAVORN_SEED="1"))
    wall = time.time() - t0
    if p.returncode != 0:
        raise SystemExit("tavorn failed in %s" % folder)
    if not gnutime:
        return wall, float("nan")
    return wall, float(open(os.path.join(folder, "mem.txt")).read().split()[-1]) / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["time", "coverage"])
    ap.add_argument("tavorn")
    ap.add_argument("dir")
    ap.add_argument("--loci", type=int)
    ap.add_argument("--tips", type=int)
    ap.add_argument("--sites", type=int)
    ap.add_argument("--reps", type=int, default=20)
    ap.add_argument("--drop", type=int, default=2)
    ap.add_argument("--json")
    ap.add_argument("--sim", choices=["own", "bppseqgen"], default="bppseqgen",
                    help="simulator of the coverage loci (the timings use our own)")
    a = ap.parse_args()
    tavorn = os.path.abspath(a.tavorn)
    if a.mode == "time":
        res = {}
        for clock in (5, 6):
            folder = os.path.join(a.dir, "ml_clock%d" % clock)
            make_data(folder, 7, a.loci or 10, a.tips or 20, a.sites or 1000, a.drop, clock)
            wall, mb = run(tavorn, folder)
            res["clock%d" % clock] = {"seconds": wall, "peak_MB": mb, "loci": a.loci or 10,
                                      "species": a.tips or 20, "sites": a.sites or 1000}
            print("clock %d: %d loci x %d species x %d sites: %.2f s, peak %.1f MB"
                  % (clock, a.loci or 10, a.tips or 20, a.sites or 1000, wall, mb))
        if a.json:
            json.dump(res, open(a.json, "w"), indent=1)
        return
    hit1 = hit2 = n = 0
    for rep in range(a.reps):
        folder = os.path.join(a.dir, "cov%d" % rep)
        truth = make_data(folder, 100 + rep, a.loci or 4, a.tips or 8, a.sites or 600, a.drop, 5,
                          a.sim)
        run(tavorn, folder)
        out = open(os.path.join(folder, "out.txt")).read()
        est = re.findall(r"Node +\d+ \(Kernnode +\d+\) Time +([0-9.]+)(?: \+- ([0-9.]+))?", out)
        for (e, se), t, c in zip(est, truth["ages"], truth["calibrated"]):
            if c or not se:
                continue
            d = abs(float(e) - t)
            n += 1
            hit1 += d <= float(se)
            hit2 += d <= 2 * float(se)
    print("coverage over %d ages in %d replicates: %.1f%% within 1 SE, %.1f%% within 2 SE"
          % (n, a.reps, 100.0 * hit1 / n, 100.0 * hit2 / n))


if __name__ == "__main__":
    main()
