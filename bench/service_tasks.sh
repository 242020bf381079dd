#!/usr/bin/env bash
# bench/service_tasks.sh : the scheduled service tasks over 1,000 and 10,000
# services. Prints the time per service of
#   - the status task (/process?c=checkservicestatus): one pass that sends
#     the first renewal notice to every service, then one pass that expires
#     every service;
#   - the overdue task (/process?c=runservicetask): CALLS calls (default
#     300), each suspending one expired service of a table of N expired ones;
# and, as the result, the ratio of the time per service at 10,000 to that
# at 1,000 (aim: at most 1.2: no per-service query grows with the table).
# Needs a running private MariaDB (scripts/mariadb.sh var/mariadb start, or
# MARIADB_INSTANCE=var/mariadb-test); makes and drops its own database.
# Run by hand after scripts/build.sh release (PROGRAM=... for another
# build); never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
program="${PROGRAM:-$PWD/build/zdbilling/zdbilling}"
inst="${MARIADB_INSTANCE:-var/mariadb}"
calls="${CALLS:-300}"
[ -x "$program" ] || { echo "build first: scripts/build.sh release" >&2; exit 2; }
eval "$(scripts/mariadb.sh "$inst" env)"
sql() { scripts/mariadb.sh "$inst" sql "$@"; }
echo "SELECT 1" | sql -N >/dev/null || { echo "start the database: scripts/mariadb.sh $inst start" >&2; exit 2; }

. "$(dirname "$0")/lib.sh"
dir="$(mktemp -d /tmp/zdbench-XXXXXX)"
dbname="zdbench_tasks_$$"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  echo "DROP DATABASE IF EXISTS \`$dbname\`" | sql >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

zport="$(free_port)"
echo "CREATE DATABASE \`$dbname\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" | sql
{
  echo "USE \`$dbname\`;"
  cat sql/schema.sql sql/seed.sql
  echo "INSERT INTO producttype (id, name, ename) VALUES (60, 'VPS', 'vps');"
  echo "INSERT INTO productgroup (id, name, ptid) VALUES (50, 'Cloud', 60);"
  echo "INSERT INTO products (id, pgid, name, stock, price, module) VALUES (201, 50, 'Plain', -1, '{}', 0);"
  echo "UPDATE sysconfig SET value='{\"email_service_renew\":\"1\",\"sms_service_renew\":\"1\",\"email_service_del\":\"1\",\"sms_service_del\":\"1\"}' WHERE type=0 AND ename='notification';"
} | sql

mkdir -p "$dir/conf" "$dir/static/dbbackup"
cat >"$dir/conf/app.conf" <<CONF
[listen]
domain = 127.0.0.1
port = $zport
enKey = bench-installation-key
[mysql]
dbhost = $ZD_MYSQL_HOST
dbport = $ZD_MYSQL_PORT
dbuser = $ZD_MYSQL_USER
dbpass = $ZD_MYSQL_PASS
dbname = $dbname
charset = utf8mb4
CONF
(cd "$dir" && exec "$program" >"$dir/zdbilling.out" 2>&1) &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$zport/process?c=none" && break
  sleep 0.1
done

# fill N STATUS ETIME_OFFSET: N services of 1,000 owners (all else emptied).
fill() {
  local n="$1" status="$2" offset="$3"
  python3 - "$n" "$status" "$offset" <<'PY' | sql "$dbname"
import sys, time
n, status, offset = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
now = int(time.time())
print("DELETE FROM services; DELETE FROM tickets; DELETE FROM mails; DELETE FROM pays; DELETE FROM logs;")
print("DELETE FROM users WHERE id >= 1000;")
print("INSERT INTO users (id, username, phone) VALUES " +
      ",".join("(%d, 'u%d', '13800138000')" % (1000 + i, i) for i in range(1000)) + ";")
for start in range(0, n, 1000):
    rows = ",".join("(%d, 201, 60, %d, %d, %s, 30, 1, 1, 1)" % (1000 + i % 1000, now - 20 * 86400, now + offset, status)
                    for i in range(start, min(n, start + 1000)))
    print("INSERT INTO services (userid, pid, ptid, stime, etime, status, price, mothod, cycle, autorenew) VALUES %s;" % rows)
print("ANALYZE TABLE services;")
PY
}

# seconds of COUNT calls of the task WORD, one connection kept alive.
run() {
  python3 - "$zport" "$1" "$2" <<'PY'
import http.client, sys, time
port, word, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
t = time.perf_counter()
for _ in range(count):
    c.request("GET", "/process?c=" + word)
    c.getresponse().read()
print("%.6f" % (time.perf_counter() - t))
PY
}

declare -A status_per overdue_per
for n in 1000 10000; do
  fill "$n" 0 $((5 * 86400))
  a="$(run checkservicestatus 1)"
  echo "UPDATE services SET etime=UNIX_TIMESTAMP()-3600" | sql "$dbname"
  b="$(run checkservicestatus 1)"
  got="$(echo "SELECT CONCAT(SUM(status=4), '/', (SELECT COUNT(*) FROM tickets)) FROM services" | sql -N "$dbname")"
  status_per[$n]="$(python3 -c "print('%.1f' % (($a + $b) / $n * 1e6))")"
  echo "status task, $n services: notices ${a}s, expiry ${b}s (expired/tickets $got): ${status_per[$n]} us per service"

  fill "$n" 4 $((-2 * 86400))
  c="$(run runservicetask "$calls")"
  overdue_per[$n]="$(python3 -c "print('%.1f' % ($c / $calls * 1e6))")"
  done_="$(echo "SELECT COUNT(*) FROM services WHERE checktime>0" | sql -N "$dbname")"
  echo "overdue task, $n expired services: $calls calls in ${c}s ($done_ handled): ${overdue_per[$n]} us per service"
done
python3 -c "print('status task: time per service at 10,000 / at 1,000: %.2f' % (${status_per[10000]} / ${status_per[1000]}))"
python3 -c "print('overdue task: time per service at 10,000 / at 1,000: %.2f' % (${overdue_per[10000]} / ${overdue_per[1000]}))"
