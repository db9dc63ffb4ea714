#!/usr/bin/python3
"""A random unrooted tree whose branches are of length 0 with probability
PZERO (else exponential of mean MEAN): groups of identical sequences and
zero-length interior branches between them, for simulators such as Bio++
bppseqgen. Tips are t1 .. tN; the tree goes to standard output.

    /usr/bin/python3 bench/zerotree.py N SEED MEAN PZERO > tree.nwk
"""
import random
import sys


def main():
    n, seed, mean, pzero = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    random.seed(seed)
    sons = {n: [0, 1, 2]}
    father = {0: n, 1: n, 2: n}
    nxt = n + 1
    for tip in range(3, n):
        child = random.choice(list(father.keys()))
        f = father[child]
        mid = nxt
        nxt += 1
        sons[f][sons[f].index(child)] = mid
        sons[mid] = [child, tip]
        father[mid] = f
        father[child] = mid
        father[tip] = mid
    length = {v: (0.0 if random.random() < pzero else random.expovariate(1 / mean)) for v in father}

    def newick(v):
        s = ("(" + ",".join(newick(c) for c in sons[v]) + ")") if v in sons else "t%d" % (v + 1)
        return s + (":%.6f" % length[v] if v in length else "")

    print(newick(n) + ";")


if __name__ == "__main__":
    main()
