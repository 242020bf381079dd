#!/usr/bin/env bash
# A private MariaDB instance of this checkout, never the system's.
#   scripts/mariadb.sh DIR start    create on first use (mariadb-install-db), start, wait until ready
#   scripts/mariadb.sh DIR stop     stop it
#   scripts/mariadb.sh DIR env      print ZD_MYSQL_* settings (host, port, user, password) for eval
#   scripts/mariadb.sh DIR sql      a client session as the instance's root (reads SQL from stdin)
# DIR holds the datadir, the socket, the log, a random 127.0.0.1 port and the
# passwords (0600 files).
set -euo pipefail
dir="${1:?instance folder}"
cmd="${2:?start|stop|env|sql}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"
sock="$dir/mysqld.sock"
pidf="$dir/mysqld.pid"
user="$(id -un)"

pick_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

. "$(dirname "${BASH_SOURCE[0]}")/random_secret.sh"

running() { [ -f "$pidf" ] && kill -0 "$(cat "$pidf")" 2>/dev/null; }

root_sql() { mariadb --defaults-file="$dir/root.cnf" "$@"; }

start() {
  umask 077
  local fresh=0
  if [ ! -d "$data/mysql" ]; then
    rm -rf "$data"
    mariadb-install-db --no-defaults --datadir="$data" --user="$user" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; exit 1; }
    fresh=1
  fi
  [ -f "$dir/port" ] || pick_port >"$dir/port"
  local port; port="$(cat "$dir/port")"
  if ! running; then
    rm -f "$sock"
    # A port taken meanwhile by someone else: pick another one.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      pick_port >"$dir/port"; port="$(cat "$dir/port")"
    fi
    setsid /usr/sbin/mariadbd --no-defaults --datadir="$data" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$pidf" --log-error="$dir/mysqld.log" --user="$user" \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
      --skip-name-resolve --max-connections=600 --innodb-buffer-pool-size=256M \
      --innodb-flush-log-at-trx-commit=2 --skip-log-bin </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
      [ -S "$sock" ] && mariadb-admin --no-defaults --socket="$sock" -uroot \
        --connect-timeout=2 ping >/dev/null 2>&1 && break
      [ -f "$dir/root.cnf" ] && mariadb-admin --defaults-file="$dir/root.cnf" --connect-timeout=2 ping >/dev/null 2>&1 && break
      sleep 0.2
    done
  fi
  if [ "$fresh" = 1 ] || [ ! -f "$dir/root.cnf" ]; then
    local rootpw apppw
    rootpw="$(random_secret)"; apppw="$(random_secret)"
    mariadb --no-defaults --socket="$sock" -uroot <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED BY '$rootpw';
CREATE USER IF NOT EXISTS 'zdbilling'@'127.0.0.1' IDENTIFIED BY '$apppw';
GRANT ALL PRIVILEGES ON *.* TO 'zdbilling'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
    printf '[client]\nuser=root\npassword=%s\nsocket=%s\n' "$rootpw" "$sock" >"$dir/root.cnf"
    printf '%s' "$apppw" >"$dir/app.password"
    chmod 600 "$dir/root.cnf" "$dir/app.password"
  fi
  mariadb-admin --defaults-file="$dir/root.cnf" --connect-timeout=5 ping >/dev/null \
    || { echo "MariaDB did not start; see $dir/mysqld.log" >&2; tail -n 20 "$dir/mysqld.log" >&2; exit 1; }
}

stop() {
  if running; then
    mariadb-admin --defaults-file="$dir/root.cnf" shutdown 2>/dev/null || kill "$(cat "$pidf")" || true
    for _ in $(seq 1 100); do running || break; sleep 0.2; done
  fi
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env)
    echo "ZD_MYSQL_HOST=127.0.0.1"
    echo "ZD_MYSQL_PORT=$(cat "$dir/port")"
    echo "ZD_MYSQL_USER=zdbilling"
    echo "ZD_MYSQL_PASS=$(cat "$dir/app.password")"
    ;;
  sql) shift 2; root_sql "$@" ;;
  *) echo "unknown command: $cmd" >&2; exit 2 ;;
esac
