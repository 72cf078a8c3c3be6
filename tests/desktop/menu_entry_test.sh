#!/usr/bin/env bash
# `make install` into a private prefix, then RUVO started the way a desktop menu starts it:
# the entry found by its id in the data folders, launched with `gio launch` on the virtual
# display. A second launch brings the hidden pet back and leaves one pet running; `make uninstall` removes every file.
#   menu_entry_test.sh <source dir> <build dir>
set -euo pipefail

src=$1
build=$2
for tool in gio xdotool identify convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAILED: $tool is missing (scripts/install-deps.sh test installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
prefix=$work/prefix
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [[ -f "$work/data/logs/ruvo.log" ]] && sed 's/^/  log: /' "$work/data/logs/ruvo.log" >&2
  exit 1
}

# Menus look entries up in the data folders; the prefix is one of them, as ~/.local/share is.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data-home
export XDG_DATA_DIRS=$prefix/share:/usr/share
export RUVO_DATA_DIR=$work/data NO_COLOR=1
mkdir -p "$HOME"

bash "$src/scripts/install-app.sh" install "$build" "$prefix" >/dev/null
for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/ruvo.png
  [[ -f "$icon" ]] || fail "no ${size}px icon"
  # The right size, and the cat in it: opaque pixels around the middle, clear corners.
  [[ "$(identify -format '%w %h' "$icon")" == "$size $size" ]] || fail "$icon is not ${size}x${size}"
  opaque=$(convert "$icon" -alpha extract -format '%[fx:mean]' info:)
  corner=$(convert "$icon" -alpha extract -format '%[fx:p{0,0}]' info:)
  awk -v o="$opaque" -v c="$corner" 'BEGIN { exit !(o > 0.25 && c == 0) }' ||
    fail "$icon does not look like the cat (opaque share $opaque, corner alpha $corner)"
done

# The menu's view of it: the entry by its id, with its name, icon and program.
/usr/bin/python3 - "$prefix" <<'PY' || fail "the menu does not list RUVO"
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
prefix = sys.argv[1]
app = Gio.DesktopAppInfo.new("ruvo.desktop")
assert app is not None, "no ruvo.desktop in the data folders"
assert app.get_name() == "RUVO", app.get_name()
assert app.should_show(), "hidden from menus"
assert app.get_icon().to_string() == "ruvo", app.get_icon().to_string()
assert app.get_executable() == prefix + "/bin/ruvo", app.get_executable()
PY

count_pets() {
  local n=0
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/exe" 2>/dev/null)" == "$prefix/bin/ruvo" ]] && n=$((n + 1))
  done
  echo "$n"
}
wait_for_log() {
  for _ in $(seq 1 150); do
    grep -q "$1" "$work/data/logs/ruvo.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

gio launch "$prefix/share/applications/ruvo.desktop"
wait_for_log "RUVO starting" || fail "RUVO did not start from the menu entry (no log in the data folder)"
wait_for_log 'window="pet window"' || fail "RUVO started without its pet window"
pid=$(tr -d '\n' <"$work/data/ruvo.lock")
[[ "$(readlink "/proc/$pid/exe")" == "$prefix/bin/ruvo" ]] || fail "the lock names $pid, not the installed program"

# Hidden with its shortcut, as a user puts the cat away.
visible() { [[ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ]]; }
wait_until() {
  for _ in $(seq 1 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
wait_until visible || fail "no visible pet window"
xdotool key ctrl+shift+h
wait_until eval '! visible' || fail "the hide shortcut did not hide the pet"

gio launch "$prefix/share/applications/ruvo.desktop"
wait_until visible || fail "the second launch did not bring the hidden pet back"
wait_for_log "another start asked RUVO to show itself" || fail "the second launch did not reach the first"
for _ in $(seq 1 50); do
  [[ "$(count_pets)" == 1 ]] && break
  sleep 0.1
done
[[ "$(count_pets)" == 1 ]] || fail "$(count_pets) pets run after a second launch"

kill -TERM "$pid"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "RUVO did not end on SIGTERM"
pid=""

bash "$src/scripts/install-app.sh" uninstall "$build" "$prefix" >/dev/null
left=$(find "$prefix" -type f)
[[ -z "$left" ]] || fail "left after uninstall: $left"
echo "installed, launched from the menu entry, one pet after a second launch, uninstalled"
