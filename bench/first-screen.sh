#!/usr/bin/env bash
# The first screen against a bare WebKitGTK window, from the screen's pixels.
#   bench/first-screen.sh <build dir>
exec "$(dirname "$0")/first-screen/run" "${1:-build}" "${FIRST_SCREEN_ROUNDS:-7}"
