# Thin wrapper over CMake and CTest for the two everyday commands (./run installs their
# Debian packages first, then calls these).
#   make demo   build the programs, analyse the bundled recording, synthesise it back
#   make test   build everything, run every test, again under ASan+UBSan, then fuzz
#               every input path for FUZZ_SECONDS per target (with clang)
#   make bench  build and run the benchmarks
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# The interpreter the Python package is built for and tested with: Debian's, where its
# numpy, pybind11 and pytest packages live.
PYTHON ?= /usr/bin/python3

.PHONY: all build programs demo test test-plain test-sanitize fuzz bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZUB_BUILD_TESTS=ON -DZUB_BUILD_BENCH=ON \
	  -DZUB_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

# The demo needs the two programs only: no tests, benchmarks or their libraries.
programs:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZUB_BUILD_TESTS=OFF -DZUB_BUILD_BENCH=OFF \
	  -DZUB_BUILD_PYTHON=OFF
	cmake --build $(BUILD) -j $(JOBS) --target zubcoder zubdecoder

demo: programs
	examples/demo.sh $(BUILD) out

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sanitiser build keeps to the baseline vector code, so that the suite also runs the
# copy of the hot loops that processors without AVX2 execute.
test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZUB_SANITIZE=ON -DZUB_BUILD_BENCH=OFF \
	  -DZUB_WIDE_SIMD=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Without clang the fuzzing is skipped with a notice, unless every test is required (CI;
# tests/missing.sh holds the rule).
fuzz:
	@if ! command -v clang++ > /dev/null; then \
	  tests/missing.sh "clang++ for fuzzing" "apt-get install clang libclang-rt-14-dev"; \
	  [ $$? -eq 77 ] && exit 0; exit 1; fi; \
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUB_BUILD_FUZZ=ON \
	  -DZUB_SANITIZE=ON -DZUB_BUILD_BENCH=OFF -DZUB_BUILD_TESTS=OFF && \
	cmake --build $(FUZZ_BUILD) -j $(JOBS) && \
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: test-plain test-sanitize fuzz

bench: build
	$(BUILD)/bench/bench_stages
	$(BUILD)/bench/bench_harmonics
	$(BUILD)/bench/bench_numerics
	bench/instructions.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) out
