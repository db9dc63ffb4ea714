#!/usr/bin/python3
"""End-to-end fits on a fixed topology, side by side: tavorn (method 0 and
1), IQ-TREE 2 (-te, -nt 1) and PhyML (-o lr), HKY85+G4 and REV+G4, base
frequencies fixed to tavorn's. Also the peak resident size of tavorn for one
evaluation of a large data set against the conditional-vector storage it
prints, and of method 1 fits of 1500 and 3000 tips (100 sites).

    /usr/bin/python3 bench/fits.py TAVORN DATA_DIR OUT.json

Each fit runs REPS times; the wall time reported is the median. Writes a
JSON list of rows for bench/report.py.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPS = 5
MODELS = {"HKY85+G4": (4, "HKY", "HKY85"), "REV+G4": (7, "GTR", "GTR")}

CTL = """      seqfile = aln.phy
     treefile = tree.trees
      outfile = results.txt
        noisy = 3
      verbose = 0
      runmode = 0
        model = {model}
    fix_kappa = {fixk}
        kappa = 2
    fix_alpha = {fixa}
        alpha = 0.5
        ncatG = 4
        clock = 0
        getSE = 0
 RateAncestor = 0
    cleandata = 0
       method = {method}
  fix_blength = {fixb}
"""


def run(cmd, cwd, env=None):
    t = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return time.perf_counter() - t, p.stdout, p.returncode


def prepare(tmp, aln, nwk):
    shutil.copy(aln, os.path.join(tmp, "aln.phy"))
    tree = open(nwk).read().strip()
    ns = open(aln).readline().split()[0]
    with open(os.path.join(tmp, "tree.nwk"), "w") as f:
        f.write(tree + "\n")
    with open(os.path.join(tmp, "tree.trees"), "w") as f:
        f.write("%s 1\n\n%s\n" % (ns, tree))


def tavorn_fit(exe, tmp, model, method):
    with open(os.path.join(tmp, "a.ctl"), "w") as f:
        f.write(CTL.format(model=model, method=method, fixk=0, fixa=0, fixb=1))
    times, out = [], ""
    for _ in range(REPS):
        dt, out, rc = run([exe, "a.ctl"], tmp)
        if rc != 0:
            return None
        times.append(dt)
    res = open(os.path.join(tmp, "results.txt")).read()
    m = re.findall(r"lnL\(ntime:.*?\):\s+(-?[0-9.]+)", res)
    avg = re.search(r"^Average\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)", res, re.M)
    # Iteration lines of the minimiser carry the running count of evaluations
    # after the function value, the flag and the step length.
    ev = re.findall(r"h-m-p .*?\d+\.\d{6}\s+\d+\s+\d+\.\d+\s+(\d+)", out)
    return {
        "time": statistics.median(times),
        "lnL": float(m[-1]) if m else None,
        "evals": max(int(e) for e in ev) if ev and method == 0 else None,
        "freqs": [float(avg.group(i)) for i in range(1, 5)] if avg else None,
    }


def freqs_acgt(f):
    t, c, a, g = f
    return a, c, g, t


def iqtree_fit(tmp, name, freqs):
    fa = ",".join("%.6f" % v for v in freqs_acgt(freqs))
    cmd = ["iqtree2", "-s", "aln.phy", "-te", "tree.nwk", "-m", "%s+F{%s}+G4" % (name, fa), "-nt", "1",
           "-pre", "iq", "-redo", "-quiet", "-seed", "1"]
    times = []
    for _ in range(REPS):
        dt, out, rc = run(cmd, tmp)
        if rc != 0:
            return None
        times.append(dt)
    m = re.search(r"Log-likelihood of the tree:\s+(-?[0-9.]+)", open(os.path.join(tmp, "iq.iqtree")).read())
    return {"time": statistics.median(times), "lnL": float(m.group(1)) if m else None, "evals": None}


def phyml_fit(tmp, name, freqs):
    # One process: the wrapper would otherwise start one MPI process per core.
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", PHYMLCPUS="1")
    fa = ",".join("%.6f" % v for v in freqs_acgt(freqs))
    cmd = ["phyml", "-i", "aln.phy", "-u", "tree.nwk", "-m", name, "-f", fa, "-c", "4", "-a", "e", "-o", "lr",
           "-b", "0", "--quiet"]
    if name == "HKY85":
        cmd += ["-t", "e"]
    times = []
    for _ in range(REPS):
        dt, out, rc = run(cmd, tmp, env)
        if rc != 0:
            return None
        times.append(dt)
    stats = os.path.join(tmp, "aln.phy_phyml_stats.txt")
    m = re.search(r"Log-likelihood:\s+(-?[0-9.]+)", open(stats).read()) if os.path.exists(stats) else None
    return {"time": statistics.median(times), "lnL": float(m.group(1)) if m else None, "evals": None}


def memory(exe, aln, nwk):
    """Peak resident size of one evaluation (everything fixed) and the
    conditional-vector bytes the program prints."""
    with tempfile.TemporaryDirectory() as tmp:
        prepare(tmp, aln, nwk)
        with open(os.path.join(tmp, "a.ctl"), "w") as f:
            f.write(CTL.format(model=4, method=0, fixk=1, fixa=1, fixb=2).replace("noisy = 3", "noisy = 1"))
        dt, out, rc = run(["/usr/bin/time", "-v", exe, "a.ctl"], tmp)
        rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", out)
        c0 = re.search(r"(\d+) bytes for conP0", out)
        c1 = re.findall(r"(\d+) bytes for conP1", out)
        if rc != 0 or not rss or not c1:
            return None
        conp = (int(c0.group(1)) if c0 else 0) + int(c1[-1])
        return {"rss": int(rss.group(1)) * 1024, "conp": conp, "time": dt}


def fit_memory(exe, aln, nwk):
    """Peak resident size of a whole method 1 fit (HKY85, no gamma, branch
    lengths and kappa estimated): the memory of a fit of a big tree should
    grow with the number of tips, not with its square."""
    with tempfile.TemporaryDirectory() as tmp:
        prepare(tmp, aln, nwk)
        with open(os.path.join(tmp, "a.ctl"), "w") as f:
            f.write(CTL.format(model=4, method=1, fixk=0, fixa=1, fixb=0).replace("noisy = 3", "noisy = 0")
                    .replace("alpha = 0.5", "alpha = 0"))
        dt, out, rc = run(["/usr/bin/time", "-v", exe, "a.ctl"], tmp)
        rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", out)
        if rc != 0 or not rss:
            return None
        return {"tips": int(open(aln).readline().split()[0]), "rss": int(rss.group(1)) * 1024, "time": dt}


def main():
    exe, data, out = sys.argv[1:4]
    src = os.path.dirname(os.path.abspath(__file__))
    sets = [("primates 12x898", os.path.join(src, "../tests/data/lik_primates.phy"),
             os.path.join(src, "../tests/data/lik_primates.tre")),
            ("sim 20x2000", os.path.join(data, "fit20.phy"), os.path.join(data, "fit20.nwk"))]
    rows = []
    for dname, aln, nwk in sets:
        if not (os.path.exists(aln) and os.path.exists(nwk)):
            continue
        for mname, (code, iqname, phyname) in MODELS.items():
            with tempfile.TemporaryDirectory() as tmp:
                prepare(tmp, aln, nwk)
                r0 = tavorn_fit(exe, tmp, code, 0)
                r1 = tavorn_fit(exe, tmp, code, 1)
                freqs = (r0 or r1 or {}).get("freqs")
                iq = iqtree_fit(tmp, iqname, freqs) if freqs and shutil.which("iqtree2") else None
                ph = phyml_fit(tmp, phyname, freqs) if freqs and shutil.which("phyml") else None
            for prog, r in (("tavorn method 0", r0), ("tavorn method 1", r1), ("IQ-TREE 2", iq), ("PhyML", ph)):
                rows.append({"data": dname, "model": mname, "program": prog, "result": r})
    mem = None
    big = (os.path.join(data, "sim1000.phy"), os.path.join(data, "sim1000.nwk"))
    if all(os.path.exists(p) for p in big):
        mem = memory(exe, *big)
    fitmem = []
    for name in ("big1500", "big3000"):
        big = (os.path.join(data, name + ".phy"), os.path.join(data, name + ".nwk"))
        if all(os.path.exists(p) for p in big):
            fitmem.append(fit_memory(exe, *big))
    json.dump({"fits": rows, "memory": mem, "fitmemory": [m for m in fitmem if m]}, open(out, "w"), indent=1)


if __name__ == "__main__":
    main()
