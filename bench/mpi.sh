#!/bin/bash
# tavorn-mpi on one machine: the wall time of 64 bootstrap replicates
# (MPI_TIPS x MPI_SITES, default 48 tips x 3000 sites, HKY85+G4 with kappa and alpha estimated) on 1, 2,
# 4 and 8 processes against tavorn alone, with the speed-up, and the cost of
# the distribution per data set, measured on 64 data sets that need no fit
# (runmode = 1): what every process pays to read a data set it skips, and
# what rank 0 and a helper pay to hand out, send back and write one.
# Beside each run, the same data sets split by hand among as many tavorn
# processes at once: on a machine shared with other work that, not the
# number of processes, is the speed-up to be had. Then the bootstrap
# supports of one data set (100 replicates of the primates, HKY85+G4), whose
# replicates the processes share, on 1, 2, 4 and 8 processes against tavorn.
# Writes the tables to standard output and to <build-dir>/mpi.md.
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
TIPS=${MPI_TIPS:-48}
SITES=${MPI_SITES:-3000}
mkdir -p "$W"
cd "$W"
# A fresh simulation when the size asked for is not the one kept.
[ "$(head -c 40 sim24.phy 2>/dev/null | awk 'NR == 1 {print $1 "x" $2}')" = "${TIPS}x$SITES" ] ||
  rm -f sim24.* boot.txt
[ -s sim24.phy ] || $PY "$SRC/bench/simulate.py" --tips "$TIPS" --sites "$SITES" --mean 0.1 --seed 3 --out sim24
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
  local dir=$1 mode=$2
  shift 2
  rm -rf "$dir" && mkdir "$dir" && control "$mode" > "$dir/run.ctl"
  (cd "$dir" && /usr/bin/time -f "%e %U %S" -o time.txt "$@" run.ctl >screen.txt 2>err.txt) ||
    echo "failed: $* (see $dir/screen.txt)" >&2
  calc "$(cut -d' ' -f1 "$dir/time.txt")"
}
# The 64 data sets split by hand into np files fitted by np tavorn processes
# at once: what the best static split gives on this machine now.
split() {  # np -> wall seconds
  local np=$1 t0 t1 q
  $PY - "$np" <<'PYEOF'
import re, sys
n = int(sys.argv[1])
b = open("boot.txt").read()
head = b.split("\n", 1)[0] + "\n"
at = [m.start() for m in re.finditer(re.escape(head), b) if m.start() == 0 or b[m.start() - 1] == "\n"]
at.append(len(b))
per = (len(at) - 1) // n
for q in range(n):
    open("part%d.txt" % q, "w").write(b[at[per * q]:at[per * (q + 1)]])
PYEOF
  t0=$(date +%s.%N)
  for q in $(seq 0 $((np - 1))); do
    rm -rf split$q && mkdir split$q
    control 0 | sed -e "s#../boot.txt#../part$q.txt#" -e "s/ndata = 64/ndata = $((64 / np))/" > split$q/run.ctl
    (cd split$q && "$BUILD/tavorn" run.ctl >screen.txt 2>&1) &
  done
  wait
  t1=$(date +%s.%N)
  calc "$t1 - $t0"
}
# CPU seconds (user and system, every process of the job) of the last run in dir.
cpu() { calc "$(cut -d' ' -f2 "$1/time.txt") + $(cut -d' ' -f3 "$1/time.txt")"; }
calc() { $PY -c "print($1)"; }
same() {  # the files of two runs alike but for times
  for f in $(cd "$1" && ls); do
    case $f in screen.txt | err.txt | time.txt) continue ;; esac
    cmp -s "$1/$f" "$2/$f" || { echo "differs: $f"; return; }
  done
  echo "identical"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "## tavorn-mpi on one machine ($(nproc) cores, load average $load before the runs)"
  echo
  echo "64 bootstrap replicates of $TIPS tips x $SITES sites, HKY85+G4, kappa and alpha estimated:"
  echo
  echo "| processes | wall time (s), best of ${REPS:-2} | CPU time (s) | speed-up | speed-up / processes |" \
    "CPU of tavorn / CPU | np tavorn at once on a hand split (s) | files against tavorn |"
  echo "|---|---|---|---|---|---|---|---|"
  # REPS rounds, tavorn and every process count in turn, the fastest of each
  # (with the CPU time of that run).
  declare -A best busy hand
  for rep in $(seq "${REPS:-2}"); do
    for np in 0 1 2 4 8; do
      if [ $np = 0 ]; then dir=one; t=$(run one 0 "$BUILD/tavorn"); else
        dir=np$np; t=$(run np$np 0 mpirun -np $np --oversubscribe "$BUILD/tavorn-mpi"); fi
      if [ -z "${best[$np]:-}" ] || [ "$(calc "int($t < ${best[$np]})")" = 1 ]; then
        best[$np]=$t
        busy[$np]=$(cpu $dir)
      fi
      if [ $np -ge 2 ]; then
        t=$(split $np)
        if [ -z "${hand[$np]:-}" ] || [ "$(calc "int($t < ${hand[$np]})")" = 1 ]; then hand[$np]=$t; fi
      fi
    done
  done
  t1=${best[0]}
  printf "| tavorn | %.1f | %.1f | 1.00 | | | | |\n" "$t1" "${busy[0]}"
  for np in 1 2 4 8; do
    t=${best[$np]}
    h=${hand[$np]:-$t1}
    printf "| %d | %.1f | %.1f | %.2f | %.2f | %.2f | %.1f | %s |\n" "$np" "$t" "${busy[$np]}" "$(calc "$t1 / $t")" \
      "$(calc "$t1 / $t / $np")" "$(calc "${busy[0]} / ${busy[$np]}")" "$h" "$(same one np$np)"
  done
  echo
  # The cost of the distribution, on data sets without a fit: reading one
  # (which a process pays for every data set before the ones it fits), and
  # handing out, capturing, sending and writing one.
  r1=$(run read1 1 "$BUILD/tavorn")
  r2=$(run read2 1 mpirun -np 2 --oversubscribe "$BUILD/tavorn-mpi")
  s0=$(run start 1 mpirun -np 2 --oversubscribe "$BUILD/tavorn-mpi" --version)
  echo "Cost per data set: reading and summarising one (runmode = 1, every process pays it for every data set):"
  printf "%.1f ms; handing out, capturing, sending and writing one (tavorn-mpi -np 2 less tavorn on the same\n" \
    "$(calc "$r1 * 1000 / 64")"
  printf "64 data sets, less the start of the MPI job, %.2f s): %.1f ms.\n" "$s0" \
    "$(calc "($r2 - $s0 - $r1) * 1000 / 64")"
  echo
  # The supports of one data set: its replicates shared among the processes.
  echo "Bootstrap supports of one data set, the replicates shared among the processes:"
  echo "100 replicates of examples/primates.phy (HKY85+G4, -b 100 --seed 1), load average $(cut -d' ' -f1 /proc/loadavg):"
  echo
  echo "| processes | wall time (s), best of ${REPS:-2} | CPU time (s) | speed-up | time / ideal (tavorn / processes) | files against tavorn |"
  echo "|---|---|---|---|---|---|"
  supports() {  # dir command...
    local dir=$1
    shift
    rm -rf "$dir" && mkdir "$dir" && cp "$SRC/examples/primates.phy" "$dir/"
    (cd "$dir" && /usr/bin/time -f "%e %U %S" -o time.txt "$@" -s primates.phy -m HKY+G4 -b 100 --seed 1 \
      >screen.txt 2>err.txt) || echo "failed: $* (see $dir/screen.txt)" >&2
    grep -v run_time_seconds "$dir/primates.phy.json" > "$dir/json.txt" && rm "$dir/primates.phy.json"
    calc "$(cut -d' ' -f1 "$dir/time.txt")"
  }
  declare -A sbest sbusy
  for rep in $(seq "${REPS:-2}"); do
    for np in 0 1 2 4 8; do
      if [ $np = 0 ]; then t=$(supports sone "$BUILD/tavorn"); else
        t=$(supports snp$np mpirun -np $np --oversubscribe "$BUILD/tavorn-mpi"); fi
      if [ -z "${sbest[$np]:-}" ] || [ "$(calc "int($t < ${sbest[$np]})")" = 1 ]; then
        sbest[$np]=$t
        sbusy[$np]=$(cpu "$([ $np = 0 ] && echo sone || echo snp$np)")
      fi
    done
  done
  t1=${sbest[0]}
  printf "| tavorn | %.1f | %.1f | 1.00 | | |\n" "$t1" "${sbusy[0]}"
  for np in 1 2 4 8; do
    t=${sbest[$np]}
    printf "| %d | %.1f | %.1f | %.2f | %.2f | %s |\n" "$np" "$t" "${sbusy[$np]}" "$(calc "$t1 / $t")" \
      "$(calc "$t / ($t1 / $np)")" "$(same sone snp$np)"
  done
} | tee "$BUILD/mpi.md"
