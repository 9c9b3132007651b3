# The two set-up commands: `make run` and `make test`.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_SECONDS ?= 60
JOBS ?= 2
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test test-sanitize fuzz deps build configure clean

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
	@scripts/run-tests $(SANITIZE_DIR)

# Every fuzz target: its seed corpus replayed, then FUZZ_SECONDS seconds of fuzzing (clang).
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/run-fuzz

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) build-fuzz
