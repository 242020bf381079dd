#!/usr/bin/env bash
# scripts/fuzz.sh [TARGET|all] [SECONDS] : build the libFuzzer targets with
# clang in build-fuzz/ and run TARGET (or every target, one after the other)
# for SECONDS each. New interesting inputs go to build-fuzz/corpus/<target>/;
# the kept seeds and regression inputs in fuzz/corpus/<target>/ are read too.
# Crashes are written to build-fuzz/crashes/<target>/. Non-zero on a crash.
#   scripts/fuzz.sh --check : every target for 2 s, starting from its kept
#   corpus (what ./test.sh does so a regression shows cheaply).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(json jsonpath sanitiser form cookie frame clean_path remote_ip ini template console_filter notify_sign)
what="${1:-all}"
seconds="${2:-60}"
jobs="${FUZZ_BUILD_JOBS:-4}"

scripts/install-deps.sh test

source scripts/compiler_cache.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZD_FUZZ=ON -DZD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
limits=(-max_len=8192 -timeout=10 -rss_limit_mb=2048)

if [ "$what" = "--check" ]; then
  # Every kept input, then a short search from them; a crash, a leak or a
  # hang fails. New inputs go to a scratch folder, never into fuzz/corpus.
  status=0
  for t in "${targets[@]}"; do
    scratch="build-fuzz/check-corpus/$t"
    rm -rf "$scratch" && mkdir -p "$scratch" build-fuzz/crashes/$t
    if ! build-fuzz/fuzz/fuzz_$t "${limits[@]}" -max_total_time=2 -artifact_prefix=build-fuzz/crashes/$t/ \
        "$scratch" fuzz/corpus/$t >build-fuzz/check-$t.log 2>&1; then
      echo "fuzz target $t fails on its kept corpus:" >&2
      tail -40 build-fuzz/check-$t.log >&2
      status=1
    fi
  done
  exit $status
fi

if [ "$what" != "all" ]; then targets=("$what"); fi
status=0
for t in "${targets[@]}"; do
  mkdir -p build-fuzz/corpus/$t build-fuzz/crashes/$t
  echo "== fuzz_$t for ${seconds}s"
  if ! build-fuzz/fuzz/fuzz_$t "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/$t/ build-fuzz/corpus/$t fuzz/corpus/$t; then
    status=1
  fi
done
exit $status
