#!/usr/bin/env bash
# Builds the release tree (no sanitizers) and runs every benchmark under
# bench/, each timing its reference in the same run, then prints one table:
# figure, measured, reference, ratio, goal, met.
#
#   scripts/bench.sh [--check] [BENCH...]   (names without "bench-", e.g. halvex-loads)
#
# After the table it says which goals were met; with --check it exits 1 when
# a goal was missed or a program failed.
# Each program's full report is kept in BUILD/bench-logs/<name>.log. Run it
# on a quiet machine: the ratios of the concurrent and the timed figures
# mean little while other work competes for the cores.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_BENCH_BUILD:-$root/build}
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
bash "$root/scripts/setup.sh" >/dev/null
bash "$root/scripts/build.sh" "$build" || exit 1
logs=$build/bench-logs
mkdir -p "$logs"

if [ $# -gt 0 ]; then
  programs=()
  for name in "$@"; do programs+=("$build/bench/bench-$name"); done
else
  programs=("$build"/bench/bench-*)
fi

rows=()
for program in "${programs[@]}"; do
  name=$(basename "$program")
  [ -x "$program" ] || { echo "bench: no $program" >&2; rows+=("$name|missing|||||"); continue; }
  echo "== $name" >&2
  start=$(date +%s)
  (cd "$build" && QT_QPA_PLATFORM=offscreen "$program") >"$logs/$name.log" 2>&1
  status=$?
  echo "   $(( $(date +%s) - start )) s, exit $status, report in $logs/$name.log" >&2
  found=0
  while IFS= read -r line; do
    rows+=("${line#BENCH|}")
    found=1
  done < <(grep '^BENCH|' "$logs/$name.log")
  [ $found = 1 ] && [ $status = 0 ] || rows+=("$name|failed (exit $status), see $logs/$name.log|||||")
done

echo
{
  echo "figure|measured|reference|ratio|goal|met"
  printf '%s\n' "${rows[@]}"
} | awk -F'|' '
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) }
    if (NF > columns) columns = NF }
  END { for (r = 1; r <= NR; ++r) { line = ""
          for (i = 1; i <= columns; ++i) line = line sprintf("%-*s  ", width[i], cell[r, i])
          sub(/ +$/, "", line); print line } }'

missed=0
met=0
for row in "${rows[@]}"; do
  IFS='|' read -r figure _ _ _ goal result <<<"$row"
  case $result in
    yes) met=$((met + 1)) ;;
    -) ;;
    *) missed=$((missed + 1)); echo "goal not met: $figure${goal:+ (goal $goal)}" ;;
  esac
done
echo "goals met: $met, not met: $missed"
[ $check = 1 ] && [ $missed -gt 0 ] && exit 1
exit 0
