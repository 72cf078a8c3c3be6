#!/bin/sh
# Runs a command inside a real Wayland compositor started headless for it, with XWayland and a
# session bus of its own:
#
#   with_compositor.sh sway|mutter|kwin command [args...]
#
# The command gets WAYLAND_DISPLAY, DISPLAY (XWayland), XAUTHORITY where the compositor uses
# one, and RUVO_TEST_COMPOSITOR (the name given). Exit code 77 (skipped) with the reason only
# when the compositor is not installed or cannot start on this machine.
set -u
compositor=$1
shift

skip() {
  echo "SKIPPED: $compositor: $*" >&2
  exit 77
}
command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed"
command -v Xwayland >/dev/null 2>&1 || skip "Xwayland is not installed (scripts/install-deps.sh installs it)"
case "$compositor" in
  sway) program=sway ;;
  mutter) program=mutter ;;
  kwin) program=kwin_wayland ;;
  *) echo "with_compositor.sh: unknown compositor '$compositor' (sway, mutter, kwin)" >&2; exit 2 ;;
esac
command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (scripts/install-deps.sh installs it)"

# Everything of this run in one private folder, removed at the end. The runtime folder
# belongs to whoever runs the compositor (root may use it all the same).
base=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-wl.XXXXXX") || exit 1
chmod 755 "$base"
mkdir -m 700 "$base/run" "$base/home"
trap 'rm -rf "$base"' EXIT
as_user=""
# sway refuses to run as root; it runs as an unprivileged user, the rest of the test as root.
if [ "$compositor" = sway ] && [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null 2>&1 || skip "sway refuses root and setpriv is missing"
  chown 65534 "$base/run" "$base"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi

export RUVO_WL_BASE="$base" RUVO_WL_COMPOSITOR="$compositor" RUVO_WL_AS_USER="$as_user"
# Not exec'd: the folder is removed when the session ends (which also ends what the compositor
# left running).
dbus-run-session -- "$(dirname "$0")/compositor_session.sh" "$@"
