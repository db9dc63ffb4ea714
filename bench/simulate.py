#!/usr/bin/python3
"""Simulated alignments for the benchmarks: a random tree (tips added one by
one on random branches, exponential branch lengths) and sequences evolved on
it under HKY85+G4 or REV+G4 (discrete gamma, category drawn per site).

    /usr/bin/python3 bench/simulate.py --tips 100 --sites 10000 --model HKY \
        --seed 1 --out sim100

writes sim100.phy (sequential PHYLIP), sim100.trees (head "ns 1" and the
tree, for tavorn) and sim100.nwk (the tree alone, for IQ-TREE 2 and PhyML).
States in the order T C A G; the tree is unrooted (three sons at the root).
"""
import argparse

import numpy as np
from scipy.linalg import expm
from scipy.special import gammainc
from scipy.stats import gamma

STATES = "TCAG"
PI = np.array([0.22, 0.28, 0.30, 0.20])  # T C A G
KAPPA = 4.0
# REV exchangeabilities T-C, T-A, T-G, C-A, C-G (A-G = 1)
REV = [3.0, 0.6, 0.8, 0.5, 1.2]


def rate_matrix(model):
    s = np.ones((4, 4))
    if model == "HKY":
        s[0, 1] = s[1, 0] = s[2, 3] = s[3, 2] = KAPPA
    else:
        pairs = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3)]
        for (i, j), r in zip(pairs, REV):
            s[i, j] = s[j, i] = r
    q = s * PI[None, :]
    np.fill_diagonal(q, 0)
    np.fill_diagonal(q, -q.sum(1))
    return q / -(PI * np.diag(q)).sum()


def gamma_means(alpha, k):
    """Category means of the discrete gamma (mean 1)."""
    b = gamma.ppf(np.arange(1, k) / k, alpha, scale=1 / alpha)
    c = np.concatenate([[0], gammainc(alpha + 1, alpha * b), [1]])
    return k * np.diff(c)


def random_topology(n, choose):
    """Sons lists and fathers of an unrooted tree of n tips (node 0..n-1
    tips, root n): each tip after the third is put on a branch that
    choose(list of the nodes below a branch) picks."""
    sons = {n: [0, 1, 2]}
    father = {0: n, 1: n, 2: n}
    nxt = n + 1
    for tip in range(3, n):
        child = choose(list(father.keys()))
        f = father[child]
        mid = nxt
        nxt += 1
        sons[f][sons[f].index(child)] = mid
        sons[mid] = [child, tip]
        father[mid] = f
        father[child] = mid
        father[tip] = mid
    return sons, father


def random_tree(n, rng, mean):
    """Sons lists of an unrooted tree of n tips (node 0..n-1 tips, root n)."""
    sons, father = random_topology(n, lambda keys: int(rng.choice(keys)))
    length = {v: rng.exponential(mean) for v in father}
    return sons, length


def newick(v, sons, length, names):
    if v not in sons:
        s = names[v]
    else:
        s = "(" + ",".join(newick(c, sons, length, names) for c in sons[v]) + ")"
    return s + (":%.6f" % length[v] if v in length else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tips", type=int, required=True)
    ap.add_argument("--sites", type=int, required=True)
    ap.add_argument("--model", choices=["HKY", "REV"], default="HKY")
    ap.add_argument("--alpha", type=float, default=0.5)
    ap.add_argument("--mean", type=float, default=0.05, help="mean branch length")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    n, L = a.tips, a.sites
    sons, length = random_tree(n, rng, a.mean)
    q = rate_matrix(a.model)
    rates = gamma_means(a.alpha, 4)
    cat = rng.integers(0, 4, L)
    seq = {n: rng.choice(4, L, p=PI)}
    stack = [n]
    while stack:
        v = stack.pop()
        for c in sons.get(v, []):
            cum = np.cumsum(np.array([expm(q * length[c] * r) for r in rates]), axis=2)
            row = cum[cat, seq[v]]
            seq[c] = (rng.random(L)[:, None] > row[:, :3]).sum(1)
            stack.append(c)
    names = ["t%d" % (i + 1) for i in range(n)]
    letters = np.array(list(STATES))
    with open(a.out + ".phy", "w") as f:
        f.write("%d %d\n" % (n, L))
        for i in range(n):
            f.write("%-12s%s\n" % (names[i], "".join(letters[seq[i]])))
    tree = newick(n, sons, length, names) + ";\n"
    with open(a.out + ".nwk", "w") as f:
        f.write(tree)
    with open(a.out + ".trees", "w") as f:
        f.write("%d 1\n\n%s" % (n, tree))


if __name__ == "__main__":
    main()
