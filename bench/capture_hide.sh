#!/usr/bin/env bash
# The pet left out of the agent's screenshots, composed from beneath it and hidden for the read, against
# the read alone, on a private Xvfb 1920x1080 under xcompmgr.
#   bash bench/capture_hide.sh [build-dir] [rounds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-30}
tmp=$(mktemp -d /tmp/ruvo-capture-hide-XXXXXX)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
xcompmgr >/dev/null 2>&1 &
comp=$!
trap 'kill $comp $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
sleep 1
dbus-run-session -- "$build/bench/capture_hide_bench" "$rounds"
