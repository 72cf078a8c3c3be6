#!/bin/sh
# Runs a command on a real Wayland desktop started headless for it, with what screen sharing
# and remote input need there: a session bus of its own, PipeWire, WirePlumber and the desktop
# portal with the compositor's own back end.
#
#   with_portal_desktop.sh mutter|sway command [args...]
#
# The command gets WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP and RUVO_TEST_COMPOSITOR. Exit code 77
# (skipped) with the reason only when a part of the stack is not installed or cannot start.
set -u
compositor=$1
shift
skip() {
  echo "SKIPPED: $compositor: $*" >&2
  exit 77
}
for program in dbus-run-session dbus-update-activation-environment pipewire wireplumber; do
  command -v $program >/dev/null 2>&1 || skip "$program is not installed (scripts/install-deps.sh installs it)"
done
case "$compositor" in
  mutter) command -v mutter >/dev/null 2>&1 || skip "mutter is not installed"
          [ -x /usr/libexec/xdg-desktop-portal-gnome ] || skip "xdg-desktop-portal-gnome is not installed" ;;
  sway) command -v sway >/dev/null 2>&1 || skip "sway is not installed"
        [ -x /usr/libexec/xdg-desktop-portal-wlr ] || skip "xdg-desktop-portal-wlr is not installed" ;;
  *) echo "with_portal_desktop.sh: unknown compositor '$compositor' (mutter, sway)" >&2; exit 2 ;;
esac
[ -x /usr/libexec/xdg-desktop-portal ] || skip "xdg-desktop-portal is not installed"

base=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-portal.XXXXXX") || exit 1
chmod 755 "$base"
mkdir -m 700 "$base/run" "$base/home"
trap 'rm -rf "$base"' EXIT
as_user=""
# sway refuses to run as root: it runs as an unprivileged user, the rest as the caller.
if [ "$compositor" = sway ] && [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null 2>&1 || skip "sway refuses root and setpriv is missing"
  chown 65534 "$base/run"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
export RUVO_PD_BASE="$base" RUVO_PD_COMPOSITOR="$compositor" RUVO_PD_AS_USER="$as_user"
exec dbus-run-session -- sh -c '
set -u
base=$RUVO_PD_BASE compositor=$RUVO_PD_COMPOSITOR
export XDG_RUNTIME_DIR="$base/run" HOME="$base/home"
export XDG_CONFIG_HOME="$base/home/.config" XDG_DATA_HOME="$base/home/.local/share"
export XDG_CACHE_HOME="$base/home/.cache" XDG_SESSION_TYPE=wayland
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
skip() { echo "SKIPPED: $compositor: $*" >&2; tail -n 30 "$base/compositor.log" >&2; exit 77; }
pipewire >"$base/pipewire.log" 2>&1 & pw=$!
i=0
until [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do
  i=$((i + 1)); [ $i -gt 100 ] && skip "PipeWire did not start within 10 s"
  sleep 0.1
done
wireplumber >"$base/wireplumber.log" 2>&1 & wp=$!
if [ "$compositor" = mutter ]; then
  export XDG_CURRENT_DESKTOP=GNOME
  mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display wayland-ruvo \
    >"$base/compositor.log" 2>&1 &
else
  export XDG_CURRENT_DESKTOP=sway
  printf "output HEADLESS-1 resolution 1280x800 position 0 0\nxwayland disable\n" > "$base/sway.conf"
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    $RUVO_PD_AS_USER sway -c "$base/sway.conf" >"$base/compositor.log" 2>&1 &
fi
cpid=$!
socket=""
i=0
while [ -z "$socket" ]; do
  for s in "$XDG_RUNTIME_DIR"/wayland-*; do [ -S "$s" ] && socket=$(basename "$s"); done
  kill -0 $cpid 2>/dev/null || skip "the compositor ended before its Wayland socket appeared"
  i=$((i + 1)); [ $i -gt 150 ] && skip "no Wayland socket after 15 s"
  [ -z "$socket" ] && sleep 0.1
done
export WAYLAND_DISPLAY=$socket RUVO_TEST_COMPOSITOR=$compositor
# The portals are started by the bus on first use, with this environment.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
"$@"
rc=$?
kill $cpid $pw $wp 2>/dev/null
wait $cpid 2>/dev/null
exit $rc
' sh "$@"
