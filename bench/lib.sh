# Shared pieces of the benchmarks (sourced).

# A free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# write_nginx_conf DIR PORT: an nginx-light of our own serving DIR on
# 127.0.0.1:PORT, everything it writes kept in DIR/nginx.
write_nginx_conf() {
  local dir="$1" port="$2"
  cat >"$dir/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir;
  }
}
CONF
}

# rps URL SECONDS: requests per second of wrk (4 threads, 50 keep-alive connections).
rps() { wrk -t4 -c50 -d"$2s" "$1" | awk '/^Requests\/sec:/ {print $2}'; }

# compare_rounds WHAT ZD_URL NGINX_URL SECONDS: warms both up, then measures
# them in alternating rounds (ROUNDS, default 3), so that a busy moment of
# the machine hits both; prints each round's figures and, as the result, the
# median of the rounds' ratios zdbilling / nginx.
compare_rounds() {
  local what="$1" url_z="$2" url_n="$3" secs="$4"
  local rounds="${ROUNDS:-3}" ratios=() r z n ratio
  wrk -t4 -c50 -d2s "$url_z" >/dev/null
  wrk -t4 -c50 -d2s "$url_n" >/dev/null
  echo "$what, wrk -t4 -c50 -d${secs}s, keep-alive, $(nproc) processors, $rounds rounds"
  for r in $(seq "$rounds"); do
    z="$(rps "$url_z" "$secs")"
    n="$(rps "$url_n" "$secs")"
    ratio="$(python3 -c "print('%.2f' % ($z / $n))")"
    ratios+=("$ratio")
    echo "round $r: zdbilling $z requests/s, nginx $n requests/s, ratio $ratio"
  done
  python3 -c "import statistics,sys; print('ratio zdbilling/nginx (median): %.2f' % statistics.median(map(float, sys.argv[1:])))" "${ratios[@]}"
}
