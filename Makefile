# Top-level driver: CMake does the real work. `make` builds the programs (release, no tests);
# `make test` builds everything again with sanitizers in $(BUILD)-test and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Installs the missing Debian packages, or names them and the root command; --dos adds the
# MS-DOS build's, --cross the aarch64 stub's.
DEPS = bash scripts/install-deps.sh

.PHONY: all aarch64 test demo bench install uninstall fuzz format clean dos test-dos win64 \
  test-win64

all:
	$(DEPS)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer in a build of their own.
test:
	$(DEPS)
	cmake -S . -B $(BUILD)-test -DCMAKE_BUILD_TYPE=Debug -DKOV_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)-test -j $(JOBS)
	cd $(BUILD)-test && ctest --output-on-failure -j $(JOBS)

# The static stub for 64-bit ARM, $(BUILD)/kovsfx-aarch64, cross-built against its musl.
aarch64:
	$(DEPS) --cross
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target kovsfx-aarch64

# The MS-DOS stub, $(BUILD)/KOVSFX.EXE, from the same sources (platform/dos/ for the platform).
dos:
	$(DEPS) --dos
	$(MAKE) -f platform/dos/dos.mk BUILD=$(BUILD) -j $(JOBS)

# Runs DOS-format self-extractors in DOSBox and compares them with the host stub.
test-dos: all dos
	$(MAKE) -f platform/dos/dos.mk BUILD=$(BUILD) STACK_PROBE=1 -j $(JOBS)
	python3 tests/dos/suite.py $(BUILD)

# The Windows stub, $(BUILD)/kovsfx-win64.exe, cross-compiled with mingw-w64.
win64:
	$(DEPS) --windows
	$(MAKE) -f platform/win32/win64.mk BUILD=$(BUILD) -j $(JOBS)

# Runs Windows self-extractors under wine and compares them with the host stub.
test-win64: all win64
	python3 tests/win64/suite.py $(BUILD)

demo: all
	bash scripts/demo.sh $(BUILD)

bench:
	$(DEPS) --bench
	JOBS=$(JOBS) bash scripts/bench.sh $(CORPUS)

# Each fuzz target runs FUZZ_SECONDS on its corpus; a crash, leak or sanitizer report fails.
FUZZ_SECONDS ?= 300
fuzz:
	$(DEPS)
	bash scripts/fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# PREFIX (default /usr/local) and DESTDIR are honoured.
PREFIX ?= /usr/local
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes the files that install puts there (the same PREFIX and DESTDIR), nothing else.
uninstall:
	bash scripts/uninstall.sh $(BUILD) $(PREFIX) $(DESTDIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-test
