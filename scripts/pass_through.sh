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
# one gets the group's own rights as its mask); a folder whose mask
# withholds search is left as it is (said so). No folder's mode changes.
# Every list comes back as it was when the command ends, and at once on
# Ctrl-C or SIGTERM: the command (with what it started) is ended then, the
# lists put back, and this script exits.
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

saved=$(mktemp)
child=
put_back() {
    # Every opened folder's access list as it was before this run.
    if [ -s "$saved" ] && ! setfacl --restore="$saved"; then
        echo "ci: could not put back the access lists saved in $saved" >&2
        return
    fi
    rm -f "$saved"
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

for top in "${tops[@]}"; do
    [ -e "$top" ] || continue
    dir=$(readlink -f "$top")
    while [ "$dir" != / ]; do
        if [ "$(( 0$(stat -c %a "$dir") & 1 ))" = 0 ] \
            && ! getfacl -cp "$dir" 2>/dev/null | grep -q '^user:nobody:'; then
            mask=$(getfacl -cp "$dir" 2>/dev/null | grep '^mask::' || true)
            if [ "${mask:8:1}" = - ]; then
                echo "ci: the access mask of $dir withholds search: nobody is not let through it"
            else
                echo "ci: letting nobody pass through $dir for this run (the demo test runs as nobody)"
                getfacl -p "$dir" >>"$saved"
                if [ -n "$mask" ]; then
                    setfacl -n -m u:nobody:x "$dir"
                else
                    # No mask yet: the one made is the group's own rights and
                    # nobody's search, which narrows and widens nothing.
                    setfacl -m u:nobody:x "$dir"
                fi
            fi
        fi
        dir=$(dirname "$dir")
    done
done

# In a process group of its own, so that a signal here ends all of it;
# waited for in the background, so that the traps run at once.
setsid "$@" &
child=$!
wait "$child"
