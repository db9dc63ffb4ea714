#!/usr/bin/env bash
# The style checks of `make test`: clang-tidy (.clang-tidy) on the sources,
# and clang-format (.clang-format) on the sources and tests.
#   scripts/check-style.sh [--changed] [BUILD_DIR]
# --changed: tidy only the sources that differ from main (a quick check
# while working); without it every source is checked (some two minutes of
# processor time over the cores given by JOBS).
# The format check runs once the file .format-enforced exists at the top of
# the sources, or when FORMAT=1 is set; FORMAT=0 turns it off.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
changed=0
if [ "${1:-}" = "--changed" ]; then changed=1; shift; fi
build=${1:-build/tidy}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mpi=${MPI:-$(command -v mpicxx >/dev/null 2>&1 && echo ON || echo OFF)}
status=0

for tool in clang-tidy clang-format; do
  command -v $tool >/dev/null || { echo "check-style: $tool is not installed"; exit 1; }
done

# 1. clang-tidy, with the compile commands of a build of its own.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF -DTAVORN_MPI="$mpi" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
sources=$(find src -name '*.cpp' | sort)
# The MPI driver has compile commands only where MPI is built.
[ "$mpi" = ON ] || sources=$(echo "$sources" | grep -v '/mpi_')
if [ $changed = 1 ]; then
  base=$(git merge-base HEAD main 2>/dev/null || echo HEAD)
  touched=$( (git diff --name-only "$base"; git diff --name-only) | sort -u)
  sources=$(comm -12 <(echo "$sources") <(echo "$touched"))
fi
if [ -n "$sources" ]; then
  out=$(echo "$sources" | xargs -P "$jobs" -n 2 clang-tidy -p "$build" --quiet 2>/dev/null)
  if echo "$out" | grep -q 'warning:'; then
    echo "$out" | grep -A3 'warning:'
    echo "check-style: clang-tidy found $(echo "$out" | grep -c 'warning:') warning(s)"
    status=1
  else
    echo "check-style: clang-tidy clean on $(echo "$sources" | wc -l) file(s)"
  fi
fi

# 2. clang-format, switched on by .format-enforced (or FORMAT=1).
format=${FORMAT:-$([ -e .format-enforced ] && echo 1 || echo 0)}
if [ "$format" = 1 ]; then
  files=$(find src tests bench examples \( -name '*.cpp' -o -name '*.h' \) | sort)
  if ! echo "$files" | xargs clang-format --dry-run --Werror 2>/tmp/check-style-format.$$; then
    grep 'error:' /tmp/check-style-format.$$ | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /'
    echo "check-style: clang-format finds files to reformat (clang-format -i FILE)"
    status=1
  else
    echo "check-style: clang-format clean"
  fi
  rm -f /tmp/check-style-format.$$
else
  echo "check-style: format check off (touch .format-enforced to turn it on)"
fi
exit $status
