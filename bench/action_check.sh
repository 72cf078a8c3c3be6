#!/usr/bin/env bash
# What reading back a desktop action costs: click_ui, type_into_ui, type_text, press_keys and
# a click on the empty desktop, each with the check and without it, in turns, on a private
# Xvfb with its own session bus and accessibility bus, against a real GTK window.
#   bash bench/action_check.sh [build-dir] [repetitions]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
reps=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/ruvo-action-check-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/session.sh" <<'INNER'
set -euo pipefail
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
# The registry first: an application started before it joins no tree.
address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress | sed -E "s/^\('(.*)',\)$/\1/")
gdbus call --address "$address" --dest org.a11y.atspi.Registry \
  --object-path /org/a11y/atspi/registry --method org.freedesktop.DBus.Peer.Ping >/dev/null
unset NO_AT_BRIDGE GTK_MODULES GTK_A11Y
/usr/bin/python3 "$PEER" "$TMP" >"$TMP/peer.log" 2>&1 &
peer=$!
for _ in $(seq 1 200); do [ -e "$TMP/ready.txt" ] && break; sleep 0.1; done
[ -e "$TMP/ready.txt" ] || { echo "the GTK window never got the focus" >&2; cat "$TMP/peer.log" >&2; }
sleep 1
"$BUILD/bench/action_check_run" "$REPS"
kill $peer
INNER
BUILD=$build REPS=$reps TMP=$tmp PEER="$here/../tests/desktop/ui_peer.py" \
  "$here/../tests/desktop/with_display.sh" bash "$tmp/session.sh"
