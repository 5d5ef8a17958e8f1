# Entry points: `make demo` runs the job runner over the demo job folder,
# `make test` sets up, builds both builds and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
MINGW_PREFIX = $(shell scripts/mingw-deps --print-prefix)

.PHONY: setup native windows asan tsan test test-native test-windows test-asan test-tsan test-sanitizers demo bench bench-build clean

setup:
	scripts/bootstrap
	scripts/npm-deps

native: setup
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

asan: setup
	cmake --preset native-asan >/dev/null
	cmake --build --preset native-asan -j $(JOBS)

tsan: setup
	cmake --preset native-tsan >/dev/null
	cmake --build --preset native-tsan -j $(JOBS)

windows: setup
	scripts/mingw-deps
	VN_MINGW_PREFIX=$(MINGW_PREFIX) cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

test-native: native
	ctest --preset native

test-asan: asan
	ctest --preset native-asan

test-tsan: tsan
	TSAN_OPTIONS=halt_on_error=1 ctest --preset native-tsan

test-windows: windows
	# One display for the whole run: the GUI tests share one wineserver. The
	# whole output of every run that ended without a result (one that ctest
	# killed at its limit among them) is printed after the summary.
	scripts/wine-run --kept build/windows >/dev/null
	xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows; status=$$?; scripts/wine-run --shutdown; scripts/wine-run --kept build/windows; exit $$status

# Every test of both builds; the native build also compiles the benchmark
# programs, without running them, so that they keep building. The sanitizer
# builds run the native tests again under ASan/UBSan and TSan (make
# test-sanitizers).
test: test-native test-windows

test-sanitizers: test-asan test-tsan

demo: setup
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS) --target vnrun vnexamples x12_databases
	scripts/demo

# The optimised build of the benchmarks; CI builds it too, so that it
# cannot break unseen.
bench-build: setup
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)

bench: bench-build
	for b in build/bench/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf build
