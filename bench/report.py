#!/usr/bin/python3
"""The side-by-side table of `make bench`: reads the benchmark results
(Google Benchmark JSON, medians of repetitions) and the fits (bench/fits.py),
prints the tables, writes them as Markdown and draws the scaling curves.

    /usr/bin/python3 bench/report.py BENCH.json FITS.json OUT_DIR [MULTILOCUS.json] [LARGE.json]

MULTILOCUS.json: the timings of bench/multilocus.py time (clock 5 and 6);
LARGE.json: the fits of large trees, threads and memory of bench/large.py.
"""
import json
import os
import subprocess
import sys

NA = "not available"
SIZES = {512: "L1/L2 (192 KB)", 16384: "L3 (6 MB)", 1000000: "memory (384 MB)"}
DATA = {0: "primates 12x898 (real)", 1: "sim 100 tips x 10,000", 2: "sim 1000 tips x 10,000"}
MODEL = {0: "HKY85+G4", 1: "REV+G4"}


def load_bench(path):
    runs = {}
    for b in json.load(open(path)).get("benchmarks", []):
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        if b.get("error_occurred"):
            runs.setdefault(name, {"error": b.get("error_message", "error")})
        elif b.get("aggregate_name", "median") == "median" and b.get("run_type") != "iteration" or \
                ("aggregate_name" not in b and name not in runs):
            runs[name] = b
    return runs


def get(runs, name, key):
    b = runs.get(name)
    if not b or "error" in b or key not in b:
        return None
    return b[key]


def ms(b):
    """Real time of a run in milliseconds."""
    if not b or "error" in b:
        return None
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def f(v, fmt="%.3g"):
    return NA if v is None else fmt % v


def ratio(a, b, fmt="%.2fx"):
    return NA if a is None or b is None or b == 0 else fmt % (a / b)


def table(title, head, rows, out):
    lines = ["", "### " + title, "", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    out.extend(lines)


def secs(r, limit):
    """A run's wall time, "> limit" when the limit stopped it."""
    if not r:
        return NA
    return "> %d" % limit if r.get("limit") else "%.1f" % r["time"]


def mb(v):
    return NA if v is None else "%.0f" % (v / 1e6)


def large_tables(large, md, targets):
    limit = large.get("limit", 0)
    rows, m1, m0, starts, m3 = [], [], [], [], []
    groups = {}
    for r in large.get("fits", []):
        groups.setdefault((r["data"], r["model"]), {})[r["program"]] = r["result"]
    for (dn, mn), progs in groups.items():
        own, dflt = progs.get("tavorn method 1"), progs.get("tavorn method 1, default start")
        if own and dflt and not own.get("limit") and not dflt.get("limit"):
            starts.append("%s %s %s" % (dn.replace("sim ", ""), mn, ratio(dflt["time"], own["time"])))
        nest = progs.get("tavorn method 3")
        if own and nest and not own.get("limit") and not nest.get("limit"):
            m3.append("%s %s %s" % (dn.replace("sim ", ""), mn, ratio(nest["time"], own["time"])))
        lnls = [r["lnL"] for r in progs.values() if r and r.get("lnL") is not None]
        bestl = max(lnls) if lnls else None
        iq = progs.get("IQ-TREE 2")
        iqt = iq["time"] if iq and not iq.get("limit") else None
        for prog, res in progs.items():
            if not res:
                rows.append([dn, mn, prog, "failed", NA, NA, NA, NA])
                continue
            t = None if res.get("limit") else res["time"]
            if res.get("lnL") is None:
                valid = NA
            else:
                gap = bestl - res["lnL"]
                valid = "valid" if gap <= 0.01 else "invalid (%.4f below the best)" % gap
            note = "" if res.get("converged", True) else ", check convergence"
            rows.append([dn, mn, prog, secs(res, limit), f(res.get("lnL"), "%.4f"),
                         NA if bestl is None or res.get("lnL") is None else "%.4f" % (res["lnL"] - bestl),
                         ("> %.1fx" % (limit / iqt) if res.get("limit") and iqt else ratio(t, iqt)), valid + note])
            if prog.startswith("tavorn"):
                cell = "%s %s %s" % (dn.replace("sim ", ""), mn,
                                     "> %.1fx" % (limit / iqt) if res.get("limit") and iqt else ratio(t, iqt))
                if prog == "tavorn method 1":
                    m1.append(cell)
                elif prog == "tavorn method 0":
                    m0.append(cell)
    if rows:
        table("Fits of large trees on a fixed topology, whole processes, one thread (wall time in s, %s; runs "
              "stopped at %d s; lnL vs best: difference to the best lnL of the row group)" %
              ("median of %d" % large["reps"] if large.get("reps", 1) > 1 else "one run each", limit),
              ["data", "model", "program", "time", "lnL", "lnL vs best", "time vs IQ-TREE 2", "result"], rows, md)
        targets.append(["large trees: method 1 no slower than IQ-TREE 2 -nt 1", ", ".join(m1) or NA])
        targets.append(["large trees: method 0 within 2x of IQ-TREE 2 -nt 1", ", ".join(m0) or NA])
        targets.append(["large trees: method 1 from the default start within 1.2x of its time from the tree's "
                        "lengths", ", ".join(starts) or NA])
        targets.append(["large trees: method 3 within 1.5x of method 1's time", ", ".join(m3) or NA])

    trows, reached = [], []
    for r in large.get("threads", []):
        if r.get("skipped"):
            trows.append([r["data"], "a machine of %d cores: the curve is skipped" % r["skipped"], NA, NA, NA])
            continue
        counts = r["counts"]
        cap = " (capped at %d cores)" % large.get("nproc", 0) if r.get("capped") else ""
        for key, label in (("tavorn", "tavorn method 1"), ("tavorn0", "tavorn method 0")):
            tv = r.get(key)
            if tv is None:
                if key == "tavorn":
                    trows.append([r["data"], label + ", -T " + ", ".join(map(str, counts)) + cap,
                                  NA + " (no --threads in this build)", NA, NA])
                continue
            one = tv.get("1")
            base = one["time"] if one and not one.get("limit") else None
            digests = {v.get("digest") for v in tv.values() if v and not v.get("limit")}
            same = "results files identical" if len(digests) == 1 else "results files differ"
            for n in counts:
                v = tv.get(str(n))
                t = v["time"] if v and not v.get("limit") else None
                trows.append([r["data"], "%s, -T %d%s" % (label, n, cap), secs(v, limit), ratio(base, t),
                              f(v and v.get("lnL"), "%.6f") + ("; " + same if n == counts[-1] else "")])
            for n in [c for c in (4, 8) if c in counts]:
                v = tv.get(str(n))
                t = v["time"] if v and not v.get("limit") else None
                reached.append("%s %s %s at -T %d" % (r["data"].replace("sim ", ""), label.replace("tavorn ", ""),
                                                      ratio(base, t), n))
        iq = r.get("iqtree") or {}
        b = iq.get("1")
        bt = b["time"] if b and not b.get("limit") else None
        for k in sorted(iq, key=int):
            v = iq[k]
            t = v["time"] if v and not v.get("limit") else None
            trows.append([r["data"], "IQ-TREE 2 -nt %s%s" % (k, cap if k != "1" else ""), secs(v, limit),
                          ratio(bt, t), f(v and v.get("lnL"), "%.4f")])
    if trows:
        table("Threads: wall time of a whole fit, HKY85+G4, fixed topology (s; speed-up over one thread)",
              ["data", "program", "time", "speed-up", "lnL"], trows, md)
        targets.append(["8 threads >= 5x one thread (methods 0 and 1) on 1000x5000 and 200x50,000, 4 threads >= 2x "
                        "on 123x1606, and -T 8 no slower than IQ-TREE 2 -nt 8",
                        ", ".join(reached) or "tavorn -T not available"])

    mrows = []
    per = {}
    for r in large.get("memory", []):
        t = "> %d" % r.get("limit", limit) if r["time"] is None else "%.1f" % r["time"]
        mrows.append([r["data"], r["program"], mb(r["rss"]), t])
        per.setdefault((r["program"], "+G4" in r["data"]), []).append(r["rss"])
    if mrows:
        table("Memory: peak resident size of a whole run, HKY85 without gamma at 100 sites, HKY85+G4 at 1000 "
              "(MB; time in s; a run stopped at its limit counts its peak up to then)",
              ["data", "program", "peak MB", "time"], mrows, md)
        grow = ["%s %.2f" % (p, v[1] / v[0]) for (p, g), v in per.items() if not g and len(v) == 2 and v[0] and v[1]]
        targets.append(["memory for twice the tips (3000 -> 6000): about 2 where nothing is np x np, 4 where "
                        "it is (method 0's matrix, the standard errors' Hessian)", ", ".join(grow) or NA])
        grow = ["%s %.2f" % (p, v[1] / v[0]) for (p, g), v in per.items() if g and len(v) == 2 and v[0] and v[1]]
        targets.append(["memory at 1000 sites, 1000 -> 3000 tips: about 3 where nothing is np x np, 9 where it is",
                        ", ".join(grow) or NA])
    if large.get("seconds"):
        md += ["", "bench/large.py ran %.0f s." % large["seconds"]]


def main():
    bench, fits, outdir = sys.argv[1:4]
    mlpath = sys.argv[4] if len(sys.argv) > 4 else None
    runs = load_bench(bench)
    fitd = json.load(open(fits)) if os.path.exists(fits) else {"fits": [], "memory": None}
    md = ["# tavorn benchmarks", "",
          "Medians of repeated runs in one session, one thread; ratios are ours over the peer's "
          "(higher is better for throughput, lower for time)."]
    targets = []

    # 1. Kernel.
    rows = []
    best = {}
    for tips in (0, 1):
        for n, label in SIZES.items():
            key = "%d/%d" % (n, tips)
            ours = get(runs, "BM_Tavorn/%s/0/0" % key, "items_per_second")
            port = get(runs, "BM_Tavorn/%s/1/0" % key, "items_per_second")
            avx2 = get(runs, "BM_Tavorn/%s/2/0" % key, "items_per_second")
            avx5 = get(runs, "BM_Tavorn/%s/3/0" % key, "items_per_second")
            bg = get(runs, "BM_Beagle/%s" % key, "items_per_second")
            pl = get(runs, "BM_Pll/%s" % key, "items_per_second")
            best[(n, tips)] = (ours, port, avx2, bg, pl)
            rows.append(["tip sons" if tips else "interior sons", label, f(ours and ours / 1e9), f(port and port / 1e9),
                         f(avx2 and avx2 / 1e9), f(avx5 and avx5 / 1e9), f(bg and bg / 1e9), f(pl and pl / 1e9),
                         ratio(ours, bg), ratio(ours, pl), ratio(avx2, port)])
    table("Kernel: partials per second (10^9), 4 x patterns x 4 categories x operations / time",
          ["sons", "size", "tavorn (chosen)", "portable", "AVX2", "AVX-512", "BEAGLE SSE", "libpll AVX2",
           "vs BEAGLE", "vs libpll", "AVX2 vs portable"], rows, md)
    copy = get(runs, "BM_CopyBandwidth", "bytes_per_second")
    big = get(runs, "BM_Tavorn/1000000/0/0/0", "items_per_second")
    bw = big * 24 if big else None
    share = NA if not bw or not copy else "%.0f%%" % (100 * bw / copy)
    md += ["", "Memory bandwidth (copy loop, 16 bytes per double): %s GB/s; kernel far larger than cache, interior "
           "sons, at 24 bytes per partial: %s GB/s = %s of it." % (f(copy and copy / 1e9), f(bw and bw / 1e9), share)]
    # The ceilings far larger than cache, and what 1.9x BEAGLE would need there.
    scopy = get(runs, "BM_StreamBandwidth/0", "bytes_per_second")
    swrite = get(runs, "BM_StreamBandwidth/1", "bytes_per_second")
    tipbig = get(runs, "BM_Tavorn/1000000/1/0/0", "items_per_second")
    bgi, bgt = get(runs, "BM_Beagle/1000000/0", "items_per_second"), get(runs, "BM_Beagle/1000000/1", "items_per_second")

    def gbs(v, bytes_per):
        return None if v is None else v * bytes_per / 1e9

    def pct(a, b):
        return NA if a is None or not b else "%.0f%%" % (100 * a / b)
    md += ["", "Ceilings of one core far larger than cache (stores past the caches): a copy %s GB/s (read + written), "
           "writes alone %s GB/s. Interior sons: %s GB/s moved = %s of the copy (1.9x BEAGLE would need %s GB/s); "
           "tip sons: %s GB/s written = %s of the writes (1.9x BEAGLE would need %s GB/s)." %
           (f(scopy and scopy / 1e9), f(swrite and swrite / 1e9), f(gbs(big, 24)), pct(gbs(big, 24), scopy and scopy / 1e9),
            f(gbs(bgi and 1.9 * bgi, 24)), f(gbs(tipbig, 8)), pct(gbs(tipbig, 8), swrite and swrite / 1e9),
            f(gbs(bgt and 1.9 * bgt, 8)))]
    sc = [(get(runs, "BM_Tavorn/%d/0/0/1" % n, "items_per_second"), get(runs, "BM_Tavorn/%d/0/0/0" % n, "items_per_second"))
          for n in (512, 16384)]
    # The scaling rule priced in a full evaluation where nothing underflows
    # even without it (500 tips x 1000 sites): with its scaling nodes, and
    # with them switched off.
    price = "BM_EvalTavorn/23/0/3"
    withs, nos = get(runs, price, "scaled_ms"), get(runs, price, "plain_ms")
    nsc, cost = get(runs, price, "nscale"), get(runs, price, "cost_pct")
    md += ["", "Scaling inside the pass (every pattern divided by its largest entry and its logarithm taken, "
           "as at a scaling node): throughput with scaling / without = %s (L2), %s (L3); nodes that do not scale "
           "take the pass without it. In a full evaluation (500 tips x 1000 sites, HKY85+G4, nothing underflows "
           "even without scaling; the fastest of evaluations taken in turns): %s ms with the %s scaling nodes, %s ms "
           "without, a cost of %s." %
           (ratio(sc[0][0], sc[0][1]), ratio(sc[1][0], sc[1][1]), f(withs), f(nsc, "%d"), f(nos),
            NA if cost is None else "%.1f%%" % cost)]
    vsb = [ratio(best[k][0], best[k][3]) for k in best]
    vsp = [ratio(best[k][0], best[k][4]) for k in best]
    vsa = [ratio(best[k][2], best[k][1]) for k in best]
    targets.append(["kernel >= 1.9x BEAGLE SSE", ", ".join(vsb)])
    targets.append(["kernel >= libpll AVX", ", ".join(vsp)])
    targets.append(["far-larger-than-cache >= 70% of bandwidth", share])
    targets.append(["AVX2 >= 1.5x portable", ", ".join(vsa)])
    targets.append(["scaling costs <= 5% when nothing underflows",
                    NA if cost is None else "%.1f%% of a full evaluation (500 tips, %s scaling nodes); "
                    "0%% at nodes that do not scale" % (cost, f(nsc, "%d"))])

    # 2. Full evaluation.
    rows = []
    for d, dn in DATA.items():
        for m, mn in MODEL.items():
            full = runs.get("BM_EvalTavorn/%d/%d/0" % (d, m))
            one = runs.get("BM_EvalTavorn/%d/%d/1" % (d, m))
            onec = runs.get("BM_EvalTavorn/%d/%d/2" % (d, m))
            bg = runs.get("BM_EvalBeagle/%d/%d" % (d, m))
            pl = runs.get("BM_EvalPll/%d/%d" % (d, m))
            lnl = get(runs, "BM_EvalTavorn/%d/%d/0" % (d, m), "lnL")
            npatt = get(runs, "BM_EvalTavorn/%d/%d/0" % (d, m), "patterns")
            rows.append([dn, f(npatt, "%d"), mn, f(ms(full)), f(ms(one)), f(ms(onec)), f(ms(bg)), f(ms(pl)),
                         ratio(ms(full), ms(bg)), ratio(ms(full), ms(pl)), f(lnl, "%.4f")])
    table("Full evaluation: one log-likelihood, fixed tree and parameters (ms; lnL checked against each peer "
          "to 1e-9 before timing)",
          ["data", "patterns", "model", "tavorn full", "tavorn one branch changed",
           "one branch changed, vectors per category", "BEAGLE SSE", "libpll AVX2",
           "time vs BEAGLE", "time vs libpll", "lnL"], rows, md)

    # 3. Fits.
    rows = []
    groups = {}
    for r in fitd["fits"]:
        groups.setdefault((r["data"], r["model"]), []).append(r)
    hky = {}
    for (dn, mn), rs in groups.items():
        lnls = [r["result"]["lnL"] for r in rs if r["result"] and r["result"]["lnL"] is not None]
        bestl = max(lnls) if lnls else None
        iq = next((r["result"] for r in rs if r["program"] == "IQ-TREE 2" and r["result"]), None)
        for r in rs:
            res = r["result"]
            if not res:
                rows.append([dn, mn, r["program"], NA, NA, NA, NA, NA])
                continue
            ok = res["lnL"] is not None and bestl is not None and bestl - res["lnL"] <= 0.01
            valid = "valid" if ok else "invalid (%.4f below the best)" % (bestl - res["lnL"]) if res["lnL"] else "invalid"
            rows.append([dn, mn, r["program"], "%.3f" % res["time"], f(res["evals"], "%d"),
                         f(res["lnL"], "%.4f"), ratio(res["time"], iq and iq["time"]), valid])
            if mn == "HKY85+G4" and r["program"].startswith("tavorn") and iq:
                hky.setdefault(r["program"], []).append("%s %s" % (dn, ratio(res["time"], iq["time"])))
    table("End-to-end fits on a fixed topology (wall time in s, median of 5; lnL must be within 0.01 of the best)",
          ["data", "model", "program", "time", "evaluations", "lnL", "time vs IQ-TREE 2", "result"], rows, md)
    targets.append(["HKY85+G4 method 1 no slower than IQ-TREE 2 (time ratio <= 1)",
                    ", ".join(hky.get("tavorn method 1", [NA]))])
    targets.append(["HKY85+G4 method 0 within 3x of IQ-TREE 2", ", ".join(hky.get("tavorn method 0", [NA]))])

    mem = fitd.get("memory")
    if mem:
        md += ["", "Memory (1000 tips x 10,000 sites, one evaluation): conditional vectors printed %.1f MB, peak "
               "resident %.1f MB, ratio %.2f." % (mem["conp"] / 1e6, mem["rss"] / 1e6, mem["rss"] / mem["conp"])]
        targets.append(["peak resident <= 1.2x conditional-vector storage", "%.2fx" % (mem["rss"] / mem["conp"])])
    else:
        targets.append(["peak resident <= 1.2x conditional-vector storage", NA])
    fm = fitd.get("fitmemory") or []
    if len(fm) == 2:
        a, b = fm
        md += ["", "Memory of a method 1 fit (HKY85, 100 sites): %d tips %.1f MB, %d tips %.1f MB (peak resident; "
               "%.0f s and %.0f s)." % (a["tips"], a["rss"] / 1e6, b["tips"], b["rss"] / 1e6, a["time"], b["time"])]
        targets.append(["method 1 fit memory grows with the tips, not their square (ratio for twice the tips <= 2.5)",
                        "%.2f" % (b["rss"] / a["rss"])])
    else:
        targets.append(["method 1 fit memory grows with the tips, not their square", NA])

    # 3b. Large trees, threads, memory.
    lgpath = sys.argv[5] if len(sys.argv) > 5 else None
    large = json.load(open(lgpath)) if lgpath and os.path.exists(lgpath) else {}
    large_tables(large, md, targets)

    # 4. Scaling curves.
    sp, st = [], []
    for k in range(5):
        b = runs.get("BM_ScalingTavorn/%d" % (10 + k))
        if ms(b):
            sp.append((b["patterns"], ms(b)))
    for k in range(6):
        b = runs.get("BM_ScalingTavorn/%d" % (20 + k))
        if ms(b):
            st.append((b["tips"], ms(b), b["patterns"]))
    table("Scaling: time per full evaluation, HKY85+G4 (20 tips, patterns growing)",
          ["patterns", "ms", "us per 1000 patterns"], [["%d" % p, "%.4g" % t, "%.3g" % (1e6 * t / p)]
                                                     for p, t in sp], md)
    table("Scaling: time per full evaluation, HKY85+G4 (1000 sites, tips growing)",
          ["tips", "patterns", "ms", "us per tip and 1000 patterns"],
          [["%d" % n, "%d" % p, "%.4g" % t, "%.3g" % (1e6 * t / n / p)] for n, t, p in st], md)
    datdir = os.path.dirname(os.path.abspath(bench))
    with open(os.path.join(datdir, "scaling_patterns.dat"), "w") as fp:
        fp.writelines("%g %g\n" % r for r in sp)
    with open(os.path.join(datdir, "scaling_tips.dat"), "w") as fp:
        fp.writelines("%g %g\n" % r[:2] for r in st)
    png = os.path.join(outdir, "scaling.png")
    gp = """set terminal pngcairo size 1100,450
set output '%s'
set multiplot layout 1,2
set logscale xy
set grid
set key top left
set xlabel 'patterns (20 tips)'
set ylabel 'ms per evaluation'
plot '%s' using 1:2 with linespoints title 'tavorn HKY85+G4', '' using 1:($2*0+%g*$1) with lines dt 2 title 'linear'
set xlabel 'tips (1000 sites)'
plot '%s' using 1:2 with linespoints title 'tavorn HKY85+G4', '' using 1:($2*0+%g*$1) with lines dt 2 title 'linear'
unset multiplot
""" % (png, os.path.join(datdir, "scaling_patterns.dat"), (sp[-1][1] / sp[-1][0]) if sp else 1,
       os.path.join(datdir, "scaling_tips.dat"), (st[-1][1] / st[-1][0]) if st else 1)
    drawn = False
    if sp and st:
        try:
            drawn = subprocess.run(["gnuplot"], input=gp, text=True).returncode == 0
        except FileNotFoundError:
            pass
    md += ["", "Plot: %s" % ("scaling.png (dashed: a line through the largest case)" if drawn else
                             "not drawn (gnuplot not available)")]

    # 5. Multi-locus dating.
    ml = json.load(open(mlpath)) if mlpath and os.path.exists(mlpath) else {}
    rows = []
    for clock, what in ((5, "global clock per locus"), (6, "rate smoothing, rate groups (steps 1-3)")):
        r = ml.get("clock%d" % clock)
        size = NA if not r else "%d loci x %d species x %d sites" % (r["loci"], r["species"], r["sites"]) \
            if "loci" in r else "10 loci x 20 species x 1000 sites"
        rows.append(["clock %d" % clock, what, size, f(r and r["seconds"], "%.2f"),
                     f(r and r["peak_MB"], "%.1f")])
    table("Multi-locus dating: whole run with SEs (wall time in s, peak resident MB; bench/multilocus.py)",
          ["clock", "analysis", "data", "time", "peak MB"], rows, md)

    table("Targets", ["target", "reached"], targets, md)
    text = "\n".join(md) + "\n"
    open(os.path.join(outdir, "results.md"), "w").write(text)
    print(text)


if __name__ == "__main__":
    main()
