#!/usr/bin/env bash
# Outside src/platform nothing names the operating system: no system header (POSIX, X11, GTK,
# GLib, AT-SPI, Windows) and no call that only one system has. Such code belongs behind an
# interface of src/platform, or in a portable library. Exits 1 and lists every finding.
#
# Usage: check-seam.sh [source-dir]
set -euo pipefail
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
exit $status
