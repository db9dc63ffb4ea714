#!/bin/bash
# The whole side-by-side comparison of `make bench`: builds the program and
# the benchmarks in Release, simulates the alignments, runs the kernel, full
# evaluation and scaling benchmarks (medians of repetitions, one thread), the
# end-to-end fits against IQ-TREE 2 and PhyML (small and large trees, threads,
# memory), prints the table and writes
# bench/results.md and bench/scaling.png.
#
#   scripts/bench.sh [build-dir]      (default build/bench)
#
# BEAGLE and libpll (libhmsbeagle-dev, libpll-dev), IQ-TREE 2, PhyML and
# gnuplot are used when installed; missing ones give "not available" rows.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
mkdir -p "${1:-build/bench}"
BUILD=$(cd "${1:-build/bench}" && pwd)
JOBS=${JOBS:-4}
PY=/usr/bin/python3
REPS=${BENCH_REPS:-5}

# 1. Build. The peers' set-up comes from cmake/bench.cmake, included by the
#    project or, until it is, handed to CMake here.
extra=()
grep -q 'bench.cmake' CMakeLists.txt || extra=(-DCMAKE_PROJECT_INCLUDE="$SRC/cmake/bench.cmake")
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTAVORN_BENCH=ON -DTAVORN_TESTS=OFF "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tavorn tavorn_bench

# 2. Simulated alignments (kept between runs; the commands are the record).
DATA=$BUILD/data
mkdir -p "$DATA"
sim() {  # name tips sites mean seed [model] [alpha]
  [ -s "$DATA/$1.phy" ] || $PY bench/simulate.py --tips "$2" --sites "$3" --mean "$4" --seed "$5" \
    --model "${6:-HKY}" --alpha "${7:-0.5}" --out "$DATA/$1"
}
sim sim100 100 10000 0.1 1
sim sim1000 1000 10000 0.1 2
sim fit20 20 2000 0.1 5
sim big1500 1500 100 0.1 8
sim big3000 3000 100 0.1 7
sim big3000x1000 3000 1000 0.1 15
# Large trees for bench/large.py: many short branches and strong rate
# variation on the first; threads on the long alignment; memory on 6000 tips.
sim big123 123 1606 0.02 11 HKY 0.2
sim big200 200 5000 0.05 12
sim big1000 1000 5000 0.05 13
sim big200x50k 200 50000 0.05 14
sim big6000 6000 100 0.1 9
sim big1000x1000 1000 1000 0.05 15
sim big3000x1000 3000 1000 0.05 16
i=0
for L in 100 1000 10000 100000 1000000; do sim patt$i 20 $L 0.3 3; i=$((i + 1)); done
i=0
for n in 10 50 100 500 1000 2000; do sim tips$i $n 1000 0.1 4; i=$((i + 1)); done

# 3. Benchmarks of this room, medians of repetitions interleaved at random so
#    that the load of the machine falls on every engine alike.
export TAVORN_BENCH_DATA=$DATA
"$BUILD/tavorn_bench" --benchmark_filter='BM_(Tavorn|Beagle|Pll|CopyBandwidth|StreamBandwidth|Eval|Scaling)' \
  --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  --benchmark_out="$BUILD/bench.json" --benchmark_out_format=json >/dev/null

# 4. End-to-end fits and memory.
$PY bench/fits.py "$BUILD/tavorn" "$DATA" "$BUILD/fits.json"

# 4a. Fits of large trees, threads and memory as whole processes beside the
#     peers (each run stopped at BENCH_LIMIT seconds, default 300).
$PY bench/large.py "$BUILD/tavorn" "$DATA" "$BUILD/large.json" "${BENCH_LIMIT:-300}"

# 4b. Multi-locus dating (clock 5 and 6) on 10 loci x 20 species x 1000 sites.
$PY bench/multilocus.py time "$BUILD/tavorn" "$DATA" --json "$BUILD/multilocus.json"

# 5. The tables (with the dating times), bench/results.md and bench/scaling.png.
$PY bench/report.py "$BUILD/bench.json" "$BUILD/fits.json" bench "$BUILD/multilocus.json" "$BUILD/large.json"

# 6. The other rooms' benchmarks, once each (among them the marginal reconstruction, its
#    cost as full evaluations per interior node: counter evals_per_node).
"$BUILD/tavorn_bench" --benchmark_filter='-BM_(Tavorn|Beagle|Pll|CopyBandwidth|StreamBandwidth|Eval|Scaling)' \
  --benchmark_min_time=0.1

# 7. Tree searches (runmode 3, 4, 5) on 20 and 50 simulated sequences x 1000
#    sites, HKY85+G4, beside IQ-TREE 2's own search: times, candidate trees
#    fitted per second, the lnL reached and the distances between the trees.
if command -v iqtree2 >/dev/null && command -v bppseqgen >/dev/null; then
  $PY bench/search_quality.py "$BUILD/tavorn" "$BUILD/search" large | tee bench/search.md
else
  echo "tree searches: IQ-TREE 2 or bppseqgen not available"
fi

# The strong search (search = 1) on 50, 100 and 200 simulated sequences and
# the real alignments, beside IQ-TREE 2 (bench/strong_search.py).
if command -v iqtree2 >/dev/null && command -v bppseqgen >/dev/null; then
  $PY bench/strong_search.py "$BUILD/tavorn" "$BUILD/strong" | tee bench/strong.md
fi

# 7. tavorn-mpi: 64 replicates on 1, 2, 4 and 8 processes (bench/mpi.sh).
bash bench/mpi.sh "$BUILD"
