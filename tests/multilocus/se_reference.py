#!/usr/bin/python3
"""Independent standard errors of a multi-locus dating run.

Usage: se_reference.py RUNDIR SEQFILE OUTFILE

Reads the estimates of OUTFILE (ages, rates of the loci or their rate groups,
kappas, base frequencies; see iqtree_loci.py) and computes the summed lnL of
the loci under HKY85 by Felsenstein's pruning in NumPy, each gene-tree branch
= its rate x the time span between the master nodes of its ends. The matrix of
second derivatives of -lnL by central differences (step 1e-4 x (|p| + 1))
over the parameters that have a printed SE (an age marked "*", on a bound,
keeps its place between its father and its lower limit; those marked "**" stay
fixed) is inverted; prints "lnL <value>" and per parameter
"se <position> <printed> <ours>".
"""
import os
import re
import sys

import dendropy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iqtree_loci import parse_groups, read_loci  # noqa: E402

CODE = {"T": 0, "C": 1, "A": 2, "G": 3, "U": 0}


def hky(kappa, pi):
    q = np.tile(pi, (4, 1)).astype(float)
    for i, j in ((0, 1), (1, 0), (2, 3), (3, 2)):
        q[i, j] *= kappa
    np.fill_diagonal(q, 0)
    np.fill_diagonal(q, -q.sum(1))
    q /= -(pi * np.diag(q)).sum()
    s = np.sqrt(pi)
    w, v = np.linalg.eigh(s[:, None] * q / s[None, :])
    return w, v / s[:, None], (v * s[:, None]).T


def parse(outfile):
    text = open(outfile).read()
    viewer = text.split("Tree with node ages for TreeView")[1].strip().split("\n")[0]
    head = re.search(r"lnL\(ntime: *(\d+) +np: *(\d+)\): *(\S+)\n.*\n(.*)\nSEs for parameters:\n(.*)\n",
                     text)
    ntime, np_, lnl = int(head.group(1)), int(head.group(2)), float(head.group(3))
    x = [float(v) for v in head.group(4).split()]
    se = head.group(5).split()
    assert len(x) == np_ and len(se) == np_
    freqs = [np.array(list(map(float, l.split()[0:4]))) for l in re.findall(r"\nAverage +(.*)", text)]
    nrates = [len(re.findall(r"\d\.\d+", re.sub(r"\+- *[0-9.]+", "", l)))
              for l in re.findall(r"Gene +\d+: (.*)", text.split("Substititon rates for genes")[1])]
    times = re.findall(r"Node +(\d+) \(Kernnode +\d+\) Time +([0-9.]+)(.*)", text)
    return viewer, ntime, x, se, lnl, freqs, nrates, times, parse_groups(text)


def main():
    rundir, seqfile, outfile = sys.argv[1:4]
    loci = read_loci(os.path.join(rundir, seqfile))
    viewer, ntime, x0, se, lnl, freqs, nrates, times, groups = parse(os.path.join(rundir, outfile))
    t = dendropy.Tree.get(data=viewer, schema="newick", preserve_underscores=True, rooting="force-rooted")
    internals = list(t.preorder_internal_node_iter())
    ns = len(t.leaf_nodes())
    for i, n in enumerate(internals):
        n.index = i
    # Ages: calibrated nodes fixed, the others in x by increasing node number.
    t.calc_node_ages(is_force_max_age=True)
    fixed = {int(k) - ns - 1: float(a) for k, a, rest in times if "+-" not in rest and "*" not in rest}
    agenodes = [int(k) - ns - 1 for k, a, rest in times if int(k) - ns - 1 not in fixed]
    assert len(agenodes) == ntime
    ncal = {}

    def minage(n):
        if n.is_leaf():
            return 0.0
        if n.index in fixed:
            return fixed[n.index]
        return max(minage(c) for c in n.child_node_iter())

    lo = {n.index: max(minage(c) for c in n.child_node_iter()) for n in internals}
    clades = [(frozenset(l.taxon.label for l in n.leaf_iter()), n.index) for n in internals]
    data = []
    for k, seqs in enumerate(loci):
        names = [nm for nm, _ in seqs]
        cols = {}
        for site in zip(*[s for _, s in seqs]):
            cols[site] = cols.get(site, 0) + 1
        pats = list(cols)
        tips = {}
        for i, nm in enumerate(names):
            m = np.zeros((len(pats), 4))
            for p, site in enumerate(pats):
                c = site[i].upper()
                if c in CODE:
                    m[p, CODE[c]] = 1
                else:
                    m[p, :] = 1
            tips[nm] = m
        data.append((tips, np.array([cols[p] for p in pats], float)))

    def master_of(tipset):
        return min((c for c in clades if tipset <= c[0]), key=lambda c: len(c[0]))[1]

    # Gene trees as nested [name, group, sons], the master node of each.
    genetrees = []
    for k, seqs in enumerate(loci):
        names = {nm for nm, _ in seqs}
        if groups:
            g = groups[k]
        else:
            def build(n):
                kids = [build(c) for c in n.child_node_iter()]
                kids = [c for c in kids if c is not None]
                if n.is_leaf():
                    return [n.taxon.label, 0, []] if n.taxon.label in names else None
                if not kids:
                    return None
                return kids[0] if len(kids) == 1 else [None, 0, kids]
            g = build(t.seed_node)

        def tipset(n):
            return frozenset([n[0]]) if n[0] else frozenset().union(*[tipset(s) for s in n[2]])

        def mark(n):
            n.append(None if n[0] else master_of(tipset(n)))
            for s in n[2]:
                mark(s)
        mark(g)
        genetrees.append(g)

    nrate = sum(nrates)
    ratepos = np.cumsum([0] + nrates)

    def ages_of(p):
        age = dict(fixed)
        for j, i in enumerate(agenodes):
            age[i] = p[j]
        # "*": the age stays in its place between its lower limit and father.
        for n in internals:
            i = n.index
            if i in tied:
                f = n.parent_node.index
                age[i] = lo[i] + tied[i] * (age[f] - lo[i])
        return age

    def neglnl(p):
        age = ages_of(p)
        total = 0.0
        for k, g in enumerate(genetrees):
            tips, w = data[k]
            rates = p[ntime + ratepos[k]: ntime + ratepos[k + 1]]
            kappa = p[ntime + nrate + k]
            ev, u, v = hky(kappa, freqs[k][[0, 1, 2, 3]])

            def cond(n, fage):
                if n[0]:
                    c, a = tips[n[0]], 0.0
                else:
                    a = age[n[3]]
                    c = np.ones((len(w), 4))
                    for s in n[2]:
                        c = c * cond(s, a)
                if fage is None:
                    return c
                b = rates[n[1]] * (fage - a)
                P = (u * np.exp(ev * b)) @ v
                return c @ P.T
            root = cond(g, None)
            total += -(w * np.log(root @ freqs[k])).sum()
        return total

    x = np.array(x0)
    tied = {}
    # An age marked "*" lies on its father's: tie it as it was printed.
    for j, i in enumerate(agenodes):
        if se[j] == "*":
            n = internals[i]
            f = n.parent_node.index
            fa = fixed.get(f, x[agenodes.index(f)] if f in agenodes else None)
            tied[i] = (x[j] - lo[i]) / (fa - lo[i]) if fa > lo[i] else 0.0
    free = [j for j in range(len(x)) if se[j] not in ("*", "**")]
    print("lnL %.6f" % -neglnl(x))
    h = [1e-4 * (abs(x[j]) + 1) for j in free]
    n = len(free)
    H = np.zeros((n, n))
    f0 = neglnl(x)
    for a in range(n):
        for b in range(a, n):
            def f(da, db):
                y = x.copy()
                y[free[a]] += da * h[a]
                y[free[b]] += db * h[b]
                return neglnl(y)
            if a == b:
                H[a, a] = (f(1, 0) + f(-1, 0) - 2 * f0) / h[a] ** 2
            else:
                H[a, b] = H[b, a] = (f(1, 1) + f(-1, -1) - f(1, -1) - f(-1, 1)) / (4 * h[a] * h[b])
    V = np.linalg.inv(H)
    for a, j in enumerate(free):
        print("se %d %s %.6g" % (j, se[j], np.sqrt(V[a, a]) if V[a, a] > 0 else float("nan")))


if __name__ == "__main__":
    main()
