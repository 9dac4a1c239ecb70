#!/usr/bin/env bash
# The document viewer in Chromium against a real service: first PDF page against a bare
# pdf.js page (2 and 64 pages), the 1 MB DOCX, and memory over 20 openings of the long
# paper. Usage: bench/viewer.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d frontend/node_modules ]] || { echo "viewer: run scripts/setup first"; exit 1; }
exec node bench/viewer/bench.mjs "$(realpath "${1:-build}")"
