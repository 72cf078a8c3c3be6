#!/bin/sh
# Runs a Windows test program under Wine on a private virtual X display, in a Wine prefix of
# its own: Wine's windows, its tray and its input need a display, and the other Windows tests
# run without one in the shared prefix. The prefix's server is ended afterwards.
#
#   with_wine_display.sh <wine> <prefix> <program.exe> [args...]
# With RUVO_WINE_DPI set (144 for 150 %), the prefix's desktop is scaled to that many dots per
# inch before the program starts.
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
  if [ -n "$RUVO_WINE_DPI" ]; then
    "$wine" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$RUVO_WINE_DPI" /f \
      >/dev/null 2>&1 || exit 1
    "$server" -w
  fi
  "$wine" "$@"; rc=$?
  "$server" -k 2>/dev/null
  exit $rc' sh "$wine" "$server" "$@"
