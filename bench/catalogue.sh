#!/usr/bin/env bash
# The catalogue page in Chromium over 100,000 papers: route entry to the first 100 rows,
# appending a page of 100 rows at 1,000 and 5,000 rows, one keystroke's filter over 5,000
# rows, scrolling through 5,000 rows (longest frame); each against a plain <table> built from
# the same rows in the same run.
# Goals: append at 5,000 rows < 100 ms, filter over 5,000 rows < 50 ms, no frame over 50 ms.
#   bench/catalogue.sh <build dir>
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
[[ -d frontend/node_modules ]] || scripts/setup
exec node bench/catalogue/run.mjs "$build"
