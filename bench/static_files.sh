#!/usr/bin/env bash
# bench/static_files.sh [seconds] : serves one static file with zdbilling and
# the same file with nginx (Debian's nginx-light) on other loopback ports,
# measures both with wrk in the same run (keep-alive, 50 connections) and
# prints requests per second and the ratio zdbilling / nginx. Aim: >= 0.8.
# Run by hand after scripts/build.sh release; never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
program="$PWD/build/zdbilling/zdbilling"
[ -x "$program" ] || { echo "build first: scripts/build.sh release" >&2; exit 2; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx-light (scripts/install-deps.sh)" >&2; exit 2; }

dir="$(mktemp -d /tmp/zdbench-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

. "$(dirname "$0")/lib.sh"
zport="$(free_port)"
nport="$(free_port)"

mkdir -p "$dir/conf" "$dir/static/css" "$dir/nginx"
chmod 755 "$dir" "$dir/static" "$dir/static/css"  # nginx workers run as another user
head -c 4096 /dev/urandom | base64 -w 100 | head -c 4096 >"$dir/static/css/bench.css"
printf '[listen]\ndomain = 127.0.0.1\nport = %s\n' "$zport" >"$dir/conf/app.conf"
write_nginx_conf "$dir" "$nport"

(cd "$dir" && exec "$program" >"$dir/zdbilling.out" 2>&1) &
pids+=($!)
nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" 2>"$dir/nginx/start.log" &
pids+=($!)

url_z="http://127.0.0.1:$zport/static/css/bench.css"
url_n="http://127.0.0.1:$nport/static/css/bench.css"
for u in "$url_z" "$url_n"; do
  for _ in $(seq 50); do curl -fs -o /dev/null "$u" && break; sleep 0.1; done
  cmp -s <(curl -fs "$u") "$dir/static/css/bench.css" || { echo "not served: $u" >&2; exit 1; }
done

compare_rounds "file: 4096 bytes" "$url_z" "$url_n" "$secs"
