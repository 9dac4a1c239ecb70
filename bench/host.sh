#!/usr/bin/env bash
# Benchmarks, each reported against a baseline measured in the same run:
#  1. cold start to the first completed navigation: lumora's backend vs a bare WebKitGTK window
#     showing the same page (median of 7 runs each under Xvfb; goal ratio <= 1.10);
#  2. the asset server's answer for index.html and a 1 MB script (Google Benchmark);
#  3. lumora-serve vs nginx serving the same files on 127.0.0.1 (wrk; goal >= nginx's req/s).
#   bench/host.sh <build dir>
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
# On a private display of its own (the first part starts windows).
[[ -n ${LUMORA_X_DISPLAY:-} ]] || exec "$here/../scripts/with-display" -- "$0" "$build"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_until() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do ((SECONDS >= deadline)) && return 1; sleep 0.1; done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

echo "== 1. cold start to first completed navigation (Xvfb, median of 7) =="
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME"
hyperfine --runs 7 --warmup 1 --style basic --export-json "$tmp/start.json" \
  -n lumora "$build/bench/lumora-start-bench" \
  -n bare-webkit "$build/bench/bare-webkit file://$here/page/index.html" >/dev/null
python3 - "$tmp/start.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
l, b = r["lumora"]["median"], r["bare-webkit"]["median"]
print(f"lumora      median {l*1000:7.1f} ms")
print(f"bare-webkit median {b*1000:7.1f} ms")
print(f"ratio lumora/bare = {l/b:.3f} (goal <= 1.10)")
PY

echo
echo "== 2. asset server answers (Google Benchmark) =="
"$build/bench/lumora-asset-bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(BM_|Benchmark|-)'

echo
echo "== 3. lumora-serve vs nginx, same files (wrk, 2 threads, 32 connections, 5 s) =="
www=$tmp/www
mkdir -p "$www/assets"
cp "$here/page/index.html" "$www/index.html"
head -c $((1 << 20)) /dev/zero | tr '\0' 'x' >"$www/assets/big.js"
chmod -R a+rX "$tmp"  # nginx workers run unprivileged

serve_port=$(free_port)
"$build/host/lumora-serve" --port "$serve_port" --assets "$www" >"$tmp/serve.out" 2>&1 &
pids+=($!)
wait_until 10 grep -q listening "$tmp/serve.out"

nginx_port=$(free_port)
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { text/html html; text/javascript js; }
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port; root $www; }
}
CONF
nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" &
pids+=($!)
wait_until 10 curl -sf "http://127.0.0.1:$nginx_port/index.html" -o /dev/null ||
  { echo "nginx did not serve the files"; cat "$tmp/nginx/error.log"; exit 1; }

rps() { wrk -t2 -c32 -d5s "$1" | awk '/Requests\/sec/{print $2}'; }
for path in /index.html /assets/big.js; do
  ours=$(rps "http://127.0.0.1:$serve_port$path")
  theirs=$(rps "http://127.0.0.1:$nginx_port$path")
  python3 -c "import sys; o,t=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]:16} lumora-serve {o:10.0f} req/s   nginx {t:10.0f} req/s   ratio {o/t:.2f} (goal >= 1.00)')" \
    "$path" "$ours" "$theirs"
done
