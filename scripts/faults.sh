#!/usr/bin/env bash
# The crash harness. Usage: bash scripts/faults.sh [--seed S]
#
# Without a seed: builds the sanitized test tree (which holds the kill points,
# CMake option ZEL_FAULT_POINTS) and kills each program of the store once at
# each of its points (the CTest label "faults"), then checks the referees.
# With --seed S (a number, or "random" for one chosen here and printed): the
# random mode, where each program dies by chance at its points, drawn from S,
# and is restarted until the work is through; the same seed repeats the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seed=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) [ $# -ge 2 ] || { echo "uso: bash scripts/faults.sh [--seed S]" >&2; exit 2; }; seed=$2; shift 2 ;;
    --seed=*) seed=${1#--seed=}; shift ;;
    *) echo "uso: bash scripts/faults.sh [--seed S]" >&2; exit 2 ;;
  esac
done
if [ "$seed" = random ]; then seed=$(( (RANDOM << 15) | RANDOM )); fi
if [ -n "$seed" ] && ! [[ "$seed" =~ ^[0-9]+$ ]]; then
  echo "a semente deve ser um número: $seed" >&2
  exit 2
fi

bash scripts/build.sh --sanitize build-asan >/dev/null
if ! grep -q '^ZEL_FAULT_POINTS:BOOL=ON' build-asan/CMakeCache.txt; then
  cmake -S . -B build-asan -DZEL_FAULT_POINTS=ON >/dev/null
  cmake --build build-asan -j "${ZEL_BUILD_JOBS:-$(nproc)}" >/dev/null
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/testing/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
export ZEL_FIREBIRD_ROOT_PER_PROCESS=1
# The harness names each program's points itself; none come from outside.
unset ZEL_FAULT_POINT ZEL_FAULT_SEED ZEL_FAULT_CHANCE ZEL_FAULT_JOURNAL ZEL_FAULT_ACTION
cd build-asan
if [ -z "$seed" ]; then
  ctest -L faults --output-on-failure -j 4 --timeout 600 </dev/null
else
  echo "modo aleatório, semente $seed"
  ZEL_FAULTS_SEED=$seed ./faults/faults_tests --gtest_filter='Random*' </dev/null
fi
