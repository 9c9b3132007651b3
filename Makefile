# The two set-up commands: `make run` and `make test`.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
FUZZ_SECONDS ?= 60
# Every core of the machine, for the builds and the tests.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export JOBS
# ccache hits across checkouts in other places (CI builds a fresh clone): paths are hashed
# relative to the tree, and the build directory is not part of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test test-sanitize test-tsan fuzz deps build configure clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target mirelune mirelune-node
	@scripts/run-gui $(BUILD_DIR)/bin/mirelune

test: build
	@scripts/run-tests $(BUILD_DIR)

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRELUNE_SANITIZE=ON > /dev/null
	@cmake --build $(SANITIZE_DIR) -j$(JOBS)
	@LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp print_suppressions=0" scripts/run-tests $(SANITIZE_DIR) -L 'unit|integration|interop'

# The engine's tests under ThreadSanitizer (no GUI); libmpv's own libraries are suppressed.
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELUNE_TSAN=ON -DMIRELUNE_BUILD_GUI=OFF > /dev/null
	@cmake --build $(TSAN_DIR) -j$(JOBS)
	@TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1" scripts/run-tests $(TSAN_DIR) -L unit

# Every fuzz target: its seed corpus replayed, then FUZZ_SECONDS seconds of fuzzing (clang).
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/run-fuzz

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) build-fuzz
