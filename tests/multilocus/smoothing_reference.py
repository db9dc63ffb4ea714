#!/usr/bin/python3
"""Independent evaluation and minimisation of the rate-smoothing objective.

Usage:
  smoothing_reference.py prepare RUNDIR TREEFILE SEQFILE   writes in.ClockStep1 and in.ClockStep2
  smoothing_reference.py eval    RUNDIR TREEFILE SEQFILE   prints "f <value>" at in.ClockStep2
  smoothing_reference.py min     RUNDIR TREEFILE SEQFILE   prints "fmin <value>" (SciPy L-BFGS-B)

The step-1 lengths are those of in.ClockStep1 (given); their variances are
inputs too: the squares of the standard deviations that the run which read
that file wrote to in.BV (from the curvature of the likelihood in each length
at the values read), and the gene-tree numbering comes from the branch lists
of in.BV. The objective, for every locus with
rates r (the root's from its sons' by their time spans) and nu:
  sum over nodes k (root: the two root branches together) of (h - g)^2 / (2 v)
  + sum over nodes k but the root of z^2 / (2 nu t) - ln r - ln(2 pi nu t) / 2,
    z = ln(r / rA) + nu t / 2
  + ln nu + nu / 0.001.
"""
import math
import os
import re
import sys

import numpy as np
from scipy.optimize import minimize


def parse_master(path):
    """Master tree: per node (index as the reader numbers them: tips in order
    of appearance, interior nodes in order of their opening parenthesis)
    father, sons, name, calibrated age or None."""
    text = open(path).read()
    text = text[text.index("("):]
    tips, interior = [], []
    nodes = {}
    stack = []
    i = 0
    order = []  # ("i", k) or ("t", k) in the order of creation

    def new(kind):
        key = (kind, len(tips) if kind == "t" else len(interior))
        (tips if kind == "t" else interior).append(key)
        nodes[key] = {"sons": [], "father": None, "name": None, "cal": None}
        return key

    last = None
    while i < len(text):
        c = text[i]
        if c == "(":
            k = new("i")
            if stack:
                nodes[k]["father"] = stack[-1]
                nodes[stack[-1]]["sons"].append(k)
            stack.append(k)
            i += 1
        elif c == ")":
            last = stack.pop()
            i += 1
        elif c == ",":
            i += 1
        elif c in "@=":
            m = re.match(r"[0-9.eE+-]+", text[i + 1:])
            nodes[last]["cal"] = float(m.group(0))
            i += 1 + len(m.group(0))
        elif c == ";":
            break
        elif c.isspace():
            i += 1
        else:
            m = re.match(r"[^(),:;@=\s]+", text[i:])
            k = new("t")
            nodes[k]["name"] = m.group(0)
            nodes[k]["father"] = stack[-1]
            nodes[stack[-1]]["sons"].append(k)
            last = k
            i += len(m.group(0))
    ns = len(tips)
    index = {k: j for j, k in enumerate(tips)}
    index.update({k: ns + j for j, k in enumerate(interior)})
    out = [None] * (2 * ns - 1)
    for k, v in nodes.items():
        out[index[k]] = {"sons": [index[s] for s in v["sons"]],
                         "father": index[v["father"]] if v["father"] is not None else -1,
                         "name": v["name"], "cal": v["cal"]}
    return out, ns


def read_loci(path):
    lines = open(path).read().split("\n")
    loci, i = [], 0
    while i < len(lines):
        t = lines[i].split()
        i += 1
        if not t:
            continue
        ns, ls = int(t[0]), int(t[1])
        names = []
        while len(names) < ns:
            t = lines[i].split()
            i += 1
            if t:
                names.append(t[0])
        loci.append((names, ls))
    return loci


def read_bv(path):
    """Per locus the branch list (0-based father, son) and the standard
    deviations of the lengths (the row after the lengths), in branch order."""
    text = open(path).read()
    out, sds = [], []
    for block in text.split("\n\nLocus ")[1:]:
        lines = block.split("\n")
        at = [i for i, ln in enumerate(lines) if ".." in ln][0]
        pairs = [tuple(int(v) - 1 for v in p.split("..")) for p in lines[at].split()]
        out.append(pairs)
        sds.append([float(v) for v in lines[at + 2].split()])
    return out, sds


class Problem:
    def __init__(self, rundir, treefile, seqfile):
        self.master, self.ns = parse_master(os.path.join(rundir, treefile))
        self.loci = read_loci(os.path.join(rundir, seqfile))
        self.branches, self.sds = read_bv(os.path.join(rundir, "in.BV"))
        self.root = [i for i, n in enumerate(self.master) if n["father"] == -1][0]
        m = self.master
        self.minage = [0.0] * len(m)

        def setmin(a):
            mx = 0.0
            for s in m[a]["sons"]:
                if m[s]["sons"]:
                    setmin(s)
                mx = max(mx, self.minage[s])
            self.minage[a] = m[a]["cal"] if m[a]["cal"] is not None else mx
        setmin(self.root)
        self.tipsets = [None] * len(m)

        def tipset(a):
            if not m[a]["sons"]:
                self.tipsets[a] = {m[a]["name"]}
            else:
                self.tipsets[a] = set().union(*[tipset(s) for s in m[a]["sons"]])
            return self.tipsets[a]
        tipset(self.root)
        self.nt = sum(1 for i in range(self.ns, len(m)) if m[i]["cal"] is None)
        self.genes = [self.gene(l) for l in range(len(self.loci))]
        self.np = self.nt + sum(len(g["father"]) - 1 for g in self.genes) + len(self.loci)

    def gene(self, l):
        names, ls = self.loci[l]
        pairs = self.branches[l]
        nn = 2 * len(names) - 1
        father = [-1] * nn
        sons = [[] for _ in range(nn)]
        for f, s in pairs:
            father[s] = f
            sons[f].append(s)
        root = [k for k in range(nn) if father[k] == -1][0]
        tips = [None] * nn

        def ts(k):
            tips[k] = {names[k]} if k < len(names) else set().union(*[ts(s) for s in sons[k]])
            return tips[k]
        ts(root)
        # The master node of each gene node: the smallest master clade holding its tips.
        ipop = []
        for k in range(nn):
            best = None
            for i, t in enumerate(self.tipsets):
                if tips[k] <= t and (best is None or len(t) < len(self.tipsets[best])):
                    best = i
            ipop.append(best)
        return {"father": father, "sons": sons, "root": root, "ipop": ipop, "pairs": pairs,
                "ls": ls}

    def ages(self, x):
        m = self.master
        age = [0.0] * len(m)
        for i, n in enumerate(m):
            if n["cal"] is not None:
                age[i] = n["cal"]
        k = 0
        if m[self.root]["cal"] is None:
            age[self.root] = x[0]
            k = 1

        def place(a, k):
            for s in m[a]["sons"]:
                if not m[s]["sons"]:
                    continue
                if m[s]["cal"] is None:
                    lo = self.minage[s]
                    age[s] = lo + x[k] * (age[a] - lo)
                    k += 1
                k = place(s, k)
            return k
        place(self.root, k)
        return age

    def set_lengths(self, step1):
        """step1: per locus the lengths in branch order (as in in.ClockStep1)."""
        for g, b, sd in zip(self.genes, step1, self.sds):
            nn = len(g["father"])
            length = [0.0] * nn
            var = [0.0] * nn
            for (f, s), t, d in zip(g["pairs"], b, sd):
                length[s] = t
                var[s] = d * d
            r = g["root"]
            s0, s1 = g["sons"][r]
            var[r] = var[s1] if length[s1] > length[s0] else var[s0]
            length[s0] = length[s1] = (length[s0] + length[s1]) / 2
            g["length"], g["var"] = length, var

    def f(self, x):
        age = self.ages(x)
        tmin = 1e-20 * self.minage[self.root]
        total = 0.0
        base = self.nt
        nl = len(self.genes)
        for l, g in enumerate(self.genes):
            nn = len(g["father"])
            root = g["root"]
            a = [age[g["ipop"][k]] for k in range(nn)]
            r = [0.0] * nn
            j = base
            for k in range(nn):
                if k != root:
                    r[k] = x[j]
                    j += 1
            base = j
            nu = x[len(x) - nl + l]
            s0, s1 = g["sons"][root]
            t0, t1 = a[root] - a[s0], a[root] - a[s1]
            r[root] = (r[s1] * t0 + r[s0] * t1) / (t0 + t1)
            L, V, F = g["length"], g["var"], g["father"]
            for k in range(nn):
                if k in (s0, s1):
                    continue
                if k == root:
                    h = t1 * (r[s1] + r[root]) / 2 + t0 * (r[s0] + r[root]) / 2
                    gg = L[s0] + L[s1]
                else:
                    h = (r[F[k]] + r[k]) / 2 * (a[F[k]] - a[k])
                    gg = L[k]
                total += (h - gg) ** 2 / (2 * V[k])
            for k in range(nn):
                if k == root:
                    continue
                t = max(a[F[k]] - a[k], tmin)
                z = math.log(r[k] / r[F[k]]) + nu * t / 2
                total += z * z / (2 * nu * t) - math.log(r[k]) - 0.5 * math.log(2 * math.pi * nu * t)
            total += math.log(nu) + nu / 0.001
        return total

    def bounds(self):
        b = [(1e-5, 0.99999)] * self.nt + [(0.001, 99)] * (self.np - self.nt)
        if self.master[self.root]["cal"] is None:
            mn = self.minage[self.root]
            b[0] = (1.0001 * mn, max(10 * mn, 50))
        return b

    def start(self, rate=0.7, nu=0.02):
        x = [0.5] * self.nt + [rate] * (self.np - self.nt - len(self.genes)) + [nu] * len(self.genes)
        if self.master[self.root]["cal"] is None:
            x[0] = 1.3 * self.minage[self.root]
        return np.array(x)


def step1_lengths(rundir, p):
    vals = [float(v) for v in open(os.path.join(rundir, "in.ClockStep1")).read().split()]
    out, k = [], 0
    for g in p.genes:
        n = len(g["pairs"])
        out.append(vals[k:k + n])
        k += n + 1  # the lengths, then kappa
    return out


def main():
    mode, rundir, treefile, seqfile = sys.argv[1:5]
    p = Problem(rundir, treefile, seqfile)
    if mode == "prepare":
        # Lengths for the step-1 file: a clock-like tree (rate 0.7 x time span
        # of the point below) with a spread, then kappa 5 for each locus.
        x = p.start()
        age = p.ages(x)
        vals = []
        for l, g in enumerate(p.genes):
            for i, (f, s) in enumerate(g["pairs"]):
                span = age[g["ipop"][f]] - age[g["ipop"][s]]
                vals.append(max(span * 0.7 * (0.8 + 0.05 * ((3 * i + l) % 9)), 1e-4))
            vals.append(5.0)
        open(os.path.join(rundir, "in.ClockStep1"), "w").write(" ".join("%.9f" % v for v in vals) + "\n")
        x2 = p.start(rate=0.65, nu=0.03)
        x2[p.nt:p.np - len(p.genes)] *= np.array([1 + 0.02 * (i % 5) for i in range(p.np - p.nt - len(p.genes))])
        open(os.path.join(rundir, "in.ClockStep2"), "w").write(" ".join("%.12g" % v for v in x2) + "\n")
        return
    p.set_lengths(step1_lengths(rundir, p))
    if mode == "eval":
        x = [float(v) for v in open(os.path.join(rundir, "in.ClockStep2")).read().split()]
        print("f %.6f" % p.f(x))
    elif mode == "min":
        res = minimize(p.f, p.start(), method="L-BFGS-B", bounds=p.bounds(),
                       options={"ftol": 1e-15, "gtol": 1e-9, "maxiter": 50000, "maxfun": 500000})
        print("fmin %.6f" % res.fun)


if __name__ == "__main__":
    main()
