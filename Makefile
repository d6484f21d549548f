# Entry points: `make demo` and `make test` (see README.md).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps configure build test demo bench sanitize tsan fuzz package clean

deps:
	./scripts/install-deps.sh

# A new build tree is made with CMAKE_FLAGS; an existing one takes flags
# given on the command line (make CMAKE_FLAGS=-DKVAROL_GUI=OFF build).
configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); \
	elif [ "$(origin CMAKE_FLAGS)" != "file" ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps
	$(MAKE) build
	./scripts/demo.sh $(BUILD)

bench: deps
	$(MAKE) build
	./bench/run.sh $(BUILD)

# The Debian package $(BUILD)/kvarol232_<version>_amd64.deb (CPack).
package: deps
	$(MAKE) build
	cmake --build $(BUILD) --target package

# The test suite under ASan and UBSan in build-asan (scripts/ci-sanitize.sh).
sanitize: deps
	./scripts/ci-sanitize.sh

# The tests of the line and of the window under ThreadSanitizer in
# build-tsan (scripts/ci-tsan.sh).
tsan: deps
	./scripts/ci-tsan.sh

# Every fuzz target for FUZZ_SECONDS (default 60) in build-fuzz.
fuzz: deps
	./scripts/ci-fuzz.sh

clean:
	rm -rf $(BUILD)
