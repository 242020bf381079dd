#!/usr/bin/env bash
# scripts/build.sh release|test : configure and build with CMake + Ninja.
#   release -> build/       (optimised, no tests)
#   test    -> build-test/  (AddressSanitizer + UBSan, tests; warnings are errors under CI)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
jobs="${ZD_JOBS:-$(nproc)}"
# ccache (kept between runs in ~/.cache/ccache) makes a rebuild of an unchanged
# file, in this checkout or any other clone of it, a cache hit: paths are
# hashed relative to the checkout, so clean clones share the cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
case "$kind" in
  release)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZD_TESTS=OFF "${launcher[@]}" >/dev/null
    cmake --build build -j"$jobs"
    ;;
  test)
    werror=OFF
    [ -n "${CI:-}" ] && werror=ON
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DZD_SANITIZE=ON -DZD_WERROR="$werror" "${launcher[@]}" >/dev/null
    cmake --build build-test -j"$jobs"
    ;;
  *) echo "usage: scripts/build.sh release|test" >&2; exit 2 ;;
esac
