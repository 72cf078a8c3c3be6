#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# packages already present are skipped, and nothing is fetched when all are there.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config make git
  # libraries
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libspdlog-dev libfmt-dev
  libssl-dev uuid-dev libsecret-1-dev libglib2.0-dev
  libgumbo-dev  # HTML parsing for the web tools
  libicu-dev  # Unicode letter classes and lower case for memory search tokens
  libzip-dev zlib1g-dev  # zip_path archives (zlib deflates small files ahead of libzip)
  libx11-dev libxrandr-dev libxext-dev libxtst-dev libxdo-dev  # screen capture and synthetic input on X11
  libturbojpeg0-dev libpng-dev libstb-dev  # screenshot scaling and JPEG/PNG encoding
  libatspi2.0-dev at-spi2-core libatk-adaptor  # accessibility tree of the active window; GTK peers publish theirs
  xvfb xauth dbus-x11 imagemagick python3-gi gir1.2-gtk-3.0  # desktop tests: virtual display, session bus, image checks, a small GTK peer
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev  # the pet window, its page and desktop notifications
  dunst x11-utils  # desktop tests: a notification daemon, window property readers
  zenity xdotool xcompmgr xclip  # desktop tests: real dialogs to read and click, input checks, a compositor, the clipboard
  python3-openpyxl python3-docx python3-reportlab  # document generator libraries (.pptx needs none)
  xdg-utils  # launch opens files, folders and URLs with the desktop's handler
  unzip poppler-utils  # tests read back archives and PDF files
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 ca-certificates
  html2text lynx  # peers of the HTML-to-text benchmark
  zip python3-pil  # peers of the archive and screenshot-encoding benchmarks
  nodejs  # bundles the page (esbuild) and runs its browser tests; npm ships with it
  chromium fonts-noto-color-emoji  # headless browser for the page tests; emoji in the pet's lines
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
