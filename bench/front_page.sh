#!/usr/bin/env bash
# bench/front_page.sh [seconds] : the default theme's home page from the page
# cache of zdbilling against the same bytes as a static file from nginx
# (Debian's nginx-light), both measured with wrk in the same run
# (keep-alive, 50 connections); prints requests per second, the ratio
# zdbilling / nginx (aim: >= 0.8) and the rate of uncached renderings of the
# same page (a copy marked <!--no-cache-->, so every request renders it).
# Needs a running private MariaDB (scripts/mariadb.sh var/mariadb start, or
# MARIADB_INSTANCE=var/mariadb-test); makes and drops its own database.
# PROGRAM picks another binary (default: the release build).
# Run by hand after scripts/build.sh release; never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
program="${PROGRAM:-$PWD/build/zdbilling/zdbilling}"
inst="${MARIADB_INSTANCE:-var/mariadb}"
[ -x "$program" ] || { echo "build first: scripts/build.sh release" >&2; exit 2; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx-light (scripts/install-deps.sh)" >&2; exit 2; }
eval "$(scripts/mariadb.sh "$inst" env)"
sql() { scripts/mariadb.sh "$inst" sql "$@"; }
echo "SELECT 1" | sql -N >/dev/null || { echo "start the database: scripts/mariadb.sh $inst start" >&2; exit 2; }

dir="$(mktemp -d /tmp/zdbench-XXXXXX)"
dbname="zdbench_front_$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "DROP DATABASE IF EXISTS \`$dbname\`" | sql >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

. "$(dirname "$0")/lib.sh"
zport="$(free_port)"
nport="$(free_port)"

# A database with the schema, the seed rows and a small catalogue and news list.
echo "CREATE DATABASE \`$dbname\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" | sql
{
  echo "USE \`$dbname\`;"
  cat sql/schema.sql sql/seed.sql
  echo "INSERT INTO producttype (name, ename, sort) VALUES ('Cloud servers','cloud',1),('Web hosting','host',2),('Domains','dom',3);"
  for i in $(seq 20); do echo "INSERT INTO news (title, content, ntype, time) VALUES ('News $i','<p>Text $i</p>',1,$((1760000000 + i * 3600)));"; done
} | sql

mkdir -p "$dir/conf" "$dir/templates/frontend" "$dir/static" "$dir/nginx"
cp -r templates/frontend/default "$dir/templates/frontend/"
{ cat templates/frontend/default/index.html; echo "<!--no-cache-->"; } >"$dir/templates/frontend/default/index_nocache.html"
chmod 755 "$dir" "$dir/static"  # nginx workers run as another user
cat >"$dir/conf/app.conf" <<CONF
[listen]
domain = 127.0.0.1
port = $zport
[mysql]
dbhost = $ZD_MYSQL_HOST
dbport = $ZD_MYSQL_PORT
dbuser = $ZD_MYSQL_USER
dbpass = $ZD_MYSQL_PASS
dbname = $dbname
charset = utf8mb4
db_max_conn = 50
db_max_idle = 20
CONF
write_nginx_conf "$dir" "$nport"

(cd "$dir" && exec "$program" >"$dir/zdbilling.out" 2>&1) &
pids+=($!)
url_z="http://127.0.0.1:$zport/"
for _ in $(seq 100); do curl -fs -o /dev/null "$url_z" && break; sleep 0.1; done
curl -fs "$url_z" >"$dir/static/home.html" || { echo "zdbilling does not answer; its output:" >&2; cat "$dir/zdbilling.out" >&2; exit 1; }
grep -q "News 20" "$dir/static/home.html" || { echo "the home page was not rendered" >&2; exit 1; }
chmod 644 "$dir/static/home.html"
nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" 2>"$dir/nginx/start.log" &
pids+=($!)
url_n="http://127.0.0.1:$nport/static/home.html"
url_u="http://127.0.0.1:$zport/index_nocache.html"
for _ in $(seq 50); do curl -fs -o /dev/null "$url_n" && break; sleep 0.1; done
cmp -s <(curl -fs "$url_z") <(curl -fs "$url_n") || { echo "not the same bytes" >&2; exit 1; }

compare_rounds "home page from the page cache: $(wc -c <"$dir/static/home.html") bytes" "$url_z" "$url_n" "$secs"
echo "uncached renderings of the home page: $(rps "$url_u" "$secs") requests/s"
