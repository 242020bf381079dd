#!/usr/bin/env bash
# scripts/build.sh release|test : configure and build with CMake + Ninja.
#   release -> build/       (optimised, no tests)
#   test    -> build-test/  (AddressSanitizer + UBSan, tests; warnings are errors under CI)
#              -g1 keeps file:line in sanitizer reports; full -g made every test
#              binary 100-250 MB and a build tree of 15+ GB. -Og: what the
#              sanitizers catch does not need -O1's passes, which cost a third
#              of the library code's compile time.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
jobs="${ZD_JOBS:-$(nproc)}"
source scripts/compiler_cache.sh
case "$kind" in
  release)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZD_TESTS=OFF "${launcher[@]}" >/dev/null
    cmake --build build -j"$jobs"
    ;;
  test)
    werror=OFF
    [ -n "${CI:-}" ] && werror=ON
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -Og" \
      -DZD_SANITIZE=ON -DZD_WERROR="$werror" "${launcher[@]}" >/dev/null
    cmake --build build-test -j"$jobs"
    ;;
  *) echo "usage: scripts/build.sh release|test" >&2; exit 2 ;;
esac
