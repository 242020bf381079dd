#!/usr/bin/env bash
# bench/money_workload.sh : the long form of the random workload on the books
# (tests/zdbilling/money_workload.h): fifty customers and a reseller order,
# renew, upgrade, remove, top up (the gateway repeating and reordering its
# notifications), redeem gift cards and withdraw commission through the real
# server for RUN_SECONDS (default 300) while the task URLs run; then the
# books' audit (zdmoneycheck). With FAULT=1 it also runs the database-kill
# form (its database killed a third of the way in and started again).
# Prints the operations per second and the breaks found (aim: 0).
# Runs the test build (scripts/build.sh test; BUILD_DIR for another) on a
# MariaDB instance of its own under the build folder, which it starts and
# stops. Run by hand; never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-$PWD/build-test}"
secs="${RUN_SECONDS:-300}"
workload="$build/tests/zdbilling/zdbilling_money_workload_test"
fault="$build/tests/zdbilling/zdbilling_money_fault_run"
[ -x "$workload" ] || { echo "build first: scripts/build.sh test" >&2; exit 2; }
export ZD_SOURCE_DIR="$PWD" ZD_BINARY_DIR="$build" TZ=Asia/Shanghai ZD_WORKLOAD_SECONDS="$secs"
inst="$build/var/mariadb-bench"
scripts/mariadb.sh "$inst" start
trap 'scripts/mariadb.sh "$inst" stop' EXIT
log="$(mktemp /tmp/zdbench-money-XXXXXX.log)"
echo "money workload: $secs s, $(nproc) processors, log $log"
set +e
( set -a; eval "$(scripts/mariadb.sh "$inst" env)"; set +a; "$workload" ) >"$log" 2>&1
status=$?
if [ "${FAULT:-0}" = 1 ]; then
  echo "database-kill form: $secs s"
  bash tests/zdbilling/money_fault_run.sh "$fault" >>"$log" 2>&1 || status=1
fi
set -e
grep -E '^workload seed|^  [a-z]|^operations:|^BREAK|^money check|^breaks found|^while the database|^order after' "$log"
exit "$status"
