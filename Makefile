# Front door: `make run`, `make test`, `make install`, `make bench`.
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
BUILD  ?= build
# tavorn-mpi and its tests come along wherever MPI is installed.
MPI    ?= $(shell command -v mpicxx >/dev/null 2>&1 && echo ON || echo OFF)

.PHONY: all deps build run test test-release test-asan check-style install bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=ON -DTAVORN_MPI=$(MPI) >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)

# Only the program, quietly (the build log is shown when the build fails).
run:
	@bash scripts/install-deps.sh --program
	@cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DTAVORN_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/release -j $(JOBS) --target tavorn >$(BUILD)/run-build.log 2>&1 || \
	  { cat $(BUILD)/run-build.log; exit 1; }
	cd examples && ../$(BUILD)/release/tavorn tavorn.ctl

test-release: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DTAVORN_SANITIZE=ON -DTAVORN_TESTS=ON -DTAVORN_MPI=$(MPI) >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# clang-tidy on every source; clang-format once .format-enforced exists.
check-style: deps
	JOBS=$(JOBS) MPI=$(MPI) bash scripts/check-style.sh $(BUILD)/tidy

test: check-style test-release test-asan

install: build
	cmake --install $(BUILD)/release --prefix $(PREFIX)

bench: deps
	@bash scripts/install-deps.sh --bench
	bash scripts/bench.sh $(BUILD)/bench

clean:
	rm -rf $(BUILD)

fuzz:
	@bash scripts/fuzz.sh
