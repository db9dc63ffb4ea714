#!/usr/bin/python3
"""Turns per-site log-likelihoods of IQ-TREE 2 (-wsl, .sitelh) into a
site-likelihood file of this program: one gene, patterns numbered by first
occurrence of their column, values of the first site of each pattern.

usage: sitelh_to_lnf.py aln.phy aln.sitelh > out.lnf
aln.phy: "ns ls" then one "name sequence" line per sequence."""
import math
import sys

rows = open(sys.argv[1]).read().split('\n')
ns, ls = map(int, rows[0].split())
seqs = [r.split()[1] for r in rows[1:1 + ns]]
assert all(len(s) == ls for s in seqs)

lines = open(sys.argv[2]).read().split('\n')
ntree, ls2 = map(int, lines[0].split())
assert ls2 == ls
site_lnl = [list(map(float, l.split()[1:])) for l in lines[1:1 + ntree]]

index, first, fpatt, chars = {}, [], [], []
for h in range(ls):
    col = ''.join(s[h] for s in seqs)
    if col not in index:
        index[col] = len(first)
        first.append(h)
        fpatt.append(0)
        chars.append(col)
    p = index[col]
    fpatt[p] += 1
    for t in range(ntree):  # a pattern's sites have one value
        assert abs(site_lnl[t][h] - site_lnl[t][first[p]]) < 1e-9

out = ['%6d %6d %6d\n' % (ntree, ls, len(first))]
for t in range(ntree):
    out.append('\n\n%2d\n' % (t + 1))
    for p, h in enumerate(first):
        l = site_lnl[t][h]
        out.append('\n%6d %6.0f %16.10f %16.12f %12.4f  %s' % (p + 1, fpatt[p], l, math.exp(l), ls * math.exp(l), chars[p]))
out.append('\n')
sys.stdout.write(''.join(out))
