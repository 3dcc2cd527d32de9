# Entry points for a fresh machine: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Where `make install` puts the programs (PREFIX/bin), their manual pages
# (PREFIX/share/man/man1), README.md (PREFIX/share/doc/sinotools) and the
# Slurm script (PREFIX/share/sinotools), and the Python module with its stub
# (PREFIX/lib/python3.X/dist-packages).
PREFIX ?= /usr/local
# What the demo runs; the tests are built by `make build` and `make test`.
DEMO_PROGRAMS = makescan sinostream sinoblock sinolarge sinobatch sinoview sinorecon

.PHONY: all deps test-deps configure build test test-asan demo install clean

all: build

# The Debian packages of the build (deps) and of the tests as well (test-deps).
deps:
	@tools/install-deps.sh build

test-deps: deps
	@tools/install-deps.sh test

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with -O1: the sanitizers find the same faults, and the suite runs
# faster than unoptimised.
test-asan: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSINO_SANITIZE=ON \
	  "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	tools/demo.sh $(BUILD)/bin $(BUILD)/demo-scan

# `make install PREFIX=$$HOME/.local` for a user.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)

# libFuzzer runs, FUZZ_SECONDS each, over the seed corpus in fuzz/corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: test-deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINO_FUZZ=ON -DSINO_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_scan_log fuzz_image_row fuzz_whole_run fuzz_hdf5_readers
	tools/run-fuzzers.sh $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

# Benchmarks: optimised build, synthetic scans written by makescan, tables:
# each program against the lower bound, then the whole-volume sinobatch case,
# then sinobatch with and without reading ahead, what --sync costs, then the
# reconstruction's methods beside the gridding peer, then stripe removal, then
# the Python module beside the programs.
BENCH_BUILD ?= build-bench
.PHONY: bench
bench: test-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSINO_BENCH=ON -DSINO_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)/bin
	bench/batch_volume.sh $(BENCH_BUILD)/bin
	bench/batch_formats.sh $(BENCH_BUILD)/bin
	bench/view.sh $(BENCH_BUILD)/bin
	bench/centre_refined.sh $(BENCH_BUILD)/bin
	bench/batch_overlap.sh $(BENCH_BUILD)/bin
	bench/batch_sync.sh $(BENCH_BUILD)/bin
	bench/recon.sh $(BENCH_BUILD)/bin
	bench/sinorecon.sh $(BENCH_BUILD)/bin
	bench/binning.sh $(BENCH_BUILD)/bin
	bench/rings.sh $(BENCH_BUILD)/bin
	bench/python_module.sh $(BENCH_BUILD)/bin

# memcheck of one complete run of each program.
.PHONY: valgrind
valgrind: test-deps build
	tools/valgrind-check.sh $(BUILD)/bin

# The shipped job-array script (tools/slurm/sinograms.sbatch) on a real
# one-node Slurm cluster that the test starts and stops itself; needs root.
.PHONY: test-slurm
test-slurm: test-deps build
	tools/slurm/test-slurm.sh $(BUILD)
