#!/usr/bin/env bash
# Builds the .deb from the build folder, installs it with apt on this machine, runs the
# installed program and removes the package again.
#   deb_package_test.sh <build dir> <expected version>
# Exit code 77 (skipped) when packages cannot be installed here (no root, no password-less sudo)
# or when a ruvo package is already installed, which the test must not replace.
set -euo pipefail

build=$1
version=$2

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if ! sudo -n true 2>/dev/null; then
    echo "SKIPPED: installing a package needs root or password-less sudo" >&2
    exit 77
  fi
  SUDO=(sudo -n)
fi
for tool in cpack apt-get dpkg-shlibdeps flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAILED: $tool is missing (scripts/install-deps.sh test installs it)" >&2
    exit 1
  fi
done

# Other checkouts on this machine may run the same test: one at a time.
exec 9>/tmp/ruvo-deb-package-test.lock
flock 9

if [[ "$(dpkg-query -W -f='${Status}' ruvo 2>/dev/null || true)" == "install ok installed" ]]; then
  echo "SKIPPED: a ruvo package is already installed on this machine" >&2
  exit 77
fi

work=$(mktemp -d)
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then
    "${SUDO[@]}" apt-get purge -y -qq ruvo >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$(ls "$work"/ruvo_*.deb)
echo "built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
# Computed from the binary: the libraries it links, with versions.
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libssl3; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"

files=$(dpkg-deb -c "$deb")
for f in ./usr/bin/ruvo ./usr/share/applications/ruvo.desktop \
  ./usr/share/icons/hicolor/48x48/apps/ruvo.png ./usr/share/icons/hicolor/256x256/apps/ruvo.png; do
  grep -q " $f\$" <<<"$files" || fail "the package lacks $f"
done

export DEBIAN_FRONTEND=noninteractive
installed=1
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt could not install the package"; }

out=$(/usr/bin/ruvo --version) || fail "the installed ruvo --version failed"
[[ "$out" == "ruvo $version" ]] || fail "ruvo --version printed '$out'"
grep -qx "Exec=/usr/bin/ruvo" /usr/share/applications/ruvo.desktop ||
  fail "the menu entry does not start /usr/bin/ruvo"

"${SUDO[@]}" apt-get purge -y -qq -o DPkg::Lock::Timeout=300 ruvo >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt could not remove the package"; }
installed=0
[[ ! -e /usr/bin/ruvo ]] || fail "/usr/bin/ruvo is left after removal"
[[ ! -e /usr/share/applications/ruvo.desktop ]] || fail "the menu entry is left after removal"
echo "installed, ran '$out' and removed the package"
