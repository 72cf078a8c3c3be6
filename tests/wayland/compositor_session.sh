#!/bin/sh
# The inside of with_compositor.sh, run on the private session bus: starts the compositor,
# waits for its Wayland socket and its X server, runs the command, stops the compositor.
set -u
base=$RUVO_WL_BASE
compositor=$RUVO_WL_COMPOSITOR
export XDG_RUNTIME_DIR="$base/run" HOME="$base/home"
export XDG_CONFIG_HOME="$base/home/.config" XDG_DATA_HOME="$base/home/.local/share"
export XDG_CACHE_HOME="$base/home/.cache"
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
socket=wayland-ruvo
log="$base/compositor.log"

skip() {
  echo "SKIPPED: $compositor: $*" >&2
  echo "--- compositor log (last lines) ---" >&2
  tail -n 40 "$log" >&2 2>/dev/null
  exit 77
}

case "$compositor" in
  sway)
    cat > "$base/sway.conf" <<CONF
xwayland force
output HEADLESS-1 resolution 1280x800
exec sh -c 'until xhost +si:localuser:root >/dev/null 2>&1; do sleep 0.05; done; printenv DISPLAY > $base/x-display'
CONF
    # XWayland lets in its own user only; the test's programs run as root.
    # The headless back end with the software renderer and no input devices: the seat is
    # virtual.
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
      $RUVO_WL_AS_USER sway -c "$base/sway.conf" >"$log" 2>&1 &
    ;;
  mutter)
    mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display "$socket" \
      >"$log" 2>&1 &
    ;;
  kwin)
    program=kwin_wayland
    # kwin_wayland carries a file capability, which a container without it refuses to run;
    # the same program without the capability runs.
    if ! kwin_wayland --version >/dev/null 2>&1; then
      cp "$(command -v kwin_wayland)" "$base/kwin_wayland" && program="$base/kwin_wayland"
    fi
    # kwin ends with its session program, and leaves it behind when killed: the program lives
    # as long as this run's folder (removed when the run ends), so nothing outlives the test (a
    # leftover would hold the test's inherited files open).
    "$program" --virtual --xwayland --socket "$socket" --width 1280 --height 800 \
      "sh -c 'printenv DISPLAY > $base/x-display; while [ -d $base ]; do sleep 0.5; done'" \
      >"$log" 2>&1 &
    ;;
esac
pid=$!

# sway names its socket itself (the first free wayland-N).
found_socket() {
  if [ "$compositor" = sway ]; then
    for s in "$XDG_RUNTIME_DIR"/wayland-*; do
      [ -S "$s" ] && socket=$(basename "$s") && return 0
    done
    return 1
  fi
  [ -S "$XDG_RUNTIME_DIR/$socket" ]
}
i=0
while ! found_socket; do
  kill -0 "$pid" 2>/dev/null || skip "the compositor ended before its Wayland socket appeared"
  i=$((i + 1))
  [ "$i" -gt 150 ] && { kill "$pid"; skip "no Wayland socket after 15 s"; }
  sleep 0.1
done

# XWayland's display: sway and kwin hand it to the program they start, mutter logs it.
i=0
display=""
while [ -z "$display" ]; do
  if [ "$compositor" = mutter ]; then
    display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log" | head -n 1)
  elif [ -s "$base/x-display" ]; then
    display=$(cat "$base/x-display")
  fi
  i=$((i + 1))
  [ "$i" -gt 150 ] && { kill "$pid"; skip "XWayland did not start within 15 s"; }
  [ -z "$display" ] && sleep 0.1
done
export WAYLAND_DISPLAY=$socket DISPLAY=$display RUVO_TEST_COMPOSITOR=$compositor
auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1)
[ -n "$auth" ] && export XAUTHORITY="$auth"
# The X server answers before the test starts (mutter starts it as the socket appears).
i=0
until xdpyinfo >"$base/xdpyinfo.log" 2>&1; do
  i=$((i + 1))
  [ "$i" -gt 100 ] && { kill "$pid"; cat "$base/xdpyinfo.log" >&2; skip "XWayland ($display) does not answer"; }
  sleep 0.1
done

"$@"
rc=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $rc
