#!/usr/bin/env bash
# 500 slow connections (half trickle a header line every 2 s, half stay silent) held for 30 s
# against lumora-service, while GET /api/packages is timed every 100 ms. Goal: every probe
# answered within 100 ms, and the slow connections closed by the service as their head
# deadline passes. Usage: bench/service-slow.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
service="$build/service/lumora-service"
tool="$build/bench/lumora-slow-clients"
connections=${BENCH_SLOW_CONNECTIONS:-500}
duration=${BENCH_SLOW_SECONDS:-30}

dir=$(mktemp -d)
out="$dir/service.out"
cleanup() { [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

"$service" --port 0 --data-dir "$dir/data" --papers 2000 >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q 'listening on' "$out" && break; sleep 0.1; done
port=$(grep -o 'http://127.0.0.1:[0-9]*' "$out" | sed 's/.*://')

read -r _ held _ probes _ unanswered _ late _ worst _ median _ closed < <("$tool" "$port" "$connections" "$duration")
echo "service-slow: $held slow connections for ${duration} s; $probes probes of /api/packages"
echo "service-slow: worst ${worst} ms, median ${median} ms, ${late} over 100 ms, ${unanswered} unanswered"
echo "service-slow: slow connections closed by the service: $closed"
if [[ "$late" == 0 && "$unanswered" == 0 && "$closed" -gt 0 ]]; then
  echo "service-slow: goal (every probe within 100 ms, slow heads cut off): met"
else
  echo "service-slow: goal (every probe within 100 ms, slow heads cut off): NOT met"
fi
