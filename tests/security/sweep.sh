#!/usr/bin/env bash
# tests/security/sweep.sh : the full attack sweep over the current checkout.
#   - sqlmap at level 3, risk 2 over every parameter of every word the
#     dispatch tables and served pages name (the CI run takes a small sample
#     at level 1, risk 1);
#   - the stored-script sweep in headless Chromium;
#   - the cross-site sweep.
# Builds what it needs (build-test/, sanitizers), starts the private MariaDB
# of this checkout, runs the three sweep binaries and prints their figures.
# Non-zero when any sweep fails.
#
# Settings (environment):
#   ZD_SQLMAP_JOBS   sqlmap processes at once (default: cores / 2, at least 2)
#   ZD_SQLMAP_LEVEL  sqlmap --level (default 3)
#   ZD_SQLMAP_RISK   sqlmap --risk (default 2)
#   ZD_SQLMAP_SAMPLE parameters per door, 0 = all (default 0)
#   ZD_SQLMAP_TECHNIQUE sqlmap --technique (default BEUSTQ: all of them)
#   ZD_SQLMAP_DOORS  some doors only, comma-separated: console, area (the
#                    client area's words), ajax, process, client, api
#                    (default: all)
#   ZD_SQLMAP_BUDGET seconds after which no further sqlmap run starts
#                    (default 0: none). Every parameter of every word is
#                    attacked once before its repeats under other actions
#                    and methods, so a cut run still covers each of them.
#   ZD_SQLMAP_SKIP_DONE the ZD_SQLMAP_OUT of an earlier run, cut by its
#                    budget: what it settled is not attacked again
#   ZD_SQLMAP_REVERSE=1 takes the work from its end (a second sweep beside
#                    a running one, with ZD_SQLMAP_SKIP_DONE on its folder)
#   ZD_SQLMAP_OUT    where sqlmap's logs and targets.json go
#                    (default build-test/artifacts/sqlmap-sweep)
#   ZD_JOBS          build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
scripts/install-deps.sh test
scripts/browser-deps.sh
scripts/assets.sh
export ZD_JOBS="${ZD_JOBS:-$(nproc)}"
if [ -f build-test/build.ninja ]; then
  # The tree is configured (./test.sh or scripts/build.sh test ran): only the sweeps.
  cmake --build build-test -j"$ZD_JOBS" --target security_sqlmap_sweep_test security_stored_script_sweep_test \
    security_cross_site_sweep_test
else
  scripts/build.sh test
fi

inst=var/mariadb-test
scripts/mariadb.sh "$inst" start
trap 'scripts/mariadb.sh "$inst" stop' EXIT
set -a
eval "$(scripts/mariadb.sh "$inst" env)"
set +a
cores=$(nproc)
export ZD_SQLMAP_JOBS="${ZD_SQLMAP_JOBS:-$(( cores / 2 > 2 ? cores / 2 : 2 ))}"
export ZD_SQLMAP_LEVEL="${ZD_SQLMAP_LEVEL:-3}" ZD_SQLMAP_RISK="${ZD_SQLMAP_RISK:-2}"
export ZD_SQLMAP_SAMPLE="${ZD_SQLMAP_SAMPLE:-0}" ZD_SQLMAP_TECHNIQUE="${ZD_SQLMAP_TECHNIQUE:-BEUSTQ}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for t in cross_site_sweep stored_script_sweep sqlmap_sweep; do
  log="build-test/artifacts/security-$t.log"
  mkdir -p build-test/artifacts
  echo "== $t (log: $log)"
  # The full sqlmap sweep takes hours: the binary itself, without CTest's time-out.
  if ! (cd build-test && TZ=Asia/Shanghai ZD_SOURCE_DIR="$root" ZD_BINARY_DIR="$root/build-test" \
        "tests/security/security_${t}_test") >"$log" 2>&1; then
    status=1
    echo "   FAILED"
  fi
  grep -a '^\[.* sweep\]' "$log" | sed 's/^/   /' || true
done
echo "sqlmap logs: ${ZD_SQLMAP_OUT:-build-test/artifacts/sqlmap-sweep} (targets.json lists every request shape)"
exit $status
