# The two set-up commands: `make run` and `make test`. Both install what is missing first:
# `make run` only what building and running need, `make test` also what the tests need.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# Where `make install` puts RUVO: your own ~/.local by default; PREFIX=/usr/local for everyone
# (sudo is used for the copy when the prefix is not writable).
PREFIX ?= $(HOME)/.local

.PHONY: run test test-windows build deps test-deps windows-deps configure clean bench install uninstall package fuzz sanitize

deps:
	@bash scripts/install-deps.sh run

test-deps:
	@bash scripts/install-deps.sh run test windows

# Configures once; CMake itself reconfigures when a build file changed. `make test` configures
# again so that the test frameworks installed since the last run are found.
configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	@cmake --build $(BUILD_DIR) --target ruvo -j $(JOBS)

run: build
	./$(BUILD_DIR)/ruvo $(ARGS)

# After the Linux suite, the Windows build (MinGW-w64) and its unit tests under Wine.
# The tests on real Wayland compositors (label wayland) run after the rest, two at a time: each
# starts a compositor, PipeWire and a portal, whose timing suffers when the whole suite runs
# beside them; one that fails is run once more (a fault fails both times).
test: test-deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE wayland
	@cd $(BUILD_DIR) && ctest --output-on-failure -j 2 -L wayland --repeat until-pass:2
	@$(MAKE) --no-print-directory test-windows

# The Windows build alone: `make test-windows` (build folder $(WINDOWS_DIR)). Under Wine a test
# that waits on time (streams, a bridge's polling) may miss its mark while the machine is busy
# with the other tests: one that fails is run once more.
WINDOWS_DIR ?= $(BUILD_DIR)-windows
test-windows: windows-deps
	@JOBS=$(JOBS) bash scripts/cross-deps.sh $(WINDOWS_DIR)
	@cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WINDOWS_DIR) -j $(JOBS)
	@cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

windows-deps:
	@bash scripts/install-deps.sh windows

bench: test-deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)

# The fuzz targets in a clang build of their own, each run FUZZ_SECONDS (a crash, leak or hang
# fails): `make fuzz FUZZ_SECONDS=600 FUZZ_TARGETS="dotenv rss"`. Builds at nice 10.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: test-deps
	@FUZZ_JOBS=$(JOBS) nice -n 10 bash scripts/fuzz.sh run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The unit, integration and e2e suites and a 200-turn soak under ASan + UBSan and under TSan,
# each in a gcc build of its own (build-asan, build-tsan); any finding fails. Not part of
# `make test`: the instrumented builds take long. `make sanitize SANITIZE=thread` runs one kind.
SANITIZE ?= address thread
sanitize: test-deps
	@SANITIZE_JOBS=$(JOBS) nice -n 10 bash scripts/sanitize.sh $(SANITIZE)

install: build
	@bash scripts/install-app.sh install "$(BUILD_DIR)" "$(PREFIX)"

uninstall:
	@bash scripts/install-app.sh uninstall "$(BUILD_DIR)" "$(PREFIX)"

# A .deb of the program in $(BUILD_DIR)/package; its dependencies come from dpkg-shlibdeps.
package: build
	@bash scripts/install-deps.sh package
	@cd $(BUILD_DIR) && cpack -G DEB -B package

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_DIR) $(FUZZ_DIR) build-asan build-tsan
