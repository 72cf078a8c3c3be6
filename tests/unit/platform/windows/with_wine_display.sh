#!/bin/sh
# Runs a Windows test program under Wine on a private virtual X display, in a Wine prefix of
# its own: Wine's windows, its tray and its input need a display, and the other Windows tests
# run without one in the shared prefix. The prefix's server is ended afterwards.
#
#   with_wine_display.sh <wine> <prefix> <program.exe> [args...]
# Exit code 77 (skipped) only when the display stack itself is not installed.
wine=$1
prefix=$2
shift 2
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server=$(dirname "$(readlink -f "$(command -v wineserver)")")/wineserver
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" sh -c '
  wine=$1; server=$2; shift 2
  "$wine" wineboot --init >/dev/null 2>&1
  "$wine" "$@"; rc=$?
  "$server" -k 2>/dev/null
  exit $rc' sh "$wine" "$server" "$@"
