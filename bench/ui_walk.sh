#!/usr/bin/env bash
# read_ui's walk of real windows: a GTK4 calculator, a GTK3 dialog and a web page inside a
# GTK window (the page's tree plugged in from the web engine's process), on a private Xvfb
# with its own session and accessibility bus. With a second build folder (say one built from
# main) both builds walk the same windows one after the other in the same session, so the
# figures compare what a change of the walker costs. The web page window is this build's.
#   bash bench/ui_walk.sh [build-dir] [other-build-dir] [repetitions]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
other=${2:+$(cd "$2" && pwd)}
reps=${3:-15}
tmp=$(mktemp -d /tmp/ruvo-ui-walk-XXXXXX)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"

# A page of some size: headings, paragraphs with links, buttons and text boxes.
{
  echo '<!doctype html><html><head><title>Bench page</title></head><body>'
  for i in $(seq 1 40); do
    echo "<h2>Section $i</h2><p>Paragraph $i with <a href=\"#s$i\">a link</a> inside.</p>"
    echo "<button>Button $i</button><input aria-label=\"Box $i\">"
  done
  echo '</body></html>'
} >"$tmp/page.html"

cat >"$tmp/session.sh" <<'INNER'
set -euo pipefail
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
unset NO_AT_BRIDGE GTK_MODULES GTK_A11Y
run_case() {
  local name=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  local win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  xdotool windowmove --sync "$win" 150 100 windowfocus --sync "$win"
  sleep 3
  # The first walks of a fresh window cost more (the application builds its accessible
  # objects): both builds walk it untimed first, so neither pays that for the other.
  for b in "$BUILD" ${OTHER:+"$OTHER"}; do
    "$b/bench/ui_walk_bench" --benchmark_repetitions=3 >/dev/null 2>&1 || true
  done
  for b in "$BUILD" ${OTHER:+"$OTHER"}; do
    echo "== $name: $b"
    "$b/bench/ui_walk_bench" --benchmark_repetitions="$REPS" \
      --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|mean|stddev"
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
run_case "GTK4 calculator" gnome-calculator
run_case "GTK3 dialog" zenity --question --text=Walk?
run_case "web page in a GTK window" "$BUILD/tests/desktop/web_page_window" Bench "$PAGE"
INNER
BUILD=$build OTHER=$other REPS=$reps PAGE=$tmp/page.html dbus-run-session -- bash "$tmp/session.sh" 2>&1 |
  grep -v dbus-daemon
