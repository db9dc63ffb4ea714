#!/usr/bin/python3
"""Reference values of the tree comparison tests, written apart from the
program: best tree, sitewise SEs, one-sided KH normal test (SciPy), RELL
proportions, the expected likelihood weights (ELW) and the SH test on centred
replicates, with the program's
generator (w = 69069 w + 1 mod 2^32, u = w / 2^32, seeded with w = 127773 seed)
so that the draws are the program's draws.

usage: rell_reference.py file.lnf seed genePatt
genePatt: pattern boundaries of the genes, e.g. 0,3,6 for two genes of three
patterns. Prints the table and the rst1 line as the program writes them."""
import math
import sys
from scipy.stats import norm

path, seed, gp = sys.argv[1], int(sys.argv[2]), [int(x) for x in sys.argv[3].split(',')]
words = open(path).read().split('\n')
ntree0, ls, npatt = map(int, words[0].split())
fpatt, lnf, t = [0.0] * npatt, [], -1
for line in words[1:]:
    f = line.split()
    if len(f) == 1:
        lnf.append([0.0] * npatt)
        t += 1
    elif len(f) >= 3:
        h = int(f[0]) - 1
        fpatt[h] = float(f[1])
        lnf[t][h] = float(f[2])
ntree = len(lnf)
nr = 10000 if ls < 100000 else 500

lnL = [sum(fpatt[h] * lnf[t][h] for h in range(npatt)) for t in range(ntree)]
b = 0
for t in range(1, ntree):
    if lnL[t] > lnL[b]:
        b = t
SE = [0.0] * ntree
for t in range(ntree):
    if t != b:
        m = (lnL[t] - lnL[b]) / ls
        SE[t] = math.sqrt(sum(fpatt[h] * (lnf[t][h] - lnf[b][h] - m) ** 2 for h in range(npatt)))

w = (seed * 127773) % 2**32
def uniform():
    global w
    w = (69069 * w + 1) % 2**32
    return w / 4294967296.0

sites = []   # per gene: the pattern of every site
for g in range(len(gp) - 1):
    sites.append([h for h in range(gp[g], gp[g + 1]) for _ in range(int(fpatt[h]))])
pRELL = [0.0] * ntree
lnLb = [[0.0] * nr for _ in range(ntree)]
for r in range(nr):
    counts = [0] * npatt
    for s in sites:
        for _ in range(len(s)):
            counts[s[int(uniform() * len(s))]] += 1
    for t in range(ntree):
        v = 0.0
        for h in range(npatt):
            if counts[h]:
                v += counts[h] * lnf[t][h]
        lnLb[t][r] = v
    best, v = [0], lnLb[0][r]
    for t in range(1, ntree):
        if abs(lnLb[t][r] - v) < 1e-5:
            best.append(t)
        elif lnLb[t][r] > v:
            best, v = [t], lnLb[t][r]
    for t in best:
        pRELL[t] += 1 / (len(best) * nr)

# expected likelihood weights: each tree's likelihood share, averaged over
# the replicates (before they are centred)
ELW = [0.0] * ntree
for r in range(nr):
    m = max(lnLb[t][r] for t in range(ntree))
    e = [math.exp(lnLb[t][r] - m) for t in range(ntree)]
    for t in range(ntree):
        ELW[t] += e[t] / sum(e) / nr

for t in range(ntree):
    mean = sum(lnLb[t]) / nr
    lnLb[t] = [x - mean for x in lnLb[t]]
maxb = [max(lnLb[t][r] for t in range(ntree)) for r in range(nr)]
pSH = [0.0] * ntree
for t in range(ntree):
    for r in range(nr):  # adding 1/nr per replicate, as the program does
        if maxb[r] - lnLb[t][r] > lnL[b] - lnL[t]:
            pSH[t] += 1 / nr

out = '\n%6s %12s %9s %9s%8s%10s%9s\n\n' % ('tree', 'li', 'Dli', ' +- SE', 'pKH', 'pSH', 'pRELL')
for t in range(ntree):
    kh = sh = -1
    if t != b and abs(SE[t]) >= 1e-6:
        kh, sh = 1 - norm.cdf((lnL[b] - lnL[t]) / SE[t]), pSH[t]
    out += '%6d%c%12.3f %9.3f %9.3f%8.3f%10.3f%9.3f\n' % (t + 1, '*' if t == b else ' ', lnL[t], lnL[t] - lnL[b], SE[t], kh, sh, pRELL[t])
    out = out[:-1] + ' ELW %.3f\n' % ELW[t]
print(out)
print('rst1: "' + '%3d %12.6f' % (b + 1, lnL[b]) + ''.join(' %5.3f' % p for p in pRELL) + '"')
print('unrounded: lnL', lnL, 'SE', SE, 'pSH', pSH, 'pRELL', pRELL, 'ELW', ELW)
