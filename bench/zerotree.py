#!/usr/bin/python3
"""A random unrooted tree whose branches are of length 0 with probability
PZERO (else exponential of mean MEAN): groups of identical sequences and
zero-length interior branches between them, for simulators such as Bio++
bppseqgen. Tips are t1 .. tN; the tree goes to standard output.

    /usr/bin/python3 bench/zerotree.py N SEED MEAN PZERO > tree.nwk
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulate import random_topology  # noqa: E402


def main():
    n, seed, mean, pzero = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    random.seed(seed)
    sons, father = random_topology(n, random.choice)
    length = {v: (0.0 if random.random() < pzero else random.expovariate(1 / mean)) for v in father}

    def newick(v):
        s = ("(" + ",".join(newick(c) for c in sons[v]) + ")") if v in sons else "t%d" % (v + 1)
        return s + (":%.6f" % length[v] if v in length else "")

    print(newick(n) + ";")


if __name__ == "__main__":
    main()
