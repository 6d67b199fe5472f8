# Thin wrapper over CMake presets. `make run` and `make test` are the README's
# two commands; both install the Debian packages first.
.PHONY: deps build run test unit asan bench fmt fuzz-build fuzz-smoke package

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target divorarored
	./build/release/divorarored -config examples/divorarored.yaml

# Every test: unit tests, the daemon from outside, interop with BIRD and FRR,
# the Debian package and the systemd unit, and a short fixed number of runs of
# every fuzz target.
test: build fuzz-build package
	ctest --preset dev -j $(JOBS)

# The Debian package: build/deb/deb/divorarored_<version>-1_<arch>.deb
package: deps
	./scripts/build-deb

unit: build
	ctest --preset dev -j $(JOBS) -L unit

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -L unit

# libFuzzer targets (clang-14, ASan + UBSan); fuzz-smoke runs each a short
# fixed number of times, `scripts/fuzz.sh --minutes N` runs them longer.
fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

fuzz-smoke: fuzz-build
	./scripts/fuzz.sh

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/micro_bench

fmt:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
