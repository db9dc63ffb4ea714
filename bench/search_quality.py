#!/usr/bin/python3
"""How often each tree search finds the best tree, and how far it ends from
the truth and from IQ-TREE 2 on larger simulated sets.

    /usr/bin/python3 bench/search_quality.py TAVORN WORKDIR [small|large|all]

small: for 5, 6 and 7 sequences (subsets of the primates and wood mouse
alignments, and alignments simulated by Bio++ bppseqgen), every unrooted
tree is fitted with runmode 0 (15, 105, 945 trees) and each search
(runmode 2, 3, 4, and 5 from a random tree) is checked against the best one.
large: 20 and 50 sequences x 1000 sites simulated by bppseqgen under
HKY85+G4 on a random tree; runmodes 3, 4 and 5 (5 from IQ-TREE's BIONJ
tree) with HKY85+G4 and method = 1, against the true tree and the tree of
`iqtree2 -s x -m HKY+G4 -nt 1`: Robinson-Foulds distances, the lnL of each
search minus the lnL of IQ-TREE's tree fitted by tavorn (runmode 0, same
model), and the times. Prints markdown tables.
"""
import os
import random
import re
import subprocess
import sys
import time

import dendropy

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")  # one line per sequence
BPP_MODEL = "HKY85(kappa=4,theta=0.58,theta1=0.5,theta2=0.6)"


def read_phylip(path):
    lines = [l for l in open(path).read().split("\n") if l.strip()]
    ns, ls = map(int, lines[0].split()[:2])
    names, seqs = [], []
    for l in lines[1:]:
        if not l[0].isspace() and len(names) < ns and (not seqs or len(seqs[-1]) >= ls):
            p = l.split(None, 1)
            names.append(p[0])
            seqs.append(p[1].replace(" ", "") if len(p) > 1 else "")
        else:
            seqs[-1] += l.strip().replace(" ", "")
    return names, seqs


def write_phylip(path, names, seqs):
    with open(path, "w") as f:
        f.write("%d %d\n" % (len(names), len(seqs[0])))
        for n, s in zip(names, seqs):
            f.write("%s  %s\n" % (n, s))


def all_trees(n):
    """Every unrooted tree of tips 1..n, as parenthesis notation."""
    def subtrees(t, path=()):
        yield path
        if isinstance(t, list):
            for i, c in enumerate(t):
                yield from subtrees(c, path + (i,))

    def insert(t, path, tip):
        if not path:
            return [t, tip]
        t = list(t)
        t[path[0]] = insert(t[path[0]], path[1:], tip)
        return t

    trees = [[1, 2, 3]]
    for tip in range(4, n + 1):
        nxt = []
        for t in trees:
            for p in subtrees(t):
                if p:
                    nxt.append(insert(t, p, tip))
        trees = nxt

    def text(t):
        return "(" + ",".join(text(c) for c in t) + ")" if isinstance(t, list) else str(t)
    return [text(t) + ";" for t in trees]


def splits(tree_text, n):
    """Non-trivial splits of a tree with tip numbers 1..n (side without tip 1)."""
    out, stack, full = set(), [], (1 << n) - 1
    for tok in re.findall(r"\(|\)|\d+(?:_[^,():;]*)?|:[0-9.eE+-]+", tree_text):
        if tok == "(":
            stack.append(0)
        elif tok == ")":
            c = stack.pop()
            if stack:
                stack[-1] |= c
                if c & 1:
                    c = full & ~c
                if 2 <= bin(c).count("1") <= n - 2:
                    out.add(c)
        elif tok[0].isdigit():
            stack[-1] |= 1 << (int(tok.split("_")[0]) - 1)
    return out


def control(path, seqfile, treefile, outfile, runmode, extra):
    opts = dict(seqfile=seqfile, treefile=treefile, outfile=outfile, noisy=0, verbose=0, runmode=runmode,
                model=4, fix_kappa=0, kappa=2, fix_alpha=1, alpha=0, ncatG=4, clock=0, getSE=0,
                RateAncestor=0, cleandata=1)
    opts.update(extra)
    with open(path, "w") as f:
        for k, v in opts.items():
            f.write("%s = %s\n" % (k, v))


def run(tavorn, wd, seqfile, trees, runmode, extra, tag):
    tf = os.path.join(wd, tag + ".trees")
    if trees is not None:
        with open(tf, "w") as f:
            f.write(trees)
    ctl = os.path.join(wd, tag + ".ctl")
    out = tag + ".out"
    control(ctl, os.path.basename(seqfile), os.path.basename(tf), out, runmode, extra)
    t0 = time.time()
    p = subprocess.run([tavorn, os.path.basename(ctl)], cwd=wd, capture_output=True, text=True,
                       env=dict(os.environ, TAVORN_SEED="7"))
    dt = time.time() - t0
    if p.returncode != 0:
        raise RuntimeError(tag + ": " + p.stdout[-500:])
    run.stdout = p.stdout
    return open(os.path.join(wd, out)).read(), dt


def result(text, runmode):
    if runmode == 2:
        m = re.search(r"best tree: ([^;]*;)   lnL: *(-?[0-9.]+)", text)
        return m.group(1), float(m.group(2))
    if runmode == 3:
        m = re.findall(r"Added sp\. \d+, [^\n]* \[(-?[0-9.]+)\]\n([^\n]*;)", text)[-1]
        return m[1], float(m[0])
    m = re.search(r"Best tree found:\n([^\n]*;)\n[^\n]*\n\nlnL = (-?[0-9.]+)", text)
    return m.group(1), float(m.group(2))


def fitted(text):
    return [float(x) for x in re.findall(r"lnL\(ntime: *\d+  np: *\d+\): *(-?[0-9.]+)", text)]


def small(tavorn, wd):
    rng = random.Random(1)
    sets = []
    for k in (5, 6, 7):
        for src, count in (("lik_primates.phy", 3), ("lik_woodmouse.phy", 2)):
            names, seqs = read_phylip(os.path.join(DATA, src))
            for r in range(count):
                pick = sorted(rng.sample(range(len(names)), k))
                f = os.path.join(wd, "real_%s_%d_%d.phy" % (src[4:8], k, r))
                write_phylip(f, [names[i] for i in pick], [seqs[i] for i in pick])
                sets.append(("real " + src[4:-4], k, f))
        for r in range(3):
            t = dendropy.simulate.treesim.birth_death_tree(birth_rate=1.0, death_rate=0.0, num_extant_tips=k,
                                                          rng=random.Random(100 * k + r))
            for e in t.preorder_edge_iter():
                e.length = rng.expovariate(1 / 0.1) if e.tail_node is not None else None
            t.deroot()
            nwk = os.path.join(wd, "sim_%d_%d.nwk" % (k, r))
            t.write(path=nwk, schema="newick", suppress_rooting=True)
            f = os.path.join(wd, "sim_%d_%d.phy" % (k, r))
            subprocess.run(["bppseqgen", "input.tree.file=" + nwk, "input.tree.format=Newick",
                            "output.sequence.file=" + f + ".raw", "output.sequence.format=Phylip(order=sequential,type=extended)",
                            "alphabet=DNA", "number_of_sites=300", "model=" + BPP_MODEL,
                            "rate_distribution=Gamma(n=4,alpha=0.5)", "seed=%d" % (100 * k + r)],
                           check=True, capture_output=True)
            names, seqs = read_phylip(f + ".raw")
            write_phylip(f, names, seqs)
            sets.append(("simulated", k, f))
    found = {}
    for kind, k, f in sets:
        trees = all_trees(k)
        text, _ = run(tavorn, wd, f, "%d %d\n" % (k, len(trees)) + "\n".join(trees) + "\n", 0, {}, "all")
        lnl = fitted(text)
        best = max(range(len(lnl)), key=lambda i: lnl[i])
        for rm in (2, 3, 4, 5):
            start = "%d 1\n%s\n" % (k, rng.choice(trees))
            text, _ = run(tavorn, wd, f, start, rm, {}, "s%d" % rm)
            tree, l = result(text, rm)
            ok = splits(tree, k) == splits(trees[best], k) or l >= lnl[best] - 1e-3
            key = (kind, k, rm)
            a, b = found.get(key, (0, 0))
            found[key] = (a + ok, b + 1)
    print("| data | ns | trees | runmode 2 | runmode 3 | runmode 4 | runmode 5 |")
    print("|---|---|---|---|---|---|---|")
    for kind in ("real primates", "real woodmouse", "simulated"):
        for k in (5, 6, 7):
            cells = []
            for rm in (2, 3, 4, 5):
                a, b = found.get((kind, k, rm), (0, 0))
                cells.append("%d/%d" % (a, b))
            if found.get((kind, k, 2)):
                print("| %s | %d | %d | %s |" % (kind, k, len(all_trees(k)) if k < 7 else 945, " | ".join(cells)))


def rf(a_path, b_path):
    tns = dendropy.TaxonNamespace()
    a = dendropy.Tree.get(path=a_path, schema="newick", taxon_namespace=tns, preserve_underscores=True)
    b = dendropy.Tree.get(path=b_path, schema="newick", taxon_namespace=tns, preserve_underscores=True)
    a.encode_bipartitions()
    b.encode_bipartitions()
    return dendropy.calculate.treecompare.symmetric_difference(a, b)


def large(tavorn, wd, sizes=(20, 50)):
    sim = os.path.join(HERE, "simulate.py")
    print("| ns | search | time (s) | candidates | candidates/s | lnL reached | lnL - lnL(IQ-TREE tree)"
          " | RF to true | RF to IQ-TREE |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        base = os.path.join(wd, "big%d" % n)
        subprocess.run(["/usr/bin/python3", sim, "--tips", str(n), "--sites", "1000", "--mean", "0.1", "--seed",
                        str(n), "--model", "HKY", "--out", base], check=True, capture_output=True)
        subprocess.run(["bppseqgen", "input.tree.file=" + base + ".nwk", "input.tree.format=Newick",
                        "output.sequence.file=" + base + ".raw", "output.sequence.format=Phylip(order=sequential,type=extended)",
                        "alphabet=DNA", "number_of_sites=1000", "model=" + BPP_MODEL,
                        "rate_distribution=Gamma(n=4,alpha=0.5)", "seed=%d" % n], check=True, capture_output=True)
        names, seqs = read_phylip(base + ".raw")
        f = base + ".phy"
        write_phylip(f, names, seqs)
        t0 = time.time()
        subprocess.run(["iqtree2", "-s", f, "-m", "HKY+G4", "-nt", "1", "-pre", base + "_iq", "-redo", "-quiet",
                        "-seed", "1"], check=True, capture_output=True)
        tiq = time.time() - t0
        iqtree = open(base + "_iq.treefile").read().strip()
        iqlnl = float(re.search(r"Log-likelihood of the tree: (-?[0-9.]+)", open(base + "_iq.iqtree").read()).group(1))
        model = {"fix_alpha": 0, "alpha": 0.5, "method": 1, "noisy": 1}
        text, _ = run(tavorn, wd, f, "%d 1\n%s\n" % (n, iqtree), 0, model, "iqfit")
        liq = fitted(text)[0]
        print("| %d | IQ-TREE 2 | %.1f | | | %.4f (its own); %.4f (tavorn fit) | 0 | %d | 0 |" % (
            n, tiq, iqlnl, liq, rf(base + ".nwk", base + "_iq.treefile")))
        bionj = open(base + "_iq.bionj").read().strip()
        for rm, start in ((3, None), (4, None), (5, bionj)):
            trees = "%d 1\n%s\n" % (n, start) if start else None
            text, dt = run(tavorn, wd, f, trees, rm, model, "big%d_%d" % (n, rm))
            if rm == 3:
                ncand = sum(2 * i - 3 for i in range(3, n))
            else:
                ncand = run.stdout.count("Trying tree #") + 1
            tree, l = result(text, rm)
            # the tree with names follows the tree with numbers
            after = text[text.rfind(tree) + len(tree):].strip().split("\n")[0]
            tp = base + "_rm%d.nwk" % rm
            with open(tp, "w") as fh:
                fh.write(after + "\n")
            name = {3: "runmode 3", 4: "runmode 4 (from MP addition)", 5: "runmode 5 (from BIONJ)"}[rm]
            print("| %d | %s | %.1f | %d | %.1f | %.4f | %+.4f | %d | %d |" % (
                n, name, dt, ncand, ncand / dt, l, l - liq, rf(base + ".nwk", tp), rf(base + "_iq.treefile", tp)))
            sys.stdout.flush()


if __name__ == "__main__":
    tavorn, wd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    what = sys.argv[3] if len(sys.argv) > 3 else "all"
    os.makedirs(wd, exist_ok=True)
    if what in ("small", "all"):
        small(tavorn, wd)
    if what in ("large", "all"):
        large(tavorn, wd)
