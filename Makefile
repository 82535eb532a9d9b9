# make check: the test command (normal build, then ASan+UBSan build, then the
#             concurrency tests under ThreadSanitizer). After the normal build,
#             install-check installs it into a scratch prefix and builds and runs
#             examples/consumer against it. Each stage's output goes to
#             $(LOGS)/<stage>.log; the terminal gets its name, one result line
#             (ctest's closing line, which CI reads) and any failure in full.
# make demo:  the main job, the example tour against the embedded loopback peer;
#             builds only the libraries, the tour and its demo server.
# make bench: the loopback benchmarks, then the TCP ones against an omniORB server
#             (ratios to a raw TCP ping-pong and to omniORB's own client).
# make fuzz:  every libFuzzer target for FUZZ_SECONDS each (clang), then the
#             full million-call balance run.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-14
FUZZ_CC ?= clang-14
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
LOGS ?= $(BUILD)/logs

.PHONY: all deps build build-asan build-tsan build-fuzz check test install-check test-asan test-tsan fuzz demo bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DQOR_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DQOR_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target concurrency_tests iiop_tests iiop_lifetime_tests fork_tests

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L concurrency

install-check: build
	JOBS=$(JOBS) examples/consumer/check.sh $(BUILD)

# One stage after the other, each through scripts/stage. A stage's sub-make
# does not remake (-o) what an earlier stage has just done.
STAGE_MAKE = $(MAKE) --no-print-directory -o deps
check: deps
	@rm -rf $(LOGS)
	@scripts/stage build $(LOGS)/build.log $(STAGE_MAKE) build
	@scripts/stage tests $(LOGS)/tests.log $(STAGE_MAKE) -o build test
	@scripts/stage install-check $(LOGS)/install-check.log $(STAGE_MAKE) -o build install-check
	@scripts/stage asan $(LOGS)/asan.log $(STAGE_MAKE) test-asan
	@scripts/stage tsan $(LOGS)/tsan.log $(STAGE_MAKE) test-tsan

build-fuzz: deps
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DQOR_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each target starts from the committed seeds and reproducers and keeps what it
# finds in $(FUZZ_BUILD)/corpus/<target>; a finding stops the run with its input
# in $(FUZZ_BUILD)/findings/.
fuzz: build-fuzz build
	@mkdir -p $(FUZZ_BUILD)/findings
	@set -e; for exe in $(FUZZ_BUILD)/tests/fuzz/fuzz_*; do \
	  t=$${exe##*/fuzz_}; mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  seeds=tests/fuzz/corpus/$$t; [ -d tests/fuzz/repro/$$t ] && seeds="$$seeds tests/fuzz/repro/$$t"; \
	  $$exe -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t $$seeds 2> $(FUZZ_BUILD)/fuzz-$$t.log || { tail -40 $(FUZZ_BUILD)/fuzz-$$t.log; exit 1; }; \
	  echo "$$t: $$(grep -o 'number_of_executed_units: [0-9]*' $(FUZZ_BUILD)/fuzz-$$t.log | cut -d' ' -f2) executions in $(FUZZ_SECONDS) s, no finding"; \
	done
	QOR_BALANCE_CALLS=1000000 $(BUILD)/tests/balance_tests

demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target qor-tour
	$(BUILD)/examples/qor-tour

bench: build
	$(BUILD)/bench/qor-bench
	$(BUILD)/bench/qor-coding-compare $(BUILD)/bench/qor-coding-ours $(BUILD)/bench/qor-coding-omni
	$(BUILD)/bench/qor-tcp-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
