#!/usr/bin/env bash
# money_fault_run.sh BINARY: runs the database-kill test BINARY against a
# MariaDB instance of its own (below the build folder, its own port), never
# the instance the other tests share, and stops that instance afterwards.
set -euo pipefail
binary="${1:?test binary}"
src="${ZD_SOURCE_DIR:?}"
inst="${ZD_BINARY_DIR:?}/var/mariadb-fault"
"$src/scripts/mariadb.sh" "$inst" start
trap '"$src/scripts/mariadb.sh" "$inst" stop' EXIT
set -a
eval "$("$src/scripts/mariadb.sh" "$inst" env)"
set +a
export ZD_FAULT_DB_DIR="$inst"
"$binary"
