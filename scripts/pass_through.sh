#!/usr/bin/env bash
# Runs a command with the user "nobody" let through every closed folder
# above the given ones (search only, never list or read), for the length of
# the run: one test runs the demonstration store as that user, which must
# reach the build and the shared folder, and a clone may sit under a
# private folder. Only as root with setfacl; otherwise the command runs as
# it is.
#
#   bash scripts/pass_through.sh FOLDER... -- COMMAND [ARGUMENT...]
#
# Each entry is added without recalculating the folder's ACL mask, so a
# mask that narrows a group's entry keeps narrowing it (a folder without
# one gets the group's own rights and search as its mask, which widens
# nothing); a folder whose mask withholds search is left as it is (said
# so). No folder's mode changes.
#
# What a run adds is recorded first in /var/lib/zel-testing/holds (root
# only, shared with the tests' throwaway accounts, testing/system_account.h,
# under one lock): its process and start time, and each folder with whether
# it had a mask. At the end, and at once on Ctrl-C or SIGTERM (the command,
# with what it started, is ended then), the run takes off its entries and
# the mask it made; an entry that another live run or test also holds stays
# until the last of them ends. A run killed outright (SIGKILL) is undone by
# the next run before it adds anything.
set -euo pipefail
tops=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    tops+=("$1")
    shift
done
if [ "${1:-}" != -- ] || [ $# -lt 2 ]; then
    echo "usage: $0 FOLDER... -- COMMAND [ARGUMENT...]" >&2
    exit 2
fi
shift
if [ "$(id -u)" != 0 ] || ! command -v setfacl >/dev/null; then
    exec "$@"
fi

state=/var/lib/zel-testing
holds=$state/holds
mkdir -p /var/lib
mkdir -m 0700 -p "$state" "$holds"
for d in "$state" "$holds"; do
    if [ -L "$d" ] || [ "$(stat -c '%u %a' "$d")" != "0 700" ]; then
        echo "ci: $d is not a folder only root may enter: nobody is not let through" >&2
        exec "$@"
    fi
done
uid=$(id -u nobody)
self=$holds/pass-through-$$

# The start time of a process (clock ticks since boot); empty when gone.
start_of() {
    local fields
    fields=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 0
    set -- $fields
    echo "${20}"
}
my_start=$(start_of $$)
lock() { exec 9>>"$state/lock"; flock 9; }
unlock() { exec 9>&-; }

# Field of a record: "pid", "start", "uid"; "folder" lines are "folder M PATH".
field() { sed -n "s/^$2 //p" "$1" | head -n 1; }
alive() {
    local pid start
    pid=$(field "$1" pid)
    start=$(field "$1" start)
    [ -n "$pid" ] && [ -n "$start" ] && [ "$(start_of "$pid")" = "$start" ]
}
# Whether a record other than $1 holds folder $2 (with uid $3 when given);
# prints the mask state that record saw before the first holder.
others_hold() {
    local r found=1
    for r in "$holds"/*; do
        [ -f "$r" ] && [ "$r" != "$1" ] || continue
        [ -z "${3:-}" ] || [ "$(field "$r" uid)" = "$3" ] || continue
        local line
        line=$(grep -F -x -e "folder 0 $2" -e "folder 1 $2" "$r" | head -n 1) || continue
        echo "${line:7:1}"
        found=0
    done
    return $found
}
acl() { getfacl -cpn "$1" 2>/dev/null | sed 's/[[:space:]#].*//'; }
mask_of() { acl "$1" | sed -n 's/^mask:://p'; }
has_named() { acl "$1" | grep -Eq '^(user|group):[^:]+:'; }
has_entry() { acl "$1" | grep -q "^user:$2:"; }

# Takes record $1's entry (uid $2) off folder $4; the last holder out
# takes off the mask the first one made ($3 = 0: the folder had none).
release() {
    if ! others_hold "$1" "$4" "$2" >/dev/null && has_entry "$4" "$2"; then
        setfacl -n -x "u:$2" "$4" || true
    fi
    if [ "$3" = 0 ] && ! others_hold "$1" "$4" >/dev/null && [ -n "$(mask_of "$4")" ] && ! has_named "$4"; then
        setfacl -n -x m:: "$4" || true
    fi
}
release_all() {
    local r=$1 u m p
    u=$(field "$r" uid)
    while read -r _ m p; do
        [ -d "$p" ] && release "$r" "$u" "$m" "$p"
    done < <(grep '^folder ' "$r")
}
write_self() {
    local temp
    temp=$(mktemp "$holds/.pass-through-$$.XXXXXX")
    { printf 'pid %s\nstart %s\nuid %s\n' $$ "$my_start" "$uid"
      printf 'folder %s\n' "${held[@]}"; } >"$temp"
    mv -f "$temp" "$self"
}

child=
done_already=
put_back() {
    [ -z "$done_already" ] || return 0
    done_already=1
    [ -f "$self" ] || return 0
    lock
    release_all "$self"
    rm -f "$self"
    unlock
}
on_signal() {
    trap - EXIT INT TERM
    if [ -n "$child" ]; then
        kill -TERM -- "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
    fi
    put_back
    exit "$1"
}
trap put_back EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

lock
# What earlier runs killed outright left (the tests' own accounts are
# undone by the tests).
for r in "$holds"/pass-through-*; do
    [ -f "$r" ] || continue
    if ! alive "$r"; then
        echo "ci: undoing what an earlier run that was killed left ($r)"
        release_all "$r"
        rm -f "$r"
    fi
done
held=()
for top in "${tops[@]}"; do
    [ -e "$top" ] || continue
    dir=$(readlink -f "$top")
    while [ "$dir" != / ]; do
        if [ "$(( 0$(stat -c %a "$dir") & 1 ))" = 0 ]; then
            mask=$(mask_of "$dir")
            shared=$(others_hold "$self" "$dir" "$uid" | head -n 1) || true
            if [ "${mask:2:1}" = - ]; then
                echo "ci: the access mask of $dir withholds search: nobody is not let through it"
            elif has_entry "$dir" "$uid" && [ -z "$shared" ]; then
                echo "ci: $dir already lets nobody through (not this run's entry; left as it is)"
            else
                had=$(others_hold "$self" "$dir" | head -n 1) || true
                [ -n "$had" ] || { [ -n "$mask" ] && had=1 || had=0; }
                held+=("$had $dir")
                write_self
                if [ -z "$shared" ]; then
                    echo "ci: letting nobody pass through $dir for this run (the demo test runs as nobody)"
                    if [ -n "$mask" ]; then
                        setfacl -n -m "u:$uid:x" "$dir"
                    else
                        group=$(acl "$dir" | sed -n 's/^group:://p')
                        setfacl -n -m "u:$uid:x,m::${group:0:2}x" "$dir"
                    fi
                fi
            fi
        fi
        dir=$(dirname "$dir")
    done
done
unlock

# In a process group of its own, so that a signal here ends all of it;
# waited for in the background, so that the traps run at once.
setsid "$@" &
child=$!
wait "$child"
