#!/usr/bin/env bash
# Screen pictures through the ScreenCast portal on headless mutter (tests/wayland's desktop):
# the stream kept open against a new session per picture, both with the consent kept.
#   bash bench/portal_capture.sh [build-dir] [rounds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-20}
src=$(cd "$(dirname "$0")/.." && pwd)
exec "$src/tests/wayland/with_compositor.sh" --portals --no-xwayland --no-seat mutter bash -c '
  token=$(mktemp -u /tmp/ruvo-bench-token.XXXXXX)
  # The consent, given once as a user would, kept for the rounds.
  "$0/tests/wayland/ruvo_consent_dialog" --tick "Remember this selection" --pick-first Share &
  "$0/bench/portal_capture_bench" "$token" 1 >/dev/null
  wait
  "$0/bench/portal_capture_bench" "$token" "$1"
  rm -f "$token"' "$build" "$rounds"
