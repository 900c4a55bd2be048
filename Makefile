# The commands a newcomer types. Everything installs what it needs first.
JOBS ?= $(shell nproc)

.PHONY: deps build demo test test-debug test-tsan bench fuzz clean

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

# ThreadSanitizer over the tests of the subsystems that run on several threads.
TSAN_TARGETS = unit_util unit_net unit_store unit_log unit_manager unit_adapters unit_pkg
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	ctest --preset tsan

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh build/release

fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash tests/fuzz/run.sh build/fuzz

clean:
	rm -rf build
