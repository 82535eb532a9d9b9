# make check: the test command (normal build, then ASan+UBSan build).
#             Between the two, install-check installs the normal build into a
#             scratch prefix and builds and runs examples/consumer against it.
# make demo:  the main job, the example tour against the embedded loopback peer.
# make bench: the loopback benchmarks, then the TCP ones against an omniORB server
#             (ratios to a raw TCP ping-pong and to omniORB's own client).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build build-asan check test install-check test-asan demo bench clean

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

install-check: build
	examples/consumer/check.sh $(BUILD)

check: test install-check test-asan

demo: build
	$(BUILD)/examples/qor-tour

bench: build
	$(BUILD)/bench/qor-bench
	$(BUILD)/bench/qor-tcp-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
