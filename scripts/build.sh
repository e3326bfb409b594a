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
# A compiler cache makes rebuilds in fresh clones (CI, other work trees) cheap.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  if [ "$sanitize" = ON ]; then
    # Light optimisation and line tables only: the sanitized build is for
    # tests, and compiles much faster this way.
    cmake -S . -B "$build_dir" "${generator[@]}" "${launcher[@]}" -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  else
    cmake -S . -B "$build_dir" "${generator[@]}" "${launcher[@]}" -DZEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
fi
cmake --build "$build_dir" -j "${ZEL_BUILD_JOBS:-$(nproc)}"
