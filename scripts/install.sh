#!/usr/bin/env bash
# scripts/install.sh INSTANCE_DIR : the first-run install of this checkout.
# Creates conf/app.conf (random enKey and salts) and the database when they are absent.
# Safe to run again, also after an interruption: nothing present is changed, and
# conf/app.conf appears whole or not at all. The tables, initial rows and first
# administrator come from zdinstall, which completes an interrupted install.
set -euo pipefail
cd "$(dirname "$0")/.."
inst="${1:-var/mariadb}"
eval "$(scripts/mariadb.sh "$inst" env)"
dbname="${ZD_DBNAME:-zdbilling}"

. scripts/random_secret.sh

umask 077
mkdir -p conf
if [ ! -f conf/app.conf ]; then
  # Written beside and moved into place, so that an interrupted run never
  # leaves a partial file that the next run would take as written.
  tmp="$(mktemp conf/app.conf.XXXXXX)"
  cat >"$tmp" <<CONF
[listen]
domain = 127.0.0.1
port = ${ZD_PORT:-8080}
; Secrets of this installation; see conf/app.conf.example for every key.
enKey = $(random_secret 32)
PasswordSalt = $(random_secret 16)
KeySalt = $(random_secret 16)

[mysql]
dbhost = $ZD_MYSQL_HOST
dbport = $ZD_MYSQL_PORT
dbuser = $ZD_MYSQL_USER
dbpass = $ZD_MYSQL_PASS
dbname = $dbname
charset = utf8mb4
db_max_conn = 100
db_max_idle = 30
CONF
  chmod 600 "$tmp"
  mv -f "$tmp" conf/app.conf
  echo "wrote conf/app.conf"
fi

if ! echo "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='$dbname'" \
    | scripts/mariadb.sh "$inst" sql -N | grep -q 1; then
  echo "CREATE DATABASE \`$dbname\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" | scripts/mariadb.sh "$inst" sql
  echo "created database $dbname"
fi
