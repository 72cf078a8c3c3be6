#!/usr/bin/env bash
# `make install` and `make uninstall`: the program, its menu entry and icons under a prefix
# (~/.local by default). sudo is used only when the prefix is not writable by you.
#   scripts/install-app.sh install|uninstall <build dir> <prefix>
set -euo pipefail

action=$1
build=$2
prefix=$3

# The nearest folder of the prefix that exists decides whether sudo is needed.
probe=$prefix
while [[ ! -d "$probe" ]]; do probe=$(dirname "$probe"); done
SUDO=()
if [[ ! -w "$probe" ]]; then
  SUDO=(sudo)
fi

refresh_menus() {
  # Menus and icon themes pick the new files up on their own; these only make it immediate.
  if command -v update-desktop-database >/dev/null 2>&1; then
    "${SUDO[@]}" update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
  fi
  if command -v gtk-update-icon-cache >/dev/null 2>&1 && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
    "${SUDO[@]}" gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true
  fi
}

case "$action" in
  install)
    "${SUDO[@]}" cmake --install "$build" --prefix "$prefix"
    refresh_menus
    echo "RUVO is installed in $prefix: start it from your desktop's menu or with $prefix/bin/ruvo"
    ;;
  uninstall)
    "${SUDO[@]}" rm -f "$prefix/bin/ruvo" "$prefix/libexec/ruvo/ruvo-chat-page" \
      "$prefix/share/applications/ruvo.desktop"
    "${SUDO[@]}" rmdir "$prefix/libexec/ruvo" 2>/dev/null || true
    for icon in "$prefix"/share/icons/hicolor/*/apps/ruvo.png; do
      [[ -e "$icon" ]] && "${SUDO[@]}" rm -f "$icon"
    done
    # A start-with-the-desktop entry that names the removed program would fail at every login.
    autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/ruvo.desktop"
    if [[ -f "$autostart" ]] && grep -qxF "Exec=$prefix/bin/ruvo" "$autostart"; then
      rm -f "$autostart"
    fi
    refresh_menus
    echo "RUVO is removed from $prefix (your data folder and settings are kept)"
    ;;
  *)
    echo "usage: $0 install|uninstall <build dir> <prefix>" >&2
    exit 2
    ;;
esac
