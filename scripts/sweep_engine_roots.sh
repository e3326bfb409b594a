#!/usr/bin/env bash
# Removes the engine roots that test processes gone left in the temporary
# folder (${TMPDIR:-/tmp}): each process of a run with
# ZEL_FIREBIRD_ROOT_PER_PROCESS=1 lays out zel-firebird-<uid>-p<pid>-<start>
# (its id and start time). A root is kept while its process runs (the same
# id and start time: a later process under the same id is another one), or
# while a running process names it in ZEL_FIREBIRD_ROOT (a child of its
# process); a root without a start time (an earlier release's) while any
# process has its id. So another test run going on at the same time keeps
# its roots and their lock files. Only the account's own folders are looked
# at; a link in a root's place is removed, never followed.
set -uo pipefail
temp=${TMPDIR:-/tmp}
temp=${temp%/}
uid=$(id -u)

# The start time of process $1 (clock ticks since boot), empty when gone.
start_of() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    # After the name: the state, then 18 fields, then the start time.
    read -ra fields <<<"${stat##*) }"
    [ "${#fields[@]}" -ge 20 ] && echo "${fields[19]}"
}

# The roots running processes name (their environment as they were started).
named=$(cat /proc/[0-9]*/environ 2>/dev/null | tr '\0' '\n' | grep -a '^ZEL_FIREBIRD_ROOT=' | sort -u)

for root in "$temp"/zel-firebird-"$uid"-p*; do
    [ -e "$root" ] || [ -L "$root" ] || continue
    name=${root##*/}
    rest=${name#zel-firebird-"$uid"-p}
    pid=${rest%%-*}
    start=
    [ "$rest" != "$pid" ] && start=${rest#*-}
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    case "$start" in *[!0-9]*) continue ;; esac
    if [ -L "$root" ]; then
        [ "$(stat -c %u -- "$root")" = "$uid" ] && rm -f -- "$root"
        continue
    fi
    if [ ! -d "$root" ] || [ ! -O "$root" ]; then
        continue
    fi
    now=$(start_of "$pid")
    if [ -n "$now" ] && { [ -z "$start" ] || [ "$now" = "$start" ]; }; then
        continue
    fi
    if grep -qxF -- "ZEL_FIREBIRD_ROOT=$root" <<<"$named"; then
        continue
    fi
    rm -rf -- "$root"
done
exit 0
