#!/usr/bin/env bash
# The document viewer against a real service: first PDF page against a bare pdf.js page (2
# and 64 pages), the 1 MB DOCX, and memory over 20 openings of the long paper, in Chromium
# and in the real Linux window (bench-window, on a display of its own: scripts/with-display).
# Usage: bench/viewer.sh BUILD_DIR   (BENCH_WINDOW=0 leaves the real window out)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d frontend/node_modules ]] || { echo "viewer: run scripts/setup first"; exit 1; }
build=$(realpath "${1:-build}")
if [[ ${BENCH_MEMORY:-1} != 0 && ${BENCH_WINDOW:-1} != 0 ]]; then
  [[ -x $build/bench/bench-window ]] || { echo "viewer: $build/bench/bench-window not built (make bench)"; exit 1; }
  [[ -n ${LUMORA_X_DISPLAY:-} ]] || exec scripts/with-display -- node bench/viewer/bench.mjs "$build"
fi
exec node bench/viewer/bench.mjs "$build"
