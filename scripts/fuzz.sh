#!/usr/bin/env bash
# Runs the fuzz targets of the clang fuzz build (scripts/build.sh --fuzz).
#
#   scripts/fuzz.sh [--seconds N] [TARGET...]   build if needed, run each target (30 s by default)
#   scripts/fuzz.sh --run TARGET                 one run without building (CTest's fuzz.TARGET;
#                                                exit 77 when there is no fuzz build)
#
# The working corpus grows in BUILD/corpus/TARGET; seeds are read in place
# (fuzz/seeds/TARGET, the shared NF-e samples for the reader). An input that
# crashes or breaks an invariant is written to fuzz/found/TARGET/: mend the
# fault and commit the input, and the replay test (fuzz_tests) keeps it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_FUZZ_BUILD:-$root/build-fuzz}
seconds=${ZEL_FUZZ_SECONDS:-30}
targets=(frame json_nota nfe_reader tef_resp br_code)

run_one() {
  local name=$1 program=$build/fuzz/fuzz-${1//_/-}
  [ -x "$program" ] || { echo "fuzz: no $program (build it with scripts/build.sh --fuzz)"; return 77; }
  local corpus=$build/corpus/$name found=$root/fuzz/found/$name
  mkdir -p "$corpus" "$found"
  local seeds=("$root/fuzz/seeds/$name")
  [ "$name" = nfe_reader ] && seeds=("$root/../shared/fixtures/nfe")
  local dict=()
  [ -f "$root/fuzz/seeds/$name.dict" ] && dict=(-dict="$root/fuzz/seeds/$name.dict")
  # Leaks and sanitizer reports end the run (exit 1); no input may take over 10 s.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -error_exitcode=1 -timeout_exitcode=1 "${dict[@]}" -artifact_prefix="$found/" "$corpus" "${seeds[@]}"
}

if [ "${1:-}" = --run ]; then
  run_one "$2"
  exit
fi
if [ "${1:-}" = --seconds ]; then seconds=$2; shift 2; fi
[ $# -gt 0 ] && targets=("$@")
bash "$root/scripts/build.sh" --fuzz "$build"
status=0
for t in "${targets[@]}"; do
  echo "== fuzz $t ($seconds s)"
  run_one "$t" || status=1
done
exit $status
