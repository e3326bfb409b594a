#!/usr/bin/env bash
# scripts/pass_through.sh (what .ci/run wraps the tests in) on folders laid
# out as a CI machine may have them: above the clone a folder whose ACL
# gives the group "users" rwx narrowed by mask::r-x, a closed folder with
# no ACL, and one whose mask withholds search. The masks stay as they were
# while the command runs and after it, also when SIGTERM ends the run, which
# then puts the lists back at once; the command's exit code comes through.
# Exit 77 (skipped) unless root with setfacl.
set -euo pipefail
[ "$(id -u)" = 0 ] && command -v setfacl >/dev/null || { echo "skipped: needs root and setfacl"; exit 77; }
script="$(cd "$(dirname "$0")/.." && pwd)/pass_through.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # what, then the command that must succeed
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

masked=$work/masked          # group:users:rwx, mask::r-x
plain=$masked/plain          # 0700, no ACL
withheld=$plain/withheld     # mask::r-- : nobody could not pass anyway
clone=$withheld/open/clone
mkdir -p "$clone"
chmod 0750 "$masked"
setfacl -m g:users:rwx,m::r-x "$masked"
chmod 0700 "$plain"
chmod 0750 "$withheld"
setfacl -m g:users:r-x,m::r-- "$withheld"
chmod 0755 "$withheld/open"
lists() { getfacl -cp "$masked" "$plain" "$withheld" "$withheld/open" 2>/dev/null; }
lists >"$work/before"

# A run that ends by itself, with its exit code.
set +e
bash "$script" "$clone" -- bash -c "getfacl -cp '$masked' >'$work/masked-during'; getfacl -cp '$plain' >'$work/plain-during'; exit 3" \
    >"$work/said" 2>&1
code=$?
set -e
check "the command's exit code comes through" test "$code" = 3
check "during the run the mask of the masked folder is still r-x" grep -qx 'mask::r-x' "$work/masked-during"
check "the group's entry is still narrowed to r-x" grep -q '^group:users:rwx[[:space:]]*#effective:r-x' "$work/masked-during"
check "nobody may pass the masked folder" grep -qx 'user:nobody:--x' "$work/masked-during"
check "nobody may pass the closed folder, and its group gains nothing" \
    bash -c "grep -qx 'user:nobody:--x' '$work/plain-during' && grep -qx 'group::---' '$work/plain-during'"
check "the folder whose mask withholds search is left alone, and said so" grep -q "withholds search" "$work/said"
lists >"$work/after"
check "after the run every list is as before" cmp -s "$work/before" "$work/after"

# A run ended by SIGTERM long before its command would end.
rm -f "$work/started"
bash "$script" "$clone" -- bash -c "echo \$\$ >'$work/child'; getfacl -cp '$masked' >'$work/masked-during'; touch '$work/started'; sleep 120" \
    >/dev/null 2>&1 &
run=$!
for _ in $(seq 1 200); do [ -e "$work/started" ] && break; sleep 0.1; done
check "the command started" test -e "$work/started"
check "during the run the mask is still r-x" grep -qx 'mask::r-x' "$work/masked-during"
started=$(date +%s)
kill -TERM "$run"
set +e
wait "$run"
code=$?
set -e
took=$(( $(date +%s) - started ))
check "SIGTERM ends the run with 143" test "$code" = 143
check "at once, not when the command would have ended (${took} s)" test "$took" -lt 60
lists >"$work/after"
check "after SIGTERM every list is as before" cmp -s "$work/before" "$work/after"
child=$(cat "$work/child")
for _ in $(seq 1 100); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
check "the command was ended with it" bash -c "! kill -0 $child 2>/dev/null"

if [ "$failures" -gt 0 ]; then
    diff "$work/before" "$work/after" || true
    exit 1
fi
