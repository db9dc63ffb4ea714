#!/usr/bin/python3
"""Brute-force log-likelihood of the hidden Markov model of rates among sites.

Usage:
  hmm_reference.py ALIGNMENT TREE KAPPA RATES TRANS

ALIGNMENT  a PHYLIP file, one sequence a line, no ambiguity characters
TREE       Newick with the sequence names and branch lengths
KAPPA      HKY85 kappa; the base frequencies are the counts of the alignment
RATES      the K category rates, comma separated
TRANS      the K x K matrix T between categories, by rows, comma separated

The model: every site is in one of K rate categories; given the categories,
sites evolve independently on the tree under HKY85 with the branch lengths
times the rate of their category (P(t) = expm(Q t), Q scaled to one
substitution per unit time). The categories form a stationary chain read
from the last site back to the first: the last site's category has
probability 1/K (the stationary distribution of a doubly stochastic T), and
T[r][k] is the probability that the site before a site of category r has
category k. The likelihood sums, over every assignment of categories to the
sites, the chain's probability times the sites' likelihoods; nothing is
shared between the assignments.

Prints "lnL <value>" and "rates <r_1> ... <r_n>", the rate of each site
filtered along the alignment: with f the forward vector of the sites up to
i (normalised), sum_r rate_r f_r / sum_r f_r.
"""
import math
import re
import sys

import numpy as np
from scipy.linalg import expm

STATES = "TCAG"


def read_alignment(path):
    lines = [ln.split() for ln in open(path).read().split("\n") if ln.strip()]
    return {name: seq.upper() for name, seq in lines[1:]}


def parse_newick(text):
    """(children, length, name) nested tuples."""
    tokens = re.findall(r"\(|\)|,|;|:\s*[-0-9.eE+]+|[^(),:;\s]+", text)
    pos = 0

    def node():
        nonlocal pos
        kids, name = [], None
        if tokens[pos] == "(":
            pos += 1
            kids.append(node())
            while tokens[pos] == ",":
                pos += 1
                kids.append(node())
            pos += 1  # ")"
        elif tokens[pos] not in ",);":
            name = tokens[pos]
            pos += 1
        length = 0.0
        if pos < len(tokens) and tokens[pos].startswith(":"):
            length = float(tokens[pos][1:])
            pos += 1
        return (kids, length, name)

    return node()


def hky(kappa, pi):
    q = np.zeros((4, 4))
    for i in range(4):
        for j in range(4):
            if i != j:
                transition = {STATES[i], STATES[j]} in ({"T", "C"}, {"A", "G"})
                q[i, j] = (kappa if transition else 1.0) * pi[j]
        q[i, i] = -q[i].sum()
    return q / -(pi * np.diag(q)).sum()


def site_likelihood(tree, seqs, site, q, pi, rate):
    def partial(n):
        kids, _, name = n
        if not kids:
            v = np.zeros(4)
            v[STATES.index(seqs[name][site])] = 1.0
            return v
        out = np.ones(4)
        for k in kids:
            out *= expm(q * k[1] * rate) @ partial(k)
        return out

    return float(pi @ partial(tree))


def main():
    seqs = read_alignment(sys.argv[1])
    tree = parse_newick(open(sys.argv[2]).read() if sys.argv[2].endswith(".nwk") else sys.argv[2])
    kappa = float(sys.argv[3])
    rates = [float(v) for v in sys.argv[4].split(",")]
    K = len(rates)
    T = np.array([float(v) for v in sys.argv[5].split(",")]).reshape(K, K)
    counts = np.array([sum(s.count(c) for s in seqs.values()) for c in STATES], dtype=float)
    pi = counts / counts.sum()
    q = hky(kappa, pi)
    n = len(next(iter(seqs.values())))
    f = [[site_likelihood(tree, seqs, i, q, pi, r) for r in rates] for i in range(n)]

    # The probability of every path (c_1, ..., c_n) at once: an array with
    # one axis per site, summed only at the end.
    w = np.array(f[0])
    for i in range(1, n):
        # w[..., k] * T[r][k] * f_i(r) for the new last axis r
        w = w[..., np.newaxis] * T.T * np.array(f[i])
    total = w.sum() / K
    print("lnL %.10f" % math.log(total))

    filtered, v = [], None
    for i in range(n):
        v = np.array(f[i]) if v is None else np.array(f[i]) * (T @ v)
        v = v / v.sum()
        filtered.append(float(np.dot(rates, v) / v.sum()))
    print("rates " + " ".join("%.6f" % r for r in filtered))


if __name__ == "__main__":
    main()
