#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer and the address
# and undefined-behaviour sanitizers into build/fuzz, then runs each target
# for FUZZ_SECONDS seconds (default 180) on its corpus. New crashes, hangs and
# out-of-memory inputs are saved into tests/fuzz/crashes/<target>/; inputs
# that reach new code are added to build/fuzz/corpus/<target>/ (merge the
# useful ones into tests/fuzz/corpus/<target>/ by hand).
#
#   scripts/fuzz.sh                  all targets, FUZZ_SECONDS each, one after another
#   scripts/fuzz.sh fuzz_lnf         one target
#   FUZZ_JOBS=5 scripts/fuzz.sh      targets in parallel, at most FUZZ_JOBS at a time
#   FUZZ_BUILD_ONLY=1 scripts/fuzz.sh
#   FUZZ_COVERAGE=1 scripts/fuzz.sh  line coverage of each reader by the corpora
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-180}
jobs=${FUZZ_JOBS:-1}
cxx=${FUZZ_CXX:-clang++}
targets=(fuzz_controlfile fuzz_seqfile fuzz_treefile fuzz_intavorn fuzz_lnf)
if [ $# -gt 0 ]; then targets=("$@"); fi

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: $cxx not found (apt-get install clang)" >&2
  exit 1
fi
mkdir -p "$out"

# The program's sources (all rooms but the entry) and the targets, built by a
# small makefile so that a second run recompiles only what changed.
# write_makefile DIR FLAGS
write_makefile() {
  mkdir -p "$1"
  cat >"$1/Makefile" <<MAKE
CXX := $cxx
SRC := $root/src
FLAGS := -std=c++20 -g -fno-omit-frame-pointer $2 -DTAVORN_VERSION='"fuzz"' -I$root/src -I$root/tests
LIBSRC := \$(filter-out \$(SRC)/driver/main.cpp \$(SRC)/driver/mpi_%.cpp,\$(shell find \$(SRC) -name '*.cpp'))
LIBOBJ := \$(patsubst \$(SRC)/%.cpp,obj/%.o,\$(LIBSRC))

# The instruction-set kernels are compiled with their own flags.
obj/likelihood/kernel/kernel_avx2.o: ISA := -mavx2 -mfma
obj/likelihood/kernel/kernel_avx512.o: ISA := -mavx512f -mavx512dq -mfma
obj/%.o: \$(SRC)/%.cpp
	@mkdir -p \$(dir \$@)
	\$(CXX) \$(FLAGS) \$(ISA) -fsanitize=fuzzer-no-link -MMD -c \$< -o \$@
obj/fuzz/%.o: $root/tests/fuzz/%.cpp
	@mkdir -p \$(dir \$@)
	\$(CXX) \$(FLAGS) -fsanitize=fuzzer-no-link -MMD -c \$< -o \$@
fuzz_%: obj/fuzz/fuzz_%.o \$(LIBOBJ)
	\$(CXX) \$(FLAGS) -fsanitize=fuzzer \$^ -o \$@
-include \$(shell find obj -name '*.d' 2>/dev/null)
MAKE
  make -s -C "$1" -j "${FUZZ_MAKE_JOBS:-4}" "${targets[@]}"
}

# The reader each target is aimed at, for the coverage figures.
reader_of() {
  case $1 in
    fuzz_controlfile) echo src/driver/controlfile.cpp ;;
    fuzz_seqfile) echo src/data/seqread.cpp ;;
    fuzz_treefile) echo src/tree/treeread.cpp ;;
    fuzz_intavorn) echo src/likelihood/parameters.cpp:ReadInitialValues ;;
    fuzz_lnf) echo src/treetests/rell.cpp ;;
  esac
}

# FUZZ_COVERAGE=1: line coverage of each reader by the corpus the fuzzing
# grew (build/fuzz/corpus), the committed seeds and the past crashes.
if [ -n "${FUZZ_COVERAGE:-}" ]; then
  write_makefile "$out/cov" "-O0 -fprofile-instr-generate -fcoverage-mapping"
  for t in "${targets[@]}"; do
    rm -f "$out/cov/$t".*.profraw
    for d in "$out/corpus/$t" "$root/tests/fuzz/corpus/$t" "$root/tests/fuzz/crashes/$t"; do
      [ -d "$d" ] || continue
      LLVM_PROFILE_FILE="$out/cov/$t.%p.profraw" "$out/cov/$t" -runs=0 "$d" >/dev/null 2>&1 || true
    done
    llvm-profdata merge -sparse "$out/cov/$t".*.profraw -o "$out/cov/$t.profdata"
    file=${root}/$(reader_of "$t")
    if [[ $file == *:* ]]; then
      llvm-cov report -show-functions "$out/cov/$t" -instr-profile="$out/cov/$t.profdata" "${file%%:*}" |
        grep -E "${file##*:}" | sed "s|^|$t: |"
    else
      llvm-cov report "$out/cov/$t" -instr-profile="$out/cov/$t.profdata" "$file" | tail -1 | sed "s|^|$t: $(reader_of "$t") |"
    fi
  done
  exit 0
fi

write_makefile "$out" "-O1 -fsanitize=address,undefined -fno-sanitize-recover=all"
[ -n "${FUZZ_BUILD_ONLY:-}" ] && exit 0

# Runs one target until its time is used up; after a finding (saved into
# crashes/) it starts again on the grown corpus, at most FUZZ_RESTARTS times.
run_target() {
  local t=$1 crashes="$root/tests/fuzz/crashes/$1" corpus="$out/corpus/$1"
  local log="$out/$1.log" cpu="$out/$1.cpu" end=$(($(date +%s) + seconds)) restarts=0 left
  mkdir -p "$crashes" "$corpus"
  cp -n "$root/tests/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  : >"$log"
  : >"$cpu"
  local timer=""
  [ -x /usr/bin/time ] && timer="/usr/bin/time -a -o $cpu -f %U_%S"
  echo "== $t: $seconds s"
  # Standard input is /dev/null, as in an unattended run: the keyboard waits
  # return at once, and a reader that waits anyway shows up as a timeout.
  while left=$((end - $(date +%s))); [ "$left" -gt 0 ]; do
    if $timer "$out/$t" "$corpus" -max_total_time="$left" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -timeout=10 -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" </dev/null >>"$log" 2>&1; then
      break
    fi
    echo "$t: finding saved in $crashes (log $log)"
    restarts=$((restarts + 1))
    [ "$restarts" -ge "${FUZZ_RESTARTS:-5}" ] && break
  done
  awk -v t="$t" '/^stat::number_of_executed_units/ {n += $2} /^stat::new_units_added/ {u += $2}
    /^stat::peak_rss_mb/ {if ($2 > r) r = $2}
    END {printf "%s: %d executions, %d new inputs, peak rss %d MB", t, n, u, r}' "$log"
  tr _ " " <"$cpu" | awk '{c += $1 + $2} END {printf ", %.0f CPU seconds\n", c}'
  grep -E '^#[0-9]+.*(DONE|pulse|REDUCE|NEW)' "$log" | tail -1 | sed "s/^/$t: /" || true
}

# The whole run in one function, read by the shell before it starts, so that
# editing this file while it runs cannot change what the run does.
main() {
  if [ "$jobs" -gt 1 ]; then
    for t in "${targets[@]}"; do
      run_target "$t" &
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    done
    wait
  else
    for t in "${targets[@]}"; do run_target "$t"; done
  fi
  local found
  found=$(find "$root/tests/fuzz/crashes" -type f ! -name README.md -newer "$out/Makefile" 2>/dev/null | wc -l)
  echo "fuzz.sh: $found new finding(s)"
  [ "$found" -eq 0 ]
}
main; exit
