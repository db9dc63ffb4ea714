#!/usr/bin/python3
"""Fits of large trees, as whole processes, beside IQ-TREE 2 and PhyML in the
same run, one program after the other on each data set and model:

  fits     fixed topology, HKY85+G4 and REV+G4, tavorn method 1, 0 and 3,
           IQ-TREE 2 (-te tree -nt 1) and PhyML (-o lr), base frequencies
           fixed to the observed ones in all three, on 123 x 1606 (alpha 0.2,
           many short branches), 200 x 5000 and 1000 x 5000, and on
           3000 x 100 and 3000 x 1000 method 1 and IQ-TREE 2 alone; every program starts
           from the tree's branch lengths, and method 1 once more from the
           default start (fix_blength = 0, TAVORN_SEED=1: above 200 branches
           the changes of a parsimony reconstruction);
  threads  methods 1 and 0 (HKY85+G4) with 1, 2, 4, 8, 12 ... threads up to
           the cores of the machine (TAVORN_THREADS) on 123 x 1606,
           200 x 50,000 and 1000 x 5000, beside IQ-TREE 2 -nt at the same
           counts (on a machine of 2 cores or fewer the curve is skipped);
  memory   peak resident size (/usr/bin/time -f %M) of method 1 and method 0,
           with and without standard errors, on 3000 and 6000 tips x 100
           sites (HKY85, no gamma), and of both methods without standard
           errors on 1000 and 3000 tips x 1000 sites (HKY85+G4), beside
           IQ-TREE 2.

Every run has a time limit (LIMIT seconds, default 300; the memory runs of
method 1 at most 180 s, of method 0 60 s): a run that reaches it is stopped
and shown as "> limit"; its peak resident size still counts (method 0 makes
its stores before its first step; method 1 those of the standard errors
after its fit, within the 180 s on these sizes).

    /usr/bin/python3 bench/large.py TAVORN DATA_DIR OUT.json [LIMIT] [PARTS]

PARTS: a comma-separated choice of fits, threads, memory (default all).
BENCH_LARGE_REPS (default 1): runs of each fit, the median time reported.
"""
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fits  # noqa: E402  (the control file and the set-up of a run folder)

REPS = int(os.environ.get("BENCH_LARGE_REPS", "1"))
MODELS = fits.MODELS
FIT_SETS = [("sim 123x1606 (alpha 0.2)", "big123"), ("sim 200x5000", "big200"), ("sim 1000x5000", "big1000"),
            ("sim 3000x100", "big3000"), ("sim 3000x1000", "big3000x1000")]
# Data sets of the fits where only method 1 (from both starts) and IQ-TREE 2
# run: method 0 and PhyML take far beyond the limit there.
START_ONLY = {"big3000", "big3000x1000"}
THREAD_SETS = [("sim 123x1606 (alpha 0.2)", "big123"), ("sim 200x50,000", "big200x50k"),
               ("sim 1000x5000", "big1000")]
MEMORY_SETS = [("sim 3000x100", "big3000"), ("sim 6000x100", "big6000")]
# Memory of the fits with gamma at 1000 sites: method 0's matrix of np x np
# beside the conditional vectors.
MEMORY_GAMMA_SETS = [("sim 1000x1000", "big1000x1000"), ("sim 3000x1000", "big3000x1000")]
# PhyML's wrapper would start one MPI process per core: one thread, as the others.
ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", PHYMLCPUS="1")


def timed(cmd, cwd, limit, env=None):
    """Wall time, peak resident bytes, output and whether the run ended by
    itself with status 0; None for the time when the limit stopped it."""
    # timeout stops the run with TERM (KILL 10 s later), so that it waits for
    # it and the peak of the run reaches /usr/bin/time.
    full = ["/usr/bin/time", "-f", "@@rss %M", "timeout", "-k", "10", str(limit)] + cmd
    t = time.perf_counter()
    p = subprocess.run(full, cwd=cwd, env=env or ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    dt = time.perf_counter() - t
    m = re.findall(r"@@rss (\d+)", p.stdout)
    rss = int(m[-1]) * 1024 if m else None
    stopped = p.returncode in (124, 137) or "Command terminated by signal" in p.stdout
    return (None if stopped else dt), rss, p.stdout, (p.returncode == 0 and not stopped)


def observed_freqs(aln):
    """Base frequencies T C A G of the alignment (all sites)."""
    counts = {c: 0 for c in "TCAG"}
    with open(aln) as f:
        f.readline()
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                for c in "TCAG":
                    counts[c] += parts[1].upper().count(c)
    n = sum(counts.values())
    return [counts[c] / n for c in "TCAG"]


def write_ctl(tmp, model, method, alpha=0.5, getse=0, fixb=1):
    # Branch lengths start from the tree's (fixb 1), as IQ-TREE 2 and PhyML
    # start, or from random lengths (fixb 0, the default of a control file).
    text = fits.CTL.format(model=model, method=method, fixk=0, fixa=0 if alpha else 1, fixb=fixb)
    text = text.replace("noisy = 3", "noisy = 0").replace("alpha = 0.5", "alpha = %g" % alpha)
    text = text.replace("getSE = 0", "getSE = %d" % getse)
    with open(os.path.join(tmp, "a.ctl"), "w") as f:
        f.write(text)


def tavorn_lnl(tmp):
    path = os.path.join(tmp, "results.txt")
    if not os.path.exists(path):
        return None
    m = re.findall(r"lnL\(ntime:.*?\):\s*(-?[0-9.]+)", open(path).read())
    return float(m[-1]) if m else None


def tavorn_run(exe, tmp, model, method, limit, threads=None, fixb=1):
    write_ctl(tmp, model, method, fixb=fixb)
    env = dict(ENV, TAVORN_SEED="1")  # random draws repeat
    if threads:
        env["TAVORN_THREADS"] = str(threads)
    dt, rss, out, ok = timed([exe, "a.ctl"], tmp, limit, env)
    if dt is None:
        return {"time": None, "lnL": None, "limit": True, "rss": rss}
    if not ok:
        return None
    text = open(os.path.join(tmp, "results.txt")).read()
    # The results file without its times: equal for every thread count.
    digest = hashlib.sha1(re.sub(r"[0-9]+:[0-9][0-9](:[0-9][0-9])?", "T", text).encode()).hexdigest()
    return {"time": dt, "lnL": tavorn_lnl(tmp), "limit": False, "rss": rss, "digest": digest,
            "converged": "check convergence" not in text and "convergence?" not in out}


def freq_arg(freqs):
    t, c, a, g = freqs
    return ",".join("%.8f" % v for v in (a, c, g, t))


def iqtree_run(tmp, name, freqs, limit, nt=1, gamma=True):
    model = "%s+F{%s}%s" % (name, freq_arg(freqs), "+G4" if gamma else "")
    cmd = ["iqtree2", "-s", "aln.phy", "-te", "tree.nwk", "-m", model, "-nt", str(nt), "-pre", "iq", "-redo",
           "-quiet", "-seed", "1"]
    dt, rss, out, ok = timed(cmd, tmp, limit)
    if dt is None:
        return {"time": None, "lnL": None, "limit": True, "rss": rss}
    if not ok:
        return None
    m = re.search(r"Log-likelihood of the tree:\s+(-?[0-9.]+)", open(os.path.join(tmp, "iq.iqtree")).read())
    return {"time": dt, "lnL": float(m.group(1)) if m else None, "limit": False, "rss": rss}


def phyml_run(tmp, name, freqs, limit):
    cmd = ["phyml", "-i", "aln.phy", "-u", "tree.nwk", "-m", name, "-f", freq_arg(freqs), "-c", "4", "-a", "e",
           "-o", "lr", "-b", "0", "--quiet"]
    if name == "HKY85":
        cmd += ["-t", "e"]
    dt, rss, out, ok = timed(cmd, tmp, limit)
    if dt is None:
        return {"time": None, "lnL": None, "limit": True}
    if not ok:
        return None
    stats = os.path.join(tmp, "aln.phy_phyml_stats.txt")
    m = re.search(r"Log-likelihood:\s+(-?[0-9.]+)", open(stats).read()) if os.path.exists(stats) else None
    return {"time": dt, "lnL": float(m.group(1)) if m else None, "limit": False}


def median_of(runs):
    """The median time of repeated runs (a limit in any of them counts)."""
    runs = [r for r in runs if r]
    if not runs:
        return None
    if any(r["limit"] for r in runs):
        return next(r for r in runs if r["limit"])
    out = dict(runs[-1])
    out["time"] = statistics.median(r["time"] for r in runs)
    return out


def present(data, sets):
    """The data sets of the list that were simulated: name, alignment, tree
    and observed base frequencies."""
    for dname, base in sets:
        aln, nwk = os.path.join(data, base + ".phy"), os.path.join(data, base + ".nwk")
        if os.path.exists(aln) and os.path.exists(nwk):
            yield dname, aln, nwk, observed_freqs(aln)


def fit_rows(exe, data, limit):
    rows = []
    have_iq, have_phyml = shutil.which("iqtree2"), shutil.which("phyml")
    for dname, aln, nwk, freqs in present(data, FIT_SETS):
        only = os.path.basename(aln)[:-4] in START_ONLY
        for mname, (code, iqname, phyname) in MODELS.items():
            if only and mname != "HKY85+G4":
                continue
            got = {"tavorn method 1": [], "IQ-TREE 2": [], "PhyML": [], "tavorn method 0": [],
                   "tavorn method 1, default start": [], "tavorn method 3": []}
            if not have_iq:
                del got["IQ-TREE 2"]
            if not have_phyml or only:
                del got["PhyML"]
            if only:
                del got["tavorn method 0"]
                del got["tavorn method 3"]
            with tempfile.TemporaryDirectory() as tmp:
                fits.prepare(tmp, aln, nwk)
                for _ in range(REPS):  # the programs in turns
                    got["tavorn method 1"].append(tavorn_run(exe, tmp, code, 1, limit))
                    if have_iq:
                        got["IQ-TREE 2"].append(iqtree_run(tmp, iqname, freqs, limit))
                    if "PhyML" in got:
                        got["PhyML"].append(phyml_run(tmp, phyname, freqs, limit))
                    if "tavorn method 0" in got:
                        got["tavorn method 0"].append(tavorn_run(exe, tmp, code, 0, limit))
                    if "tavorn method 3" in got:
                        got["tavorn method 3"].append(tavorn_run(exe, tmp, code, 3, limit))
                    got["tavorn method 1, default start"].append(tavorn_run(exe, tmp, code, 1, limit, fixb=0))
            for prog, runs in got.items():
                rows.append({"data": dname, "model": mname, "program": prog, "result": median_of(runs)})
            print("large fits: %s %s done" % (dname, mname), file=sys.stderr)
    return rows


def threads_supported(exe):
    p = subprocess.run([exe, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return "--threads" in p.stdout


def thread_counts(ncpu):
    """1, 2, 4, 8 and then steps of 4 up to the cores, the cores last."""
    counts = [n for n in (1, 2, 4) if n < ncpu] + list(range(8, ncpu, 4))
    return counts + [ncpu]


def thread_rows(exe, data, limit):
    ncpu = os.cpu_count() or 1
    if ncpu <= 2:
        # Two cores say nothing about how the threads scale.
        return [{"data": dname, "counts": [], "capped": True, "skipped": ncpu, "tavorn": None, "iqtree": None}
                for dname, _, _, _ in present(data, THREAD_SETS)]
    counts = thread_counts(ncpu)
    supported = threads_supported(exe)
    rows = []
    for dname, aln, nwk, freqs in present(data, THREAD_SETS):
        row = {"data": dname, "counts": counts, "capped": ncpu < 8, "tavorn": None, "tavorn0": None,
               "iqtree": None}
        with tempfile.TemporaryDirectory() as tmp:
            fits.prepare(tmp, aln, nwk)
            have_iq = shutil.which("iqtree2")
            if supported:
                row["tavorn"], row["tavorn0"] = {}, {}
            if have_iq:
                row["iqtree"] = {}
            # The programs in turns at each count, so that a change of the
            # machine's load falls on all of them alike.
            for n in counts:
                if supported:
                    row["tavorn"][str(n)] = tavorn_run(exe, tmp, 4, 1, limit, threads=n)
                if have_iq:
                    row["iqtree"][str(n)] = iqtree_run(tmp, "HKY", freqs, limit, nt=n)
                if supported:
                    row["tavorn0"][str(n)] = tavorn_run(exe, tmp, 4, 0, limit, threads=n)
        rows.append(row)
        print("thread rows: %s done" % dname, file=sys.stderr)
    return rows


def memory_rows(exe, data, limit):
    # Method 0 makes its stores before its first step: a minute shows its
    # peak; method 1 makes those of the standard errors after its fit.
    limits = {1: min(limit, 180), 0: min(limit, 60)}
    rows = []
    for dname, aln, nwk, freqs in present(data, MEMORY_SETS):
        with tempfile.TemporaryDirectory() as tmp:
            fits.prepare(tmp, aln, nwk)
            for method in (1, 0):
                for getse in (0, 1):
                    write_ctl(tmp, 4, method, alpha=0, getse=getse)
                    dt, rss, out, ok = timed([exe, "a.ctl"], tmp, limits[method])
                    rows.append({"data": dname, "program": "tavorn method %d%s" % (method, ", getSE = 1" * getse),
                                 "rss": rss if (ok or dt is None) else None, "time": dt, "limit": limits[method]})
            if shutil.which("iqtree2"):
                r = iqtree_run(tmp, "HKY", freqs, limit, gamma=False)
                rows.append({"data": dname, "program": "IQ-TREE 2", "rss": r and r["rss"], "time": r and r["time"],
                             "limit": limit})
        print("memory rows: %s done" % dname, file=sys.stderr)
    for dname, aln, nwk, freqs in present(data, MEMORY_GAMMA_SETS):
        with tempfile.TemporaryDirectory() as tmp:
            fits.prepare(tmp, aln, nwk)
            for method in (1, 0):
                r = tavorn_run(exe, tmp, 4, method, limit)
                rows.append({"data": dname + " +G4", "program": "tavorn method %d" % method,
                             "rss": r and r.get("rss"), "time": r and r["time"], "limit": limit})
            if shutil.which("iqtree2"):
                r = iqtree_run(tmp, "HKY", freqs, limit)
                rows.append({"data": dname + " +G4", "program": "IQ-TREE 2", "rss": r and r["rss"],
                             "time": r and r["time"], "limit": limit})
        print("memory rows: %s done" % dname, file=sys.stderr)
    return rows


def main():
    exe, data, out = sys.argv[1:4]
    limit = int(sys.argv[4]) if len(sys.argv) > 4 else 300
    parts = sys.argv[5].split(",") if len(sys.argv) > 5 else ["fits", "threads", "memory"]
    t0 = time.perf_counter()
    res = {"limit": limit, "nproc": os.cpu_count(), "reps": REPS}
    # Written after each part, so that a stopped run keeps what it measured.
    for name, rows in (("fits", fit_rows), ("threads", thread_rows), ("memory", memory_rows)):
        if name in parts:
            res[name] = rows(exe, data, limit)
            res["seconds"] = time.perf_counter() - t0
            json.dump(res, open(out, "w"), indent=1)


if __name__ == "__main__":
    main()
