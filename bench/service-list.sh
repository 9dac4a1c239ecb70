#!/usr/bin/env bash
# /paper/list with a keyword over 100,000 papers under wrk (50 connections on loopback),
# against the cheapest authenticated endpoint of the same service as the baseline.
# Goal: p99 below 20 ms. Usage: bench/service-list.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
service="$build/service/lumora-service"
papers=${BENCH_PAPERS:-100000}
duration=${BENCH_SECONDS:-10}
command -v wrk >/dev/null || { echo "service-list: wrk missing (scripts/setup --bench)"; exit 1; }

dir=$(mktemp -d)
out="$dir/service.out"
cleanup() { [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

start=$(date +%s.%N)
"$service" --port 0 --data-dir "$dir/data" --papers "$papers" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q 'listening on' "$out" && break; sleep 0.1; done
ready=$(date +%s.%N)
origin=$(grep -o 'http://127.0.0.1:[0-9]*' "$out")
awk -v a="$start" -v b="$ready" -v n="$papers" \
  'BEGIN { printf "service-list: first start with %s papers ready in %.2f s\n", n, b - a }'

# A session through the simulated WeChat phone page.
state=$(curl -sf "$origin/api/auth/wechat/qrcode" | sed -n 's/.*"state":"\([0-9a-f]*\)".*/\1/p')
curl -sf -o /dev/null -d "state=$state&openid=wx_bench" "$origin/wechat/connect/confirm"
token=$(curl -sf "$origin/api/auth/wechat/status?state=$state" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
auth="Authorization: Bearer $token"

keyword=$(printf '期中考试' | od -An -tx1 | tr -d ' \n' | sed 's/\(..\)/%\1/g')
list_url="$origin/api/paper/list?page=1&page_size=100&keyword=$keyword"
total=$(curl -sf -H "$auth" "$list_url" | sed -n 's/.*"total":\([0-9]*\).*/\1/p')
echo "service-list: keyword 期中考试 matches $total papers"

run() {  # name url -> "rps p99_ms"
  wrk -t2 -c50 -d"${duration}s" --latency -H "$auth" "$2" >"$dir/$1.txt"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$dir/$1.txt")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' "$dir/$1.txt")
  echo "$rps $p99"
}
read -r base_rps base_p99 < <(run baseline "$origin/api/point/rules/max")
read -r list_rps list_p99 < <(run list "$list_url")
echo "service-list: baseline /point/rules/max   ${base_rps} req/s, p99 ${base_p99} ms"
echo "service-list: /paper/list keyword (100/page) ${list_rps} req/s, p99 ${list_p99} ms"
awk -v l="$list_rps" -v b="$base_rps" -v p="$list_p99" 'BEGIN {
  printf "service-list: throughput ratio list/baseline %.2f; p99 goal < 20 ms: %s\n", l / b, (p < 20 ? "met" : "NOT met") }'
