#!/usr/bin/env bash
# The service on each store, in one run: one instance on SQLite, one on PostgreSQL, and two
# on PostgreSQL behind HAProxy. Each serves /paper/list (keyword search, 100 rows a page)
# and a charge-heavy mix (POST /point/consume) to wrk at 50 connections on loopback.
# Goals: p99 under 20 ms everywhere; PostgreSQL with one instance at least 0.8 x SQLite on
# the list. Usage: bench/service-scale.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build}")
service="$build/service/lumora-service"
papers=${BENCH_PAPERS:-20000}
duration=${BENCH_SECONDS:-10}
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
command -v wrk >/dev/null || { echo "service-scale: wrk missing (scripts/setup --bench)"; exit 1; }
[[ -x "$pgbin/postgres" ]] || { echo "service-scale: PostgreSQL missing (scripts/setup)"; exit 1; }
command -v haproxy >/dev/null || { echo "service-scale: haproxy missing (scripts/setup)"; exit 1; }

dir=$(mktemp -d)
chmod 755 "$dir"  # the database server's user reaches its folder inside
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# PostgreSQL refuses root: as root it runs as nobody, on a Unix socket in the folder only.
as_pg=()
if [[ $(id -u) == 0 ]]; then as_pg=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
mkdir -p "$dir/pg"
[[ $(id -u) == 0 ]] && chown nobody:nogroup "$dir/pg"
"${as_pg[@]}" "$pgbin/initdb" -D "$dir/pg/data" -U lumora --auth=trust -E UTF8 --locale=C \
  --no-sync >/dev/null
"${as_pg[@]}" "$pgbin/postgres" -D "$dir/pg/data" -k "$dir/pg" -c listen_addresses= \
  -c max_connections=200 -c shared_buffers=128MB -c synchronous_commit=off >"$dir/pg.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do "$pgbin/pg_isready" -q -h "$dir/pg" && break; sleep 0.1; done
psql_cmd() { "$pgbin/psql" -q -h "$dir/pg" -U lumora -d postgres -c "$1" >/dev/null; }
psql_cmd "CREATE DATABASE bench_one"
psql_cmd "CREATE DATABASE bench_two"

secret="$dir/jwt-secret"
head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$secret"
chmod 600 "$secret"

start_service() {  # name args... -> sets origin_<name>
  local name=$1
  shift
  "$service" --port 0 --data-dir "$dir/$name" --papers "$papers" --jwt-secret-file "$secret" \
    "$@" >"$dir/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do grep -q 'listening on' "$dir/$name.out" && break; sleep 0.1; done
  grep -o 'http://127.0.0.1:[0-9]*' "$dir/$name.out"
}
pg_one="postgresql://lumora@/bench_one?host=$dir/pg"
pg_two="postgresql://lumora@/bench_two?host=$dir/pg"
sqlite_origin=$(start_service sqlite)
pg_origin=$(start_service pg --database "$pg_one")
two_a=$(start_service two_a --database "$pg_two")
two_b=$(start_service two_b --database "$pg_two")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$dir/haproxy.cfg" <<CFG
global
  maxconn 2000
defaults
  mode http
  timeout connect 1s
  timeout client 30s
  timeout server 30s
frontend lumora
  bind 127.0.0.1:$port
  default_backend services
backend services
  balance roundrobin
  option httpchk GET /healthz
  http-reuse always
  server a ${two_a#http://} check
  server b ${two_b#http://} check
CFG
haproxy -db -q -f "$dir/haproxy.cfg" &
pids+=($!)
lb_origin="http://127.0.0.1:$port"
for _ in $(seq 1 100); do curl -sf -o /dev/null "$lb_origin/healthz" && break; sleep 0.1; done
sleep 1

sign_in() {  # origin -> token (a member, so that charges last the run)
  local origin=$1 state token order
  state=$(curl -sf "$origin/api/auth/wechat/qrcode" | sed -n 's/.*"state":"\([0-9a-f]*\)".*/\1/p')
  curl -sf -o /dev/null -d "state=$state&openid=wx_bench_$RANDOM" "$origin/wechat/connect/confirm"
  token=$(curl -sf "$origin/api/auth/wechat/status?state=$state" |
    sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  echo "$token"
}

cat >"$dir/charge.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
-- Mostly charges; each answer is 0 (charged) or 402 (none left): both go through the rule.
wrk.body = '{"point_type":"browse","description":"bench","related_id":"1"}'
LUA

run() {  # origin path script -> "rps p99_ms"
  local origin=$1 path=$2 script=${3:-} token out
  token=$(sign_in "$origin")
  out="$dir/wrk-$RANDOM.txt"
  wrk -t2 -c50 -d"${duration}s" --latency -H "Authorization: Bearer $token" \
    ${script:+-s "$script"} "$origin$path" >"$out"
  awk '/Requests\/sec/ {rps=$2}
       $1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; p99=v}
       END {print rps, p99}' "$out"
}

keyword=$(printf '期中考试' | od -An -tx1 | tr -d ' \n' | sed 's/\(..\)/%\1/g')
list="/api/paper/list?page=1&page_size=100&keyword=$keyword"
declare -A rps p99
for config in sqlite pg two; do
  case $config in
    sqlite) origin=$sqlite_origin ;;
    pg) origin=$pg_origin ;;
    two) origin=$lb_origin ;;
  esac
  read -r rps[$config.list] p99[$config.list] < <(run "$origin" "$list")
  read -r rps[$config.charge] p99[$config.charge] < <(run "$origin" /api/point/consume "$dir/charge.lua")
done

declare -A names=([sqlite]="1 x SQLite" [pg]="1 x PostgreSQL" [two]="2 x PostgreSQL + HAProxy")
for config in sqlite pg two; do
  for mix in list charge; do
    printf 'service-scale: %-26s %-6s %9s req/s  p99 %7s ms\n' "${names[$config]}" "$mix" \
      "${rps[$config.$mix]}" "${p99[$config.$mix]}"
  done
done
awk -v s="${rps[sqlite.list]}" -v p="${rps[pg.list]}" -v t="${rps[two.list]}" \
  -v sc="${rps[sqlite.charge]}" -v pc="${rps[pg.charge]}" -v tc="${rps[two.charge]}" 'BEGIN {
  printf "service-scale: list   PostgreSQL/SQLite %.2f (goal >= 0.8: %s); two/one PostgreSQL %.2f\n",
    p / s, (p / s >= 0.8 ? "met" : "NOT met"), t / p
  printf "service-scale: charge PostgreSQL/SQLite %.2f; two/one PostgreSQL %.2f\n", pc / sc, tc / pc }'
worst=0
for k in "${!p99[@]}"; do worst=$(awk -v a="$worst" -v b="${p99[$k]}" 'BEGIN {print (b > a ? b : a)}'); done
awk -v w="$worst" 'BEGIN { printf "service-scale: worst p99 %.2f ms; goal < 20 ms: %s\n", w, (w < 20 ? "met" : "NOT met") }'
