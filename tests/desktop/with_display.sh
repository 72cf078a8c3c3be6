#!/bin/sh
# Runs a desktop test on a private virtual display with its own session bus.
# Exit code 77 (skipped) only when the display stack itself is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "SKIPPED: dbus-run-session is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi
# -noreset: the server would otherwise reset between two tests that each close their last
# connection, and a test connecting during the reset fails to open the display. Tests that
# need a screen of another size start their own server (VirtualScreen in desktop_support.hpp).
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" dbus-run-session -- "$@"
