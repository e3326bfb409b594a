#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole store on this
# machine in the foreground (see demo/main.cpp and testing/demo_store/):
# the private Firebird server holding the back office, the store server on
# 127.0.0.1:2517, the fake tax authority, the invoice service on
# 127.0.0.1:2525, the fake TEF manager and PIX bank, the checkout's database
# loaded from the store, and the checkout on $DISPLAY (else on Xvfb).
# Ctrl-C stops every program in reverse order.
# Usage: scripts/run.sh [HOME] [--no-start] [--reset] [--offscreen] [--free-ports]
#   HOME         the store's folder (default ./home)
#   --no-start   only prepare HOME
#   --reset      rebuild HOME from nothing
#   --offscreen  the checkout without a window
#   --free-ports the store server and the invoice service on free ports
# ZEL_BUILD_DIR names the build folder (default build). Another user's
# build that is current is run as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
home=$PWD/home
flags=()
for arg in "$@"; do
  case "$arg" in
    --no-start|--reset|--offscreen|--free-ports) flags+=("$arg") ;;
    -*) echo "usage: scripts/run.sh [HOME] [--no-start] [--reset] [--offscreen] [--free-ports]" >&2; exit 2 ;;
    *) home=$arg ;;
  esac
done
build=${ZEL_BUILD_DIR:-build}
bash scripts/setup.sh
if [ -d "$build" ] && [ ! -w "$build" ]; then
  # Another user's build: this one cannot write its log, so it is run as it
  # is when no source is newer than its last build, and its owner is asked
  # to build it otherwise.
  newer=""
  if [ -f "$build/.ninja_log" ]; then
    newer=$(find . \( -name 'build*' -o -name .git -o -name home \) -prune -o -type f \
              -newer "$build/.ninja_log" -print -quit 2>/dev/null)
  else
    newer="(never built)"
  fi
  if [ -z "$newer" ] && [ -x "$build/demo/zel-demo" ]; then
    echo "run.sh: $build is another user's and up to date: running it as it is"
  else
    echo "run.sh: $build is another user's and not up to date ($newer is newer);" >&2
    echo "        ask its owner to run 'bash scripts/build.sh $build'," >&2
    echo "        or run the store from it as it is: $build/demo/zel-demo --home HOME" >&2
    exit 1
  fi
else
  bash scripts/build.sh "$build"
fi
if ! mkdir -p "$home" 2>/dev/null || [ ! -w "$home" ]; then
  echo "run.sh: cannot write $home; give a folder of your own: bash scripts/run.sh ~/zel-loja" >&2
  exit 1
fi
home=$(cd "$home" && pwd)
exec "$build/demo/zel-demo" --home "$home" "${flags[@]}"
