#!/usr/bin/env bash
# bench/module_call.sh [seconds] : one call of the demo product module through
# its module endpoint (HTTP in, start the program, RPC, stop) measured with
# wrk against a bare posix_spawn-and-wait of /bin/true (bench/spawn_true.cpp)
# in the same run, one at a time, 8 and 16 at once, in alternating pairs (a
# module run, then a spawn run) so that a change of the machine's load moves
# both sides; prints calls per second and the median ratio of the times per
# call, module / spawn (aim: at most 2.0 one at a time, 1.6 at 8 at once).
# Then the orders per second of 16 concurrent customers ordering a demo
# product through the reseller API (each order: the checks, the module call,
# the booking transaction), first on an empty demo store, then on one that
# holds 5,000 instances (aims: orders/s at least 0.8 of the module endpoint's
# own call rate at 16 at once, and the full store within 10% of the empty
# one); and beside them the booking transaction alone at 16 clients
# (bench/booking_rate.cpp), the database's share of an order. Every line
# carries the load average when it was taken. Each round also splits the
# processor time of one module call and of one order between this server,
# the module programs it started and MariaDB, so that what an order costs
# beyond its module call can be read off.
# Needs a running private MariaDB (scripts/mariadb.sh var/mariadb start, or
# MARIADB_INSTANCE=var/mariadb-test); makes and drops its own database.
# Run by hand after scripts/build.sh release; never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-5}"
program="${PROGRAM:-$PWD/build/zdbilling/zdbilling}"
module="${MODULE:-$PWD/build/bin/DemoProduct}"
booking="${BOOKING:-$PWD/build/bench/zdbench_booking}"
filler="${FILLER:-$PWD/build/bench/zdbench_fill_demo_store}"
instances="${INSTANCES:-5000}"
inst="${MARIADB_INSTANCE:-var/mariadb}"
for p in "$program" "$module" "$booking" "$filler"; do
  [ -x "$p" ] || { echo "build first: scripts/build.sh release ($p is missing)" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "needs wrk (scripts/install-deps.sh)" >&2; exit 2; }
eval "$(scripts/mariadb.sh "$inst" env)"
sql() { scripts/mariadb.sh "$inst" sql "$@"; }
echo "SELECT 1" | sql -N >/dev/null || { echo "start the database: scripts/mariadb.sh $inst start" >&2; exit 2; }

dir="$(mktemp -d /tmp/zdbench-XXXXXX)"
dbname="zdbench_module_$$"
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
key="bench-installation-key"
customers=16

# The schema, the seed rows, the demo module's record, a product it sells
# and 16 agent accounts with money and an API key.
echo "CREATE DATABASE \`$dbname\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" | sql
{
  echo "USE \`$dbname\`;"
  cat sql/schema.sql sql/seed.sql
  echo "INSERT INTO sysconfig (id, name, ename, value, type, status) VALUES (9401, 'demo', 'demo', '{\"module\":\"/modules/product/DemoProduct/mapi.go\",\"encryption_key\":\"\"}', 3, 1);"
  echo "INSERT INTO producttype (id, name, ename) VALUES (60, 'VPS', 'vps');"
  echo "INSERT INTO productgroup (id, name, ptid) VALUES (50, 'Cloud', 60);"
  echo "INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (201, 50, 'Demo', -1, '{\"cycle\":\"1\",\"price\":\"1\",\"time_cycle\":\"0\",\"mothod\":\"1\"}', '{}', 9401, '{}');"
  for i in $(seq "$customers"); do
    echo "INSERT INTO users (id, username, utype, balance, apikey) VALUES ($((1000 + i)), 'agent$i', 1, 100000000, 'key$i');"
  done
} | sql

mkdir -p "$dir/conf" "$dir/bin" "$dir/static/modules/product/DemoProduct"
cp "$module" "$dir/bin/DemoProduct"
cp static/modules/product/DemoProduct/details.go "$dir/static/modules/product/DemoProduct/"
cat >"$dir/conf/app.conf" <<CONF
[listen]
domain = 127.0.0.1
port = $zport
enKey = $key
ModuleProcesses = 64
[mysql]
dbhost = $ZD_MYSQL_HOST
dbport = $ZD_MYSQL_PORT
dbuser = $ZD_MYSQL_USER
dbpass = $ZD_MYSQL_PASS
dbname = $dbname
charset = utf8mb4
db_max_conn = 60
db_max_idle = 40
CONF
(cd "$dir" && exec "$program" >"$dir/zdbilling.out" 2>&1) &
pids+=($!)

g++ -O2 -std=c++20 -pthread -o "$dir/spawn_true" bench/spawn_true.cpp

sign="$(printf '%s' "9401${key}0testapi" | md5sum | cut -d' ' -f1)"
cat >"$dir/call.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "action=testapi&moduleID=9401&userID=0&sign=$sign"
LUA
cat >"$dir/order.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
local n = 0
request = function()
  n = n + 1
  local i = (n % $customers) + 1
  return wrk.format(nil, nil, nil, "agent_domain=bench.example&agent_userid=" .. (1000 + i) .. "&agent_apikey=key" .. i .. "&pid=201&cycle=1")
end
LUA
url_m="http://127.0.0.1:$zport/modules/product/DemoProduct/mapi.go"
url_o="http://127.0.0.1:$zport/apis/order_service"
for _ in $(seq 100); do [ "$(curl -fs -X POST -d "action=testapi&moduleID=9401&userID=0&sign=$sign" "$url_m" 2>/dev/null)" = "0" ] && break; sleep 0.1; done
[ "$(curl -fs -X POST -d "action=testapi&moduleID=9401&userID=0&sign=$sign" "$url_m")" = "0" ] || { echo "the demo module does not answer; server output:" >&2; cat "$dir/zdbilling.out" >&2; exit 1; }
reply="$(curl -fs -X POST -d "agent_domain=bench.example&agent_userid=1001&agent_apikey=key1&pid=201&cycle=1" "$url_o")"
case "$reply" in \{*\"asid\"*) ;; *) echo "order_service answered: $reply" >&2; exit 1 ;; esac

wrk_rate() { wrk -t"$1" -c"$2" -d"${secs}s" -s "$3" "$4" | awk '/^Requests\/sec:/ {print $2}'; }
# Processor time in clock ticks of the server (its own, then that of the
# module programs it reaped) and of MariaDB, for the split per request.
server_pid="${pids[0]}"
mariadb_pid="$(cat "$inst/mysqld.pid")"
ticks() { echo "$(awk '{print $14+$15, $16+$17}' /proc/"$server_pid"/stat) $(awk '{print $14+$15}' /proc/"$mariadb_pid"/stat)"; }
# cpu_split BEFORE AFTER REQUESTS: milliseconds per request of each.
cpu_split() {
  python3 - "$1" "$2" "$3" "$(getconf CLK_TCK)" <<'PY'
import sys
b, a, n, hz = sys.argv[1].split(), sys.argv[2].split(), float(sys.argv[3]), float(sys.argv[4])
ms = [(float(y) - float(x)) * 1000 / hz / n for x, y in zip(b, a)]
print("server %.2f ms, module programs %.2f ms, MariaDB %.2f ms" % tuple(ms))
PY
}
load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg)"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
median() { python3 -c "import statistics,sys; print('%.2f' % statistics.median(map(float, sys.argv[1:])))" "$@"; }
# PAIRS pairs of a module run and a spawn run, each secs/PAIRS long.
pairs="${PAIRS:-5}"
slice="$(python3 -c "print(max(1, round($secs / $pairs)))")"
echo "module call via its endpoint vs posix_spawn of /bin/true, $pairs pairs of ${slice}s, $(nproc) processors, $(load)"
declare -A calls spawns
for c in 1 8 16; do
  t=$(( c < 4 ? c : 4 ))
  ms=() ss=() rs=()
  l="$(load)"
  for _ in $(seq "$pairs"); do
    m="$(wrk -t"$t" -c"$c" -d"${slice}s" -s "$dir/call.lua" "$url_m" | awk '/^Requests\/sec:/ {print $2}')"
    sp="$("$dir/spawn_true" "$slice" "$c")"
    ms+=("$m") ss+=("$sp") rs+=("$(ratio "$sp" "$m")")
  done
  calls[$c]="$(median "${ms[@]}")"
  spawns[$c]="$(median "${ss[@]}")"
  echo "$c at once ($l): module calls/s ${ms[*]}; spawns/s ${ss[*]}; time per call module/spawn ${rs[*]}, median $(median "${rs[@]}")"
done

# Orders of the 16 customers on an emptied demo store and on one holding
# $instances instances (written with the store's own code), the module call
# at 16 at once, and the booking transaction alone: in alternating rounds
# (ROUNDS, default 3), so that a busy moment of the machine hits all of
# them; each round's figures, then the median of the rounds' ratios.
# The module's data folder is a link to one store or the other.
store="$dir/static/modules/product/DemoProduct/data"
"$filler" "$dir/store-full" "$instances"
rounds="${ROUNDS:-3}"
r_calls=() r_full=() r_book=()
# Orders booked per second (what wrk counts includes refusals).
orders() {
  local before after o t0 t1
  before="$(echo "SELECT COUNT(*) FROM \`$dbname\`.services" | sql -N)"
  t0="$(ticks)"
  o="$(wrk_rate 4 "$customers" "$dir/order.lua" "$url_o")"
  t1="$(ticks)"
  after="$(echo "SELECT COUNT(*) FROM \`$dbname\`.services" | sql -N)"
  echo "$(python3 -c "print('%.2f' % (($after - $before) / $secs))") orders/s booked ($o replies/s);" \
    "processor time per order: $(cpu_split "$t0" "$t1" "$((after - before))")"
}
orders_on_empty() {
  local l
  rm -rf "$dir/store-empty" "$store"
  mkdir "$dir/store-empty"
  ln -s "$dir/store-empty" "$store"
  l="$(load)"
  e="$(orders)"
  echo "round $r ($l): $customers customers, emptied store: $e" >&2
  echo "$e"
}
orders_on_full() {
  local l
  rm -f "$store"
  ln -s "$dir/store-full" "$store"
  l="$(load)"
  f="$(orders)"
  echo "round $r ($l): $customers customers, store of $instances+ instances: $f" >&2
  echo "$f"
}
for r in $(seq "$rounds"); do
  l="$(load)"
  t0="$(ticks)"
  m="$(wrk_rate 4 16 "$dir/call.lua" "$url_m")"
  t1="$(ticks)"
  echo "round $r ($l): module calls at 16 at once $m/s; processor time per call:" \
    "$(cpu_split "$t0" "$t1" "$(python3 -c "print($m * $secs)")")"
  # The two stores take turns going first: the services table grows with
  # every order, so the second of a fixed pair would always run on more rows.
  if [ $((r % 2)) -eq 1 ]; then
    e="$(orders_on_empty)"; f="$(orders_on_full)"
  else
    f="$(orders_on_full)"; e="$(orders_on_empty)"
  fi
  l="$(load)"
  b="$(cd "$dir" && "$booking" "$secs" "$customers" 1001 201)"
  echo "round $r ($l): booking transaction alone, $customers clients: $b bookings/s"
  r_calls+=("$(ratio "${e%% *}" "$m")")
  r_full+=("$(ratio "${f%% *}" "${e%% *}")")
  r_book+=("$(ratio "$b" "${spawns[16]}")")
done
echo "medians of $rounds rounds: orders/s (emptied store) / module calls at 16 at once $(median "${r_calls[@]}") (aim: at least 0.8);" \
  "store of $instances / emptied store $(median "${r_full[@]}") (aim: 0.9 to 1.1);" \
  "bookings alone at 16 / spawns at 16 $(median "${r_book[@]}")"
