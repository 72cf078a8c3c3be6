#!/usr/bin/env bash
# Outside src/platform nothing names the operating system: no system header (POSIX, X11, GTK,
# GLib, AT-SPI, Windows) and no call that only one system has. Such code belongs behind an
# interface of src/platform, or in a portable library.
#
# Inside it, the back ends a Wayland session shares with an X11 one (the accessibility tree in
# atspi/, the pet window in gtk/) use nothing of the X11 back end (x11/): a Wayland session may
# have no X server at all. What they need of the window system is handed to them through an
# interface (WindowDirectory, RepaintWatch). Their sources include nothing of x11/, the tree's
# nothing of Xlib either, and neither links it (`links`: each target's link closure, one
# "target: item item..." line each, as the build writes it). The pet window may link libX11,
# which GDK's X11 back end hands it for its own window.
#
# Exits 1 and lists every finding.
#
# Usage: check-seam.sh [source-dir] [links]
set -euo pipefail
links=${2:+$(realpath "$2")}
cd "${1:-$(dirname "$0")/..}"

headers='#include <(unistd|fcntl|signal|poll|dirent|pwd|grp|spawn|dlfcn|termios|netdb|pthread|syslog|windows|winsock2|ws2tcpip|shlobj|knownfolders|io|direct|process)\.h>'
headers+='|#include <(sys|netinet|arpa|X11|gtk|gdk|glib|gio|atspi|libnotify|libsecret|webkit2)/'
headers+='|#include <(glib|glib-object|gio|gtk|xdo)\.h>|#include <csignal>'
# Calls. Names that many classes also use (`close`, `read`, `send`) count only with the global
# `::`; the others also without, but never as members or other namespaces' functions
# (`util::read_file`, `file.fsync()` are fine).
posix_fns='open|close|read|write|access|pread|pwrite|kill|stat|lstat|fstat|pipe2?|fork|dup2?|poll|accept4?|socket|bind|listen|connect|send|recv|getpid|getuid|unlink|ftruncate|waitpid|opendir|readdir'
os_fns='fsync|fdatasync|fcntl|setsockopt|isatty|mkstemp|getpwuid|setenv|unsetenv|putenv|timegm|gmtime_r|localtime_r|sigaction|sigtimedwait|pthread_sigmask|sigaddset|XOpenDisplay'
calls="(^|[^A-Za-z0-9_>.:])::($posix_fns)\\(|(^|[^A-Za-z0-9_>.:])(::)?($os_fns)\\("
calls+='|getenv\("(HOME|USERPROFILE|DISPLAY|WAYLAND_DISPLAY|USER|XDG_[A-Z_]+)"\)'
calls+='|\b(SIGUSR[12]|SIGPIPE|O_NONBLOCK|O_CLOEXEC|STDOUT_FILENO|st_ino|tm_gmtoff|HWND)\b'
calls+='|\b(gtk|gdk|g|atspi|xdo)_[a-z_]+\('

# Files not moved behind the seam yet, each with what is left in it. An entry that finds
# nothing any more is an error too, so that the list only shrinks.
allowed=(
)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  found=$(git grep -nE "$headers|$calls" -- src ':!src/platform' || true)
else
  found=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' "$headers|$calls" src |
            grep -v '^src/platform/' || true)
fi

status=0
left=$found
for f in "${allowed[@]}"; do
  if ! grep -q "^$f:" <<<"$found"; then
    echo "check-seam: $f no longer talks to the system: take it off the list in $0"
    status=1
  fi
  left=$(grep -v "^$f:" <<<"$left" || true)
done
if [[ -n "$left" ]]; then
  echo "check-seam: code outside src/platform names the operating system:"
  echo "$left"
  status=1
fi
[[ $status -eq 0 ]] && echo "check-seam: nothing outside src/platform names the operating system" \
  "(files still listed: ${#allowed[@]})"

# The shared back ends and the X11 one.
shared_found=$(grep -rnE '#include "platform/x11/' src/platform/atspi src/platform/gtk || true)
shared_found+=$(grep -rnE '#include <(X11/|gdk/gdkx\.h)' src/platform/atspi || true)
if [[ -n "$shared_found" ]]; then
  echo "check-seam: a back end shared with Wayland sessions includes the X11 one:"
  echo "$shared_found"
  status=1
fi
if [[ -n "$links" ]]; then
  # The X11 back end and the libraries only it needs (XTest, xdo, XRandR, XComposite, XShm).
  x11_only='ruvo_platform_x11|-lXtst|-lxdo|-lXrandr|-lXcomposite|-lXext'
  for target in ruvo_platform_atspi ruvo_platform_gtk; do
    line=$(grep "^$target: " "$links" || true)
    if [[ -z "$line" ]]; then
      echo "check-seam: $links does not list $target"
      status=1
      continue
    fi
    banned=$x11_only
    [[ $target == ruvo_platform_atspi ]] && banned+='|-lX11'
    bad=$(tr ' ' '\n' <<<"${line#*: }" | grep -xE "$banned" | sort -u | tr '\n' ' ' || true)
    if [[ -n "$bad" ]]; then
      echo "check-seam: $target links what only X11 sessions have: $bad"
      status=1
    fi
  done
  [[ $status -eq 0 ]] && echo "check-seam: atspi and gtk neither include nor link the X11 back end"
fi
exit $status
