#!/usr/bin/env bash
# Configures and builds the tree. Usage: scripts/build.sh [--sanitize] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then sanitize=ON; shift; fi
build_dir=${1:-build}
[ "$sanitize" = ON ] && [ $# -eq 0 ] && build_dir=build-asan
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  if [ "$sanitize" = ON ]; then
    # Light optimisation and line tables only: the sanitized build is for
    # tests, and compiles much faster this way.
    cmake -S . -B "$build_dir" "${generator[@]}" -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  else
    cmake -S . -B "$build_dir" "${generator[@]}" -DZEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
fi
cmake --build "$build_dir" -j "$(nproc)"
