#!/usr/bin/env bash
# The catalogue page over 100,000 papers, in headless Chromium and in the real Linux window's
# WebKitGTK: route entry to the first 100 rows, appending a page of 100 rows at 1,000 and
# 5,000 rows, one keystroke's filter over 5,000 rows, scrolling through 5,000 rows (longest
# frame); each against a plain <table> built from the same rows in the same page and engine.
# Goals: append at 5,000 rows < 100 ms, filter over 5,000 rows < 50 ms, no frame over 50 ms.
#   bench/catalogue.sh <build dir>
# The window runs on a display of its own (scripts/with-display). BENCH_ENGINES=chromium or
# =webkit measures one engine only.
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
[[ -d frontend/node_modules ]] || scripts/setup
[[ ${BENCH_ENGINES:-webkit} != *webkit* || -x $build/bench/bench-window ]] || { echo "catalogue: $build/bench/bench-window not built (make bench)"; exit 1; }
[[ -n ${LUMORA_X_DISPLAY:-} ]] || exec scripts/with-display -- node bench/catalogue/run.mjs "$build"
exec node bench/catalogue/run.mjs "$build"
