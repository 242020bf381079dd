#!/usr/bin/env bash
# ./test.sh : install what is missing, build with sanitizers, start a private
# MariaDB for the run, run every test, stop the instance. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
scripts/browser-deps.sh
scripts/assets.sh
scripts/build.sh test
# The parsers' fuzz targets over their kept inputs (clang build in build-fuzz/),
# on a whole run only.
if [ $# -eq 0 ]; then scripts/fuzz.sh --check; fi
inst=var/mariadb-test
scripts/mariadb.sh "$inst" start
trap 'scripts/mariadb.sh "$inst" stop' EXIT
set -a
eval "$(scripts/mariadb.sh "$inst" env)"
set +a
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A test that fails is run once more before the run counts it: with every
# core busy, a sanitizer-built module program can miss its 2-second start
# deadline ("Registration timed out"); a real fault fails both runs.
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"
