# make check: the test command (normal build, then ASan+UBSan build).
# make demo:  the main job, the example tour against the embedded loopback peer.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build build-asan check test test-asan demo bench clean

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

check: test test-asan

demo: build
	$(BUILD)/examples/qor-tour

bench: build
	$(BUILD)/bench/qor-bench
	$(BUILD)/bench/qor-coding-compare $(BUILD)/bench/qor-coding-ours $(BUILD)/bench/qor-coding-omni

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
