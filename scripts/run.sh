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
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p "$home"
home=$(cd "$home" && pwd)
exec build/demo/zel-demo --home "$home" "${flags[@]}"
