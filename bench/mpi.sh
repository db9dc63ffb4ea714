#!/bin/bash
# tavorn-mpi on one machine: the wall time of 64 bootstrap replicates
# (24 tips x 1500 sites, HKY85+G4 with kappa and alpha estimated) on 1, 2,
# 4 and 8 processes against tavorn alone, with the speed-up, and the cost of
# the distribution per data set, measured on 64 data sets that need no fit
# (runmode = 1): what every process pays to read a data set it skips, and
# what rank 0 and a helper pay to hand out, send back and write one.
# Writes the table to standard output and to <build-dir>/mpi.md.
#
#   bench/mpi.sh [build-dir]      (default build/bench)
#
# Skipped with a line saying so when MPI is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p "${1:-build/bench}"
BUILD=$(cd "${1:-build/bench}" && pwd)
JOBS=${JOBS:-4}
PY=/usr/bin/python3
if ! command -v mpirun >/dev/null 2>&1 || ! command -v mpicxx >/dev/null 2>&1; then
  echo "tavorn-mpi: MPI is not installed (libopenmpi-dev, openmpi-bin): no MPI rows"
  exit 0
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTAVORN_MPI=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tavorn tavorn-mpi >/dev/null
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 TAVORN_SEED=1

SRC=$PWD
W=$BUILD/mpi
mkdir -p "$W"
cd "$W"
[ -s sim24.phy ] || $PY "$SRC/bench/simulate.py" --tips 24 --sites 1500 --mean 0.1 --seed 3 --out sim24
if [ ! -s boot.txt ]; then
  printf "seqfile = sim24.phy\ntreefile = sim24.trees\noutfile = boot.out\nnoisy = 0\nbootstrap = 64\n" > boot.ctl
  "$BUILD/tavorn" boot.ctl >/dev/null
fi
control() {  # runmode
  printf "seqfile = ../boot.txt\ntreefile = ../sim24.trees\noutfile = results.txt\nnoisy = 0\nrunmode = %s\n" "$1"
  printf "model = 4\nfix_kappa = 0\nkappa = 2\nfix_alpha = 0\nalpha = 0.5\nncatG = 4\nndata = 64\nstreams = 1\n"
}
# Seconds of wall time of one run in a fresh folder: name runmode command...
run() {
  local dir=$1 mode=$2 t0 t1
  shift 2
  rm -rf "$dir" && mkdir "$dir" && control "$mode" > "$dir/run.ctl"
  t0=$(date +%s.%N)
  (cd "$dir" && "$@" run.ctl >screen.txt 2>err.txt) || echo "failed: $* (see $dir/screen.txt)" >&2
  t1=$(date +%s.%N)
  calc "$t1 - $t0"
}
calc() { $PY -c "print($1)"; }
same() {  # the files of two runs alike but for times
  for f in $(cd "$1" && ls); do
    [ "$f" = screen.txt ] || [ "$f" = err.txt ] && continue
    cmp -s "$1/$f" "$2/$f" || { echo "differs: $f"; return; }
  done
  echo "identical"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "## tavorn-mpi on one machine ($(nproc) cores, load average $load before the runs)"
  echo
  echo "64 bootstrap replicates of 24 tips x 1500 sites, HKY85+G4, kappa and alpha estimated:"
  echo
  echo "| processes | wall time (s), best of ${REPS:-2} | speed-up | speed-up / processes | files against tavorn |"
  echo "|---|---|---|---|---|"
  # REPS rounds, tavorn and every process count in turn, the fastest of each.
  declare -A best
  for rep in $(seq "${REPS:-2}"); do
    for np in 0 1 2 4 8; do
      if [ $np = 0 ]; then t=$(run one 0 "$BUILD/tavorn"); else
        t=$(run np$np 0 mpirun -np $np --oversubscribe "$BUILD/tavorn-mpi"); fi
      [ -z "${best[$np]:-}" ] || t=$(calc "min($t, ${best[$np]})")
      best[$np]=$t
    done
  done
  t1=${best[0]}
  printf "| tavorn | %.1f | 1.00 | | |\n" "$t1"
  for np in 1 2 4 8; do
    t=${best[$np]}
    printf "| %d | %.1f | %.2f | %.2f | %s |\n" "$np" "$t" "$(calc "$t1 / $t")" "$(calc "$t1 / $t / $np")" \
      "$(same one np$np)"
  done
  echo
  # The cost of the distribution, on data sets without a fit: reading one
  # (which a process pays for every data set before the ones it fits), and
  # handing out, capturing, sending and writing one.
  r1=$(run read1 1 "$BUILD/tavorn")
  r2=$(run read2 1 mpirun -np 2 --oversubscribe "$BUILD/tavorn-mpi")
  t0=$(date +%s.%N)
  mpirun -np 2 --oversubscribe "$BUILD/tavorn-mpi" --version >/dev/null
  s0=$(calc "$(date +%s.%N) - $t0")
  echo "Cost per data set: reading and summarising one (runmode = 1, every process pays it for every data set):"
  printf "%.1f ms; handing out, capturing, sending and writing one (tavorn-mpi -np 2 less tavorn on the same\n" \
    "$(calc "$r1 * 1000 / 64")"
  printf "64 data sets, less the start of the MPI job, %.2f s): %.1f ms.\n" "$s0" \
    "$(calc "($r2 - $s0 - $r1) * 1000 / 64")"
} | tee "$BUILD/mpi.md"
