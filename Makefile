# Thin front over the CMake presets. `make test` is the test command of the
# README and of CI; it installs what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
CTEST_FLAGS ?= --output-on-failure -j$(JOBS)

.PHONY: all deps build release asan tsan win32 test test-native test-asan test-tsan test-win32 test-dist \
        stage bench fuzz demo run dist clean

all: build

deps:
	@bash scripts/install-deps

define configure_build
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1)
endef

build: deps
	$(call configure_build,native)

release: deps
	$(call configure_build,release)

asan: deps
	$(call configure_build,asan)

tsan: deps
	$(call configure_build,tsan)

win32: deps
	$(call configure_build,win32)

test-native: build
	ctest --preset native $(CTEST_FLAGS)

test-asan: asan
	ctest --preset asan $(CTEST_FLAGS)

test-tsan: tsan
	ctest --preset tsan $(CTEST_FLAGS)

test-win32: win32
	ctest --preset win32 $(CTEST_FLAGS)

# Across the targets, once both are built: the Windows plugin under Wine on the
# native bus (in e2e_tests), the Windows bridge under Wine on the native
# broker (in bridge_tests), and the Windows archive run from a plain folder.
test-dist: win32 build
	DORRIT_WIN32_BUILD=$(CURDIR)/build/win32 ctest --preset native -R '^(e2e_tests|dist_win32|bridge_tests)$$' --output-on-failure

# Every suite of native, sanitizers and win32 (under Wine). Stops at the first
# configuration that fails.
test: test-native test-asan test-tsan test-win32 test-dist
	@echo "make test: native, asan, tsan and win32 suites passed"

# The runtime trees, brought up to date file by file (scripts/stage): conf/
# files already there, logs/ and router.addr are left as they are.
stage: release win32
	bash scripts/stage build/release stage/native
	bash scripts/stage build/win32 stage/win32

# The bus end to end beside its peers (router + echo, raw relay, D-Bus, the
# Windows plugin under Wine): one table, scripts/bench (BENCH_ARGS, e.g.
# "--trips 5000 --json"). Then the micro-benchmarks of the receive path, the
# request round trip and the INI read behind "Language". Release build; the win32 build for the Wine row.
BENCH_ARGS ?=
bench: release win32
	python3 scripts/bench $(BENCH_ARGS)
	DORRIT_LOG_CONSOLE=off build/release/bin/dorrit_bench --benchmark_min_time=0.2

# libFuzzer targets (clang, ASan + UBSan), each run FUZZ_SECONDS from the seed
# corpus in fuzz/corpus/ (the suites replay that corpus as tests).
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run build/fuzz

demo: deps stage
	bash scripts/demo $(DEMO_ARGS)

# RUN_ARGS: scripts/run's options, e.g. RUN_ARGS="--port 7000 --name Business_Platform".
run: deps stage
	bash scripts/run $(RUN_ARGS)

# Packs fresh installs of the builds, not stage/ (which may hold edits).
dist: release win32
	bash scripts/dist

clean:
	rm -rf build stage dist
