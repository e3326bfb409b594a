#!/usr/bin/env bash
# Configures and builds the tree. Usage: scripts/build.sh [--sanitize|--fuzz] [BUILD_DIR]
# --fuzz builds only the fuzz targets, with clang (default folder build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
fuzz=OFF
if [ "${1:-}" = "--sanitize" ]; then sanitize=ON; shift; fi
if [ "${1:-}" = "--fuzz" ]; then fuzz=ON; shift; fi
build_dir=${1:-build}
[ "$sanitize" = ON ] && [ $# -eq 0 ] && build_dir=build-asan
[ "$fuzz" = ON ] && [ $# -eq 0 ] && build_dir=build-fuzz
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
  if [ "$fuzz" = ON ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" "${generator[@]}" "${launcher[@]}" -DZEL_FUZZ=ON \
      -DZEL_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  elif [ "$sanitize" = ON ]; then
    # Light optimisation and line tables only: the sanitized build is for
    # tests, and compiles much faster this way.
    cmake -S . -B "$build_dir" "${generator[@]}" "${launcher[@]}" -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
  else
    cmake -S . -B "$build_dir" "${generator[@]}" "${launcher[@]}" -DZEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
fi
if [ "$fuzz" = ON ]; then
  cmake --build "$build_dir" -j "${ZEL_BUILD_JOBS:-$(nproc)}" --target fuzz_all
else
  cmake --build "$build_dir" -j "${ZEL_BUILD_JOBS:-$(nproc)}"
fi
