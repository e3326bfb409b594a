#!/usr/bin/env bash
# Sets up a fresh machine, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (and the fuzz targets with clang), and runs
# every test through CTest, the 30-second fuzz runs included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --sanitize build-asan
# The fuzz targets (clang, libFuzzer): CTest runs each for 30 s (label fuzz).
bash scripts/build.sh --fuzz build-fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/testing/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# Each test process lays out its own embedded-engine root: a test killed at a
# bad moment cannot leave a lock table that stalls the rest of the run.
export ZEL_FIREBIRD_ROOT_PER_PROCESS=1
# At the end, the roots of this run's processes, all gone by then, and of
# any other process gone; another run going on at the same time keeps its.
sweep="$PWD/scripts/sweep_engine_roots.sh"
cleanup() { bash "$sweep"; }
trap cleanup EXIT
cd build-asan
# What killed runs left (throwaway accounts, their access entries, the
# temporary folders of tests killed outright), gone before any test starts.
./testing/test-account sweep || true
ctest --output-on-failure -j "$(nproc)" --timeout 600 </dev/null
