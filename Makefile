# The commands a newcomer types. Everything installs what it needs first.
JOBS ?= $(shell nproc)

.PHONY: deps build demo test test-debug test-tsan bench fuzz lint format package clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target ostrel-cli
	bash examples/run-demo.sh build/release/ostrel-cli

test: test-debug test-tsan

test-debug: build
	ctest --preset debug

# ThreadSanitizer over the tests of the subsystems that run on several threads
# (tests/CMakeLists.txt lists them).
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target concurrent_tests
	ctest --preset tsan

# The Debian package build/release/ostrel-cli_<version>_<arch>.deb of the release build.
package: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target ostrel-cli documents completions
	cd build/release && cpack -G DEB

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh build/release

fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash tests/fuzz/run.sh build/fuzz

# clang-tidy over src/ with the compile commands of the debug build (nothing is compiled).
lint: deps
	cmake --preset debug >/dev/null
	JOBS=$(JOBS) bash scripts/lint.sh build/debug

format: deps
	bash scripts/format.sh

clean:
	rm -rf build
