#!/usr/bin/python3
"""Bootstrap supports of tavorn (-b N) beside IQ-TREE 2's (-b N) on one alignment.

  bench/support.py ALIGNMENT N [THREADS] [MODEL]

Runs, in a temporary folder,
  tavorn  -s ALIGNMENT -m HKY+G4 -b N --seed 1 -T THREADS
  iqtree2 -s ALIGNMENT.fa -m HKY+F+G4 -b N -nt THREADS -seed 1
(the alignment handed to IQ-TREE as FASTA), times both, and prints for every
split of IQ-TREE's tree the percentage of each program's replicate trees that
hold it, the binomial bound 3 sqrt(p(1-p)(2/N)) with p the mean of the two,
and whether the two agree within it; then tavorn's own labels where its tree
holds the split. Exit status 1 when a split is outside its bound.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TAVORN = os.environ.get("TAVORN", os.path.join(HERE, "..", "build", "release", "tavorn"))


def parse_newick(text):
    """The splits of a Newick tree: {frozenset of tips below an interior node: label}, and the tips."""
    i, n = 0, len(text)
    stack, splits, tips = [], {}, set()

    def token():
        nonlocal i
        if i < n and text[i] == "'":
            j = text.index("'", i + 1)
            s = text[i + 1:j]
            i = j + 1
            return s
        j = i
        while j < n and text[j] not in ",():;[":
            j += 1
        s = text[i:j].strip()
        i = j
        return s

    def skip_length():
        nonlocal i
        if i < n and text[i] == "[":
            i = text.index("]", i) + 1
        if i < n and text[i] == ":":
            i += 1
            token()

    current = []
    while i < n:
        c = text[i]
        if c == "(":
            stack.append(current)
            current = []
            i += 1
        elif c == ")":
            i += 1
            label = token()
            below = frozenset().union(*current)
            splits[below] = label
            current = stack.pop()
            current.append(below)
            skip_length()
        elif c in ", \n\t":
            i += 1
        elif c == ";":
            break
        else:
            name = token()
            tips.add(name)
            current.append(frozenset([name]))
            skip_length()
    return splits, tips


def normalised(split, tips):
    first = min(tips)
    return frozenset(tips - split) if first in split else split


def tree_splits(text):
    splits, tips = parse_newick(text)
    out = {}
    for s, label in splits.items():
        if 2 <= len(s) <= len(tips) - 2:
            out[normalised(s, tips)] = label
    return out, tips


def support_from(trees, split):
    held = sum(1 for t in trees if split in t)
    return 100.0 * held / len(trees)


def write_fasta(alignment, fasta):
    """A sequential PHYLIP alignment (names first on their lines) as FASTA, for IQ-TREE."""
    lines = open(alignment).read().split("\n")
    ns, ls = map(int, lines[0].split()[:2])
    names, seqs = [], []
    k = 1
    # Sequential PHYLIP: a name (first word), then sequence up to ls characters.
    while len(names) < ns:
        while not lines[k].strip():
            k += 1
        parts = lines[k].split(None, 1)
        names.append(parts[0])
        s = parts[1].replace(" ", "") if len(parts) > 1 else ""
        k += 1
        while len(s) < ls:
            s += lines[k].replace(" ", "").strip()
            k += 1
        seqs.append(s)
    with open(fasta, "w") as f:
        for a, s in zip(names, seqs):
            f.write(">%s\n%s\n" % (a, s))


def main():
    alignment, nrep = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    threads = sys.argv[3] if len(sys.argv) > 3 else "1"
    work = tempfile.mkdtemp(prefix="support-bench-")
    fasta = os.path.join(work, "aln.fa")
    write_fasta(alignment, fasta)
    t0 = time.time()
    subprocess.run([TAVORN, "-s", alignment, "-m", "HKY+G4", "-b", str(nrep), "--seed", "1", "-T", threads,
                    "--prefix", os.path.join(work, "tv")], cwd=work, check=True, stdout=subprocess.DEVNULL)
    t_tv = time.time() - t0
    t0 = time.time()
    subprocess.run(["iqtree2", "-s", fasta, "-m", "HKY+F+G4", "-b", str(nrep), "-nt", threads, "-seed", "1",
                    "-pre", os.path.join(work, "iq")], cwd=work, check=True, stdout=subprocess.DEVNULL)
    t_iq = time.time() - t0
    iq_best, tips = tree_splits(open(os.path.join(work, "iq.treefile")).read())
    tv_best, _ = tree_splits(open(os.path.join(work, "tv.support.tree")).read())
    iq_trees = [tree_splits(l)[0] for l in open(os.path.join(work, "iq.boottrees")) if l.strip()]
    tv_trees = [tree_splits(l)[0] for l in open(os.path.join(work, "tv.boottrees")) if l.strip()]
    print("%s: %d taxa, %d replicates, %s thread(s); tavorn %.1f s, IQ-TREE %.1f s (ratio %.2f)"
          % (os.path.basename(alignment), len(tips), nrep, threads, t_tv, t_iq, t_tv / t_iq))
    print("%-40s %7s %7s %7s %7s %s" % ("split of IQ-TREE's tree (smaller side)", "IQ-TREE", "tavorn", "|a-b|", "bound",
                                        "tavorn's label"))
    bad = 0
    for split in sorted(iq_best, key=lambda s: (len(s), sorted(s))):
        a = float(iq_best[split])
        b = support_from(tv_trees, split)
        p = (a + b) / 200.0
        bound = 300.0 * math.sqrt(p * (1 - p) * 2.0 / nrep)
        ok = abs(a - b) <= bound + 1e-9
        bad += not ok
        side = split if len(split) <= len(tips) / 2 else frozenset(tips - split)
        name = ",".join(sorted(side))
        print("%-40s %7.0f %7.1f %7.1f %7.1f %s%s" % (name[:40], a, b, abs(a - b), bound,
                                                    tv_best.get(split, "(not in tavorn's tree)"),
                                                    "" if ok else "  OUTSIDE"))
    # Each program's own labels against its own replicates: the counting itself.
    for split, label in tv_best.items():
        if abs(float(label) - support_from(tv_trees, split)) > 0.5:
            print("tavorn's label %s differs from its replicates' %.1f" % (label, support_from(tv_trees, split)))
            bad += 1
    for split, label in iq_best.items():
        if abs(float(label) - support_from(iq_trees, split)) > 0.5:
            print("note: IQ-TREE's label %s, its replicates %.1f" % (label, support_from(iq_trees, split)))
    print("folder:", work)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
