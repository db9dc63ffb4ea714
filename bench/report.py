#!/usr/bin/python3
"""The side-by-side table of `make bench`: reads the benchmark results
(Google Benchmark JSON, medians of repetitions) and the fits (bench/fits.py),
prints the tables, writes them as Markdown and draws the scaling curves.

    /usr/bin/python3 bench/report.py BENCH.json FITS.json OUT_DIR [MULTILOCUS.json]

MULTILOCUS.json: the timings of bench/multilocus.py time (clock 5 and 6).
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
