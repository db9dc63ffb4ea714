#!/usr/bin/python3
"""Independent check of a multi-locus dating run with IQ-TREE 2.

Usage: iqtree_loci.py RUNDIR SEQFILE OUTFILE MODEL [gradient]

Reads from OUTFILE (the main output of a clock 5 run in RUNDIR): the dated
master tree for the viewer (branch lengths = time spans x 100), the rate,
kappa and base frequencies of every locus. For each locus of SEQFILE the
master tree is pruned to the locus's species, every branch is multiplied by
the locus's rate, and IQ-TREE 2 evaluates the lnL with these fixed lengths:
  iqtree2 -s locus.phy -te tree.nwk -m 'HKY{kappa}+F{piT,piC,piA,piG}' -blfix -nt 1 -redo
(IQ-TREE orders frequencies A C G T.) Prints "sum <lnL>", the sum over loci.

With "gradient", also prints for every uncalibrated interior node the central
finite-difference derivative of the summed lnL in the node's age (step h),
evaluated by IQ-TREE on perturbed dated trees: "grad <node> <age> <h> <g>".
"""
import os
import re
import subprocess
import sys

import dendropy


def read_loci(seqfile):
    loci = []
    with open(seqfile) as f:
        tokens = f.read().split("\n")
    i = 0
    while i < len(tokens):
        line = tokens[i].strip()
        i += 1
        if not line:
            continue
        ns, ls = map(int, line.split())
        seqs = []
        while len(seqs) < ns:
            t = tokens[i].split()
            i += 1
            if t:
                seqs.append((t[0], "".join(t[1:])))
        loci.append(seqs)
    return loci


def parse_output(outfile):
    text = open(outfile).read()
    viewer = text.split("Tree with node ages for TreeView")[1].strip().split("\n")[0]
    rates = [float(m) for m in re.findall(r"Gene +\d+: +([0-9.]+)", text)]
    kappas = []
    m = re.search(r"kappa for genes\n(.*)\n", text)
    if m:
        kappas = [float(v) for v in re.findall(r"([0-9.]+) \+-", m.group(1))] or [
            float(v) for v in m.group(1).split()]
    freqs = [list(map(float, l.split()[0:4])) for l in re.findall(r"\nAverage +(.*)", text)]
    return viewer, rates, kappas, freqs


def locus_lnl(rundir, k, seqs, tree, kappa, pi):
    base = os.path.join(rundir, "iq_locus%d" % k)
    with open(base + ".phy", "w") as f:
        f.write("%d %d\n" % (len(seqs), len(seqs[0][1])))
        for name, s in seqs:
            f.write("%s  %s\n" % (name, s))
    with open(base + ".nwk", "w") as f:
        f.write(tree + "\n")
    T, C, A, G = pi
    model = "HKY{%.10g}+F{%.10g,%.10g,%.10g,%.10g}" % (kappa, A, C, G, T)
    subprocess.run(["iqtree2", "-s", base + ".phy", "-te", base + ".nwk", "-m", model, "-blfix",
                    "-nt", "1", "-redo", "-wsl", "-quiet", "-pre", base], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The site log-likelihoods carry more digits than the summary.
    vals = open(base + ".sitelh").read().split("\n")[1].split()[1:]
    return sum(float(v) for v in vals)


def gene_tree(viewer, names, rate, perturb=None):
    t = dendropy.Tree.get(data=viewer, schema="newick", preserve_underscores=True,
                          rooting="force-rooted")
    if perturb is not None:
        idx, d = perturb
        node = list(t.preorder_internal_node_iter())[idx]
        node.edge.length -= d * 100
        for c in node.child_node_iter():
            c.edge.length += d * 100
    t.retain_taxa_with_labels(names)
    t.suppress_unifurcations()
    for e in t.postorder_edge_iter():
        if e.length is not None:
            e.length *= rate / 100.0
    t.seed_node.edge.length = None
    return t.as_string(schema="newick", suppress_rooting=True, unquoted_underscores=True).strip()


def total(rundir, loci, viewer, rates, kappas, freqs, perturb=None):
    s = 0.0
    for k, seqs in enumerate(loci):
        names = [n for n, _ in seqs]
        s += locus_lnl(rundir, k, seqs, gene_tree(viewer, names, rates[k], perturb),
                       kappas[k], freqs[k])
    return s


def main():
    rundir, seqfile, outfile = sys.argv[1:4]
    loci = read_loci(os.path.join(rundir, seqfile))
    viewer, rates, kappas, freqs = parse_output(os.path.join(rundir, outfile))
    print("sum %.6f" % total(rundir, loci, viewer, rates, kappas, freqs))
    if len(sys.argv) > 5 and sys.argv[5] == "gradient":
        t = dendropy.Tree.get(data=viewer, schema="newick", preserve_underscores=True,
                              rooting="force-rooted")
        t.calc_node_ages(is_force_max_age=True)
        internals = list(t.preorder_internal_node_iter())
        for idx, node in enumerate(internals):
            if node.parent_node is None:
                continue
            age = node.age / 100
            room = min([node.parent_node.age / 100 - age] + [age - c.age / 100 for c in node.child_node_iter()])
            h = min(1e-3, room / 4)
            if h < 1e-5:
                continue
            fp = total(rundir, loci, viewer, rates, kappas, freqs, (idx, h))
            fm = total(rundir, loci, viewer, rates, kappas, freqs, (idx, -h))
            print("grad %d %.6f %.6g %.6g" % (idx, age, h, (fp - fm) / (2 * h)))


if __name__ == "__main__":
    main()
