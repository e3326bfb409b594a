#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and prepares a store in a home
# folder: for now a ready checkout database HOME/DADOS/ZELOFF.FDB with its
# seed rows (an existing one is kept). Usage: scripts/run.sh [HOME]
# (default: ./home)
set -euo pipefail
cd "$(dirname "$0")/.."
home=${1:-$PWD/home}
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p "$home"
build/db/zel-create-db --home "$home"
