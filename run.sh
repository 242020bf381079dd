#!/usr/bin/env bash
# ./run.sh : install what is missing, build, start the private MariaDB,
# create the database and conf/app.conf when absent, then serve.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/assets.sh
scripts/build.sh release
# The module programs go where the server starts them: bin/ of its working folder.
mkdir -p bin && cp -f build/bin/* bin/
scripts/mariadb.sh var/mariadb start
scripts/install.sh var/mariadb
# Tables, initial rows and the first administrator; completes an install that stopped half way.
build/zdbilling/zdinstall sql
listen_value() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" conf/app.conf | head -n1 | tr -d '\r'; }
host="$(listen_value domain | sed -e 's#^https\?://##')"
port="$(listen_value port)"
console="$(listen_value ConsolePath)"
echo "zdbilling serves http://${host:-127.0.0.1}:${port:-80}/ (Ctrl-C stops it)"
echo "console: http://${host:-127.0.0.1}:${port:-80}/client (sign in as admin; its passwords were printed once at the first install), then /${console:-rConsole}"
# The server, and beside it the scheduler that calls its task words from
# this host (activation of ordered services, renewals, expiry, mail); both
# stop together.
build/zdbilling/zdbilling &
server=$!
scripts/task-scheduler.sh &
scheduler=$!
trap 'kill "$scheduler" 2>/dev/null; kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' INT TERM
trap 'kill "$scheduler" 2>/dev/null' EXIT
set +e
wait "$server"
status=$?
kill "$scheduler" 2>/dev/null
exit "$status"
