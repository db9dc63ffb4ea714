#!/usr/bin/python3
"""Independent check of a multi-locus dating run with IQ-TREE 2.

Usage: iqtree_loci.py RUNDIR SEQFILE OUTFILE MODEL [gradient]

Under clock 6 (the output has rate groups) each branch of a gene tree takes
the rate of its group, read from the last group-labelled gene tree of the
locus ('#g' labels; no label: group 0).

Reads from OUTFILE (the main output of a clock 5 run in RUNDIR): the dated
master tree for the viewer (branch lengths = time spans x 100), the rate,
kappa and base frequencies of every locus. For each locus of SEQFILE the
master tree is pruned to the locus's species, every branch is multiplied by
the locus's rate, and IQ-TREE 2 evaluates the lnL with these fixed lengths:
  iqtree2 -s locus.phy -te tree.nwk -m 'HKY{kappa}+F{piT,piC,piA,piG}' -blfix -nt 1 -redo \
      -keep-ident -blmin 1e-10 -wsl   (identical sequences and lengths near 0 kept as they are)
(with '+G4{alpha}' when the output lists an alpha per locus)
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


def parse_groups(text):
    """Per locus the gene tree with group labels, as nested lists
    [name or None, group, sons]."""
    trees = []
    for block in text.split("Collapsing rates into groups")[1:]:
        line = [l for l in block.split("\n") if l.startswith("(")][0]
        pos = [0]

        def node():
            sons, name = [], None
            while line[pos[0]] == " ":
                pos[0] += 1
            if line[pos[0]] == "(":
                pos[0] += 1
                while True:
                    sons.append(node())
                    while line[pos[0]] == " ":
                        pos[0] += 1
                    c = line[pos[0]]
                    pos[0] += 1
                    if c == ")":
                        break
            else:
                m = re.match(r"[^(),;' ]+", line[pos[0]:])
                name = m.group(0)
                pos[0] += len(name)
            g = 0
            m = re.match(r"'#(\d+)'", line[pos[0]:])
            if m:
                g = int(m.group(1))
                pos[0] += len(m.group(0))
            return [name, g, sons]
        trees.append(node())
    return trees


def parse_output(outfile):
    text = open(outfile).read()
    viewer = text.split("Tree with node ages for TreeView")[1].strip().split("\n")[0]
    rates = []
    for line in re.findall(r"Gene +\d+: (.*)", text.split("Substititon rates for genes")[1]):
        rates.append([float(v) for v in re.sub(r"\+- *-?[0-9.]+|\*+", "", line).split()])
    kappas = []
    m = re.search(r"kappa for genes\n(.*)\n", text)
    if m:
        kappas = [float(v) for v in re.findall(r"([0-9.]+) \+-", m.group(1))] or [
            float(v) for v in m.group(1).split()]
    freqs = [list(map(float, l.split()[0:4])) for l in re.findall(r"\nAverage +(.*)", text)]
    m = re.search(r"alpha for genes\n(.*)\n", text)
    alphas = [float(v) for v in re.findall(r"([0-9.]+) \+-", m.group(1))] if m else []
    return viewer, rates, kappas, freqs, parse_groups(text), alphas


def locus_lnl(rundir, k, seqs, tree, kappa, pi, alpha=None):
    base = os.path.join(rundir, "iq_locus%d" % k)
    with open(base + ".phy", "w") as f:
        f.write("%d %d\n" % (len(seqs), len(seqs[0][1])))
        for name, s in seqs:
            f.write("%s  %s\n" % (name, s))
    with open(base + ".nwk", "w") as f:
        f.write(tree + "\n")
    T, C, A, G = pi
    model = "HKY{%.10g}+F{%.10g,%.10g,%.10g,%.10g}" % (kappa, A, C, G, T)
    if alpha is not None:
        model += "+G4{%.10g}" % alpha
    subprocess.run(["iqtree2", "-s", base + ".phy", "-te", base + ".nwk", "-m", model, "-blfix",
                    "-nt", "1", "-blmin", "1e-10", "-keep-ident", "-redo", "-wsl", "-quiet", "-pre", base], check=True,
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


def grouped_gene_tree(viewer, gtree, rates):
    """Newick of a gene tree with group labels: each branch = its group's
    rate x the time span between the master nodes of its ends."""
    t = dendropy.Tree.get(data=viewer, schema="newick", preserve_underscores=True,
                          rooting="force-rooted")
    t.calc_node_ages(is_force_max_age=True)
    clades = [({l.taxon.label for l in n.leaf_iter()}, n.age / 100) for n in t.preorder_node_iter()]

    def age(tips):
        return min((c for c in clades if tips <= c[0]), key=lambda c: len(c[0]))[1]

    def tips(n):
        return {n[0]} if n[0] else set().union(*[tips(s) for s in n[2]])

    def write(n, fage):
        a = age(tips(n))
        body = n[0] if n[0] else "(" + ",".join(write(s, a) for s in n[2]) + ")"
        return body if fage is None else "%s:%.10g" % (body, rates[n[1]] * (fage - a))
    return write(gtree, None) + ";"


def total(rundir, loci, viewer, rates, kappas, freqs, groups, alphas, perturb=None):
    s = 0.0
    for k, seqs in enumerate(loci):
        names = [n for n, _ in seqs]
        if groups:
            tree = grouped_gene_tree(viewer, groups[k], rates[k])
        else:
            tree = gene_tree(viewer, names, rates[k][0], perturb)
        s += locus_lnl(rundir, k, seqs, tree, kappas[k], freqs[k], alphas[k] if alphas else None)
    return s


def main():
    rundir, seqfile, outfile = sys.argv[1:4]
    loci = read_loci(os.path.join(rundir, seqfile))
    viewer, rates, kappas, freqs, groups, alphas = parse_output(os.path.join(rundir, outfile))
    print("sum %.6f" % total(rundir, loci, viewer, rates, kappas, freqs, groups, alphas))
    if len(sys.argv) > 5 and sys.argv[5] == "gradient" and not groups:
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
            fp = total(rundir, loci, viewer, rates, kappas, freqs, groups, alphas, (idx, h))
            fm = total(rundir, loci, viewer, rates, kappas, freqs, groups, alphas, (idx, -h))
            print("grad %d %.6f %.6g %.6g" % (idx, age, h, (fp - fm) / (2 * h)))


if __name__ == "__main__":
    main()
