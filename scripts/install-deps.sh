#!/usr/bin/env bash
# Installs what the build and the tests need when a fresh machine lacks it:
# a C++20 compiler, CMake, nlohmann-json, GoogleTest, Google Benchmark,
# clang-tidy and clang-format (Debian packages).
set -euo pipefail
need=()
command -v g++   >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make  >/dev/null 2>&1 || need+=(make)
command -v objdump >/dev/null 2>&1 || need+=(binutils)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# With --program only what the program itself needs (make run).
if [ "${1:-}" != "--program" ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  # The style checks of make test.
  command -v clang-tidy >/dev/null 2>&1 || need+=(clang-tidy)
  command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
fi
# The peers some tests run beside the program (they skip when one is
# missing): installed when possible, never a reason for the build to fail.
opt=()
if [ -z "${1:-}" ]; then
  command -v iqtree2 >/dev/null 2>&1 || opt+=(iqtree)
  command -v bppseqgen >/dev/null 2>&1 || opt+=(bppsuite)
  /usr/bin/python3 -c "import numpy, scipy" 2>/dev/null || opt+=(python3-numpy python3-scipy)
  /usr/bin/python3 -c "import dendropy" 2>/dev/null || opt+=(python3-dendropy)
  # MPI for tavorn-mpi and its tests (built only where MPI is found).
  command -v mpicxx >/dev/null 2>&1 || opt+=(libopenmpi-dev)
  command -v mpirun >/dev/null 2>&1 || opt+=(openmpi-bin)
  # A browser for the test of the report (P.html), and libpng to read its screenshots.
  command -v chromium >/dev/null 2>&1 || opt+=(chromium)
  [ -f /usr/include/png.h ] || opt+=(libpng-dev)
fi
# With --bench also the peers the benchmarks compare with (optional: without
# them the table shows "not available" rows and no plot).
if [ "${1:-}" = "--bench" ]; then
  need=()
  [ -f /usr/include/libhmsbeagle-1/libhmsbeagle/beagle.h ] || need+=(libhmsbeagle-dev)
  [ -f /usr/include/libpll/pll.h ] || need+=(libpll-dev)
  command -v gnuplot >/dev/null 2>&1 || need+=(gnuplot-nox)
  command -v iqtree2 >/dev/null 2>&1 || need+=(iqtree)
  command -v phyml >/dev/null 2>&1 || need+=(phyml)
  command -v bppseqgen >/dev/null 2>&1 || need+=(bppsuite)
  /usr/bin/python3 -c "import dendropy" 2>/dev/null || need+=(python3-dendropy)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  if [ "${1:-}" = "--bench" ]; then
    { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"; } ||
      echo "some benchmark peers could not be installed; their rows show 'not available'"
  else
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
  fi
fi
if [ ${#opt[@]} -gt 0 ]; then
  echo "installing the peers of some tests: ${opt[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${opt[@]}"; } ||
    echo "some test peers could not be installed; the tests that need them are skipped"
fi
