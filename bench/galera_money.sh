#!/usr/bin/env bash
# bench/galera_money.sh : the money workload (tests/zdbilling/money_workload.h)
# on a three-node MariaDB Galera cluster of its own, against one plain
# MariaDB server in the same run.
#
# The cluster: three mariadbd nodes with galera-4 on loopback ports (their
# data, logs and passwords under the build folder's var/galera-bench),
# HAProxy in front (round robin, a node counts only while Galera reports it
# Synced). The workload reaches the cluster through the proxy; a second
# writer sends WRITER_RATE (default 300) statements a second straight to
# node 2, updating the same customers' and products' rows (columns no money
# rule reads); node 3 is killed (SIGKILL) a third of the way in, its
# position recovered (mariadbd --wsrep-recover) and it is started again, to
# rejoin by incremental state transfer. Then every node is audited with
# zdmoneycheck and the money tables' checksums are compared across nodes.
# Prints: breaks per node, the checksums, the give-ups and re-runs after
# conflicts, and operations per second cluster vs one server.
#
# RUN_SECONDS (default 90) per workload; the test build (scripts/build.sh
# test; BUILD_DIR for another). Installs galera-4, mariadb-server and
# haproxy from Debian when missing. Everything listens on 127.0.0.1. Run by
# hand; never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build="${BUILD_DIR:-$PWD/build-test}"
secs="${RUN_SECONDS:-90}"
rate="${WRITER_RATE:-300}"
workload="$build/tests/zdbilling/zdbilling_money_workload_test"
moneycheck="$build/zdbilling/zdmoneycheck"
[ -x "$workload" ] && [ -x "$moneycheck" ] || { echo "build first: scripts/build.sh test" >&2; exit 2; }

missing=()
for pkg in galera-4 mariadb-server haproxy; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
# The Debian service is not ours: keep the packaged instances stopped.
command -v systemctl >/dev/null && systemctl stop haproxy 2>/dev/null || true

work="$build/var/galera-bench"
rm -rf "$work"
mkdir -p "$work"
chmod 711 "$work"
# The nodes run as an unprivileged user: a state transfer's rsync daemon
# started by root would write as "nobody" and be refused.
user="$(id -un)"
if [ "$user" = root ] && id mysql >/dev/null 2>&1; then user=mysql; fi
export ZD_SOURCE_DIR="$PWD" ZD_BINARY_DIR="$build" TZ=Asia/Shanghai ZD_WORKLOAD_SECONDS="$secs"
log="$work/bench.log"
pids_to_end=()

declare -A sql_port gcomm_port ist_port sst_port
for n in 1 2 3; do
  sql_port[$n]="$(free_port)"; gcomm_port[$n]="$(free_port)"; ist_port[$n]="$(free_port)"; sst_port[$n]="$(free_port)"
done
proxy_port="$(free_port)"
cluster="gcomm://127.0.0.1:${gcomm_port[1]},127.0.0.1:${gcomm_port[2]},127.0.0.1:${gcomm_port[3]}"

node_dir() { echo "$work/node$1"; }
node_pid() { cat "$(node_dir "$1")/mysqld.pid" 2>/dev/null; }
root_sql() { mariadb --defaults-file="$work/root$1.cnf" -N -B "${@:2}"; }

# The options of node N (the cluster's own requirements included).
node_options() {
  local n="$1" d; d="$(node_dir "$n")"
  echo --no-defaults --datadir="$d/data" --socket="$d/mysqld.sock" --port="${sql_port[$n]}" \
    --bind-address=127.0.0.1 --pid-file="$d/mysqld.pid" --user="$user" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci --skip-name-resolve \
    --max-connections=600 --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB \
    --wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so --wsrep-cluster-name=zdbench \
    --wsrep-cluster-address="$cluster" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:${gcomm_port[$n]}" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${gcomm_port[$n]};ist.recv_addr=127.0.0.1:${ist_port[$n]};gcache.size=512M" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${sst_port[$n]}" --wsrep-sync-wait=1
}

start_node() {
  local n="$1" d; d="$(node_dir "$n")"
  # shellcheck disable=SC2046
  setsid /usr/sbin/mariadbd $(node_options "$n") --log-error="$d/mysqld.log" "${@:2}" </dev/null >/dev/null 2>&1 &
}

# Waits until node N reports Synced.
wait_synced() {
  local n="$1" state=""
  for _ in $(seq 1 600); do
    state="$(root_sql "$n" -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2 || true)"
    [ "$state" = Synced ] && return 0
    sleep 0.2
  done
  echo "node $n did not reach Synced (state: ${state:-none}); see $(node_dir "$n")/mysqld.log" >&2
  tail -n 20 "$(node_dir "$n")/mysqld.log" >&2
  return 1
}

stop_node() {
  local n="$1" pid; pid="$(node_pid "$n")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  mariadb-admin --defaults-file="$work/root$n.cnf" shutdown 2>/dev/null || kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.2; done
}

cleanup() {
  for pid in "${pids_to_end[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/haproxy.pid" ] && kill "$(cat "$work/haproxy.pid")" 2>/dev/null || true
  for n in 3 2 1; do stop_node "$n"; done
  scripts/mariadb.sh "$work/plain" stop 2>/dev/null || true
}
trap cleanup EXIT

. scripts/random_secret.sh
rootpw="$(random_secret)"; apppw="$(random_secret)"
for n in 1 2 3; do
  printf '[client]\nuser=root\npassword=%s\nsocket=%s\n' "$rootpw" "$(node_dir "$n")/mysqld.sock" >"$work/root$n.cnf"
done
printf '[client]\nuser=zdbilling\npassword=%s\n' "$apppw" >"$work/check.cnf"
chmod 600 "$work"/*.cnf

# Node 1 first, with the accounts; nodes 2 and 3 start from a copy of its
# cleanly stopped datadir, so that they join without a full state transfer.
mkdir -p "$(node_dir 1)"
chown "$user" "$(node_dir 1)"
mariadb-install-db --no-defaults --datadir="$(node_dir 1)/data" --user="$user" \
  --auth-root-authentication-method=normal --skip-test-db >"$work/install.log" 2>&1
start_node 1 --wsrep-new-cluster
for _ in $(seq 1 300); do
  mariadb-admin --no-defaults --socket="$(node_dir 1)/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
  sleep 0.2
done
mariadb --no-defaults --socket="$(node_dir 1)/mysqld.sock" -uroot <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED BY '$rootpw';
CREATE USER 'zdbilling'@'127.0.0.1' IDENTIFIED BY '$apppw';
GRANT ALL PRIVILEGES ON *.* TO 'zdbilling'@'127.0.0.1';
SQL
wait_synced 1
stop_node 1
for n in 2 3; do
  mkdir -p "$(node_dir "$n")"; chown "$user" "$(node_dir "$n")"; cp -a "$(node_dir 1)/data" "$(node_dir "$n")/data"
done
start_node 1 --wsrep-new-cluster
wait_synced 1
for n in 2 3; do start_node "$n"; wait_synced "$n"; done

# The proxy: a node takes connections only while it is Synced.
cat >"$work/node_check.sh" <<CHECK
#!/bin/sh
# HAProxy external check: \$3 \$4 are the node's address and port.
state=\$(mariadb --defaults-file=$work/check.cnf -h "\$3" -P "\$4" --connect-timeout=2 -N -B \\
  -e "SHOW STATUS LIKE 'wsrep_local_state'" 2>/dev/null | cut -f2)
[ "\$state" = 4 ]
CHECK
chmod 700 "$work/node_check.sh"
cat >"$work/haproxy.cfg" <<CFG
global
  maxconn 4000
  external-check
  insecure-fork-wanted
  pidfile $work/haproxy.pid
defaults
  mode tcp
  timeout connect 5s
  timeout client 1h
  timeout server 1h
listen galera
  bind 127.0.0.1:$proxy_port
  balance roundrobin
  option external-check
  external-check path "/usr/bin:/bin"
  external-check command $work/node_check.sh
  default-server inter 1s fall 2 rise 2 on-marked-down shutdown-sessions
  server node1 127.0.0.1:${sql_port[1]} check
  server node2 127.0.0.1:${sql_port[2]} check
  server node3 127.0.0.1:${sql_port[3]} check
CFG
haproxy -c -f "$work/haproxy.cfg" >/dev/null
setsid haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
pids_to_end+=("$!")
sleep 3

# The second writer: WRITER_RATE statements a second on node 2, on the
# workload's customers (5001..5050, the reseller 5900) and products
# (5101..5103), once the workload has written them.
second_writer() {
  local db=""
  for _ in $(seq 1 600); do
    db="$(root_sql 2 -e "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'zdtest_%' LIMIT 1" 2>/dev/null || true)"
    [ -n "$db" ] && [ "$(root_sql 2 -e "SELECT COUNT(*) FROM \`$db\`.users WHERE id >= 5001" 2>/dev/null || echo 0)" -gt 0 ] && break
    sleep 0.2
  done
  python3 - "$rate" "$db" "$work/writer.count" <<'PY' | mariadb --defaults-file="$work/root2.cnf" --force -N -B >/dev/null 2>"$work/writer.err"
import random, signal, sys, time
rate, db, countFile = float(sys.argv[1]), sys.argv[2], sys.argv[3]
sent = 0
def done(*_):
    open(countFile, "w").write(str(sent))
    sys.exit(0)
signal.signal(signal.SIGTERM, done)
customers = list(range(5001, 5051)) + [5900]
print("USE `%s`;" % db, flush=True)
start = time.time()
while True:
    sent += 1
    if sent % 2:
        print("UPDATE users SET extfield10='%d' WHERE id=%d;" % (sent, random.choice(customers)), flush=True)
    else:
        print("UPDATE products SET remark='%d' WHERE id=%d;" % (sent, random.choice([5101, 5102, 5103])), flush=True)
    if sent % 100 == 0:
        open(countFile, "w").write(str(sent))
    pause = start + sent / rate - time.time()
    if pause > 0:
        time.sleep(pause)
PY
}

# Node 3 killed a third of the way in; its position recovered; started again.
kill_and_rejoin() {
  sleep "$((secs / 3))"
  kill -9 "$(node_pid 3)"
  echo "node 3 killed (SIGKILL) at $((secs / 3)) s" >>"$work/events"
  sleep 5
  local d position
  d="$(node_dir 3)"
  # shellcheck disable=SC2046
  /usr/sbin/mariadbd $(node_options 3) --log-error="$d/recover.log" --wsrep-recover </dev/null >/dev/null 2>&1 || true
  position="$(grep -o 'Recovered position: [^ ]*' "$d/recover.log" | tail -n 1 | cut -d' ' -f3)"
  echo "node 3 recovered position $position" >>"$work/events"
  if [ -n "$position" ]; then
    sed -i "s/^seqno:.*/seqno:   ${position##*:}/" "$d/data/grastate.dat"
  fi
  start_node 3
  wait_synced 3 && echo "node 3 synced again" >>"$work/events"
}

echo "money workload on a 3-node Galera cluster behind HAProxy: $secs s, second writer $rate statements/s on node 2, $(nproc) processors"
set +e
second_writer &
writer=$!
pids_to_end+=("$writer")
kill_and_rejoin &
rejoin=$!
( export ZD_MYSQL_HOST=127.0.0.1 ZD_MYSQL_PORT="$proxy_port" ZD_MYSQL_USER=zdbilling ZD_MYSQL_PASS="$apppw" \
    ZD_KEEP_TEST_DATABASE=1; "$workload" ) >"$log" 2>&1
cluster_status=$?
wait "$rejoin"
pkill -TERM -P "$writer" python3 2>/dev/null || true
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
set -e
cat "$work/events"
if grep -q "IST received\|Receiving IST" "$(node_dir 3)/mysqld.log"; then
  echo "node 3 rejoined by incremental state transfer (IST)"
else
  echo "node 3 rejoined WITHOUT IST (see $(node_dir 3)/mysqld.log)"
fi
echo "second writer: $(cat "$work/writer.count" 2>/dev/null || echo 0) statements, $(grep -c . "$work/writer.err" || true) errors"
grep -E '^operations:|^breaks found|^money check' "$log" | sed 's/^/cluster: /'
echo "cluster: transactions given up after conflicts: $(grep -c 'given up after' "$log" || true)," \
  "statements not run again: $(grep -c 'not run again after a conflict' "$log" || true)," \
  "re-runs after a conflict: $(grep -c 'run again after a conflict' "$log" || true)," \
  "busy replies: $(grep -c 'The database is busy' "$log" || true)"
echo "cluster workload test status: $cluster_status"

# Every node audited, and the money tables compared across nodes.
for n in 1 2 3; do wait_synced "$n"; done
db="$(root_sql 1 -e "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'zdtest_%' LIMIT 1")"
audit_status=0
for n in 1 2 3; do
  mkdir -p "$work/audit$n/conf"
  printf '[mysql]\ndbhost = 127.0.0.1\ndbport = %s\ndbuser = zdbilling\ndbpass = %s\ndbname = %s\ncharset = utf8mb4\n' \
    "${sql_port[$n]}" "$apppw" "$db" >"$work/audit$n/conf/app.conf"
  chmod 600 "$work/audit$n/conf/app.conf"
  set +e
  out="$(cd "$work/audit$n" && "$moneycheck" 2>&1)"
  st=$?
  set -e
  [ "$st" = 0 ] || audit_status=1
  echo "node $n zdmoneycheck (exit $st): $(echo "$out" | tail -n 1)"
  echo "$out" | grep '^BREAK' | head -n 5 || true
done
tables="users pays consumers services userfield coupons giftcard referralpay products"
qualified="$(for t in $tables; do printf '`%s`.`%s`,' "$db" "$t"; done)"
for n in 1 2 3; do
  sums="$(root_sql "$n" -e "CHECKSUM TABLE ${qualified%,}" | awk '{print $2}' | tr '\n' ' ')"
  echo "node $n checksums ($tables): $sums"
  echo "$sums" >"$work/sums$n"
done
if cmp -s "$work/sums1" "$work/sums2" && cmp -s "$work/sums1" "$work/sums3"; then
  echo "checksums: equal on all nodes"
else
  echo "checksums: DIFFER"; audit_status=1
fi

# The same workload on one plain server.
echo "the same workload on one plain MariaDB server: $secs s"
scripts/mariadb.sh "$work/plain" start
set +e
( set -a; eval "$(scripts/mariadb.sh "$work/plain" env)"; set +a; "$workload" ) >"$work/plain.log" 2>&1
plain_status=$?
set -e
grep -E '^operations:|^breaks found' "$work/plain.log" | sed 's/^/one server: /'
c="$(grep -o '= [0-9.]* operations per second' "$log" | awk '{print $2}')"
p="$(grep -o '= [0-9.]* operations per second' "$work/plain.log" | awk '{print $2}')"
[ -n "$c" ] && [ -n "$p" ] && python3 -c "print('operations per second, cluster / one server: %s / %s = %.2f' % ('$c', '$p', float('$c') / float('$p')))"
echo "logs: $work"
[ "$cluster_status" = 0 ] && [ "$plain_status" = 0 ] && [ "$audit_status" = 0 ]
