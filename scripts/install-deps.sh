#!/usr/bin/env bash
# Installs the Debian packages of the named sets. Safe to run again: packages already present
# are skipped, and nothing is fetched when all are there.
#
#   scripts/install-deps.sh run        what building and running RUVO need (`make run`)
#   scripts/install-deps.sh run test   the same plus what the tests and benchmarks need (`make test`)
#   scripts/install-deps.sh package    what `make package` needs to build a .deb
#   scripts/install-deps.sh windows    the Windows cross-build and Wine to run its tests (`make test`)
#
# Without arguments both sets are installed.
set -euo pipefail

RUN_PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config make git
  nodejs  # bundles the page (esbuild) at build time; npm ships with it
  # libraries
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libspdlog-dev libfmt-dev
  libasio-dev  # the bridge's sockets (standalone, header-only)
  libssl-dev uuid-dev libsecret-1-dev libglib2.0-dev
  libxml2-dev  # HTML parsing for the web tools (libxml2's HTML parser)
  libicu-dev  # Unicode letter classes and lower case for memory search tokens
  libzip-dev zlib1g-dev  # zip_path archives (zlib deflates small files ahead of libzip)
  libx11-dev libxrandr-dev libxext-dev libxtst-dev libxcomposite-dev libxdo-dev  # screen capture and synthetic input on X11
  libturbojpeg0-dev libpng-dev libstb-dev  # screenshot scaling and JPEG/PNG encoding
  libatspi2.0-dev at-spi2-core libatk-adaptor  # accessibility tree of the active window; GTK peers publish theirs
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev  # the pet window, its page and desktop notifications
  libgtk-layer-shell-dev  # the pet as a layer surface on Wayland compositors that offer them
  # programs RUVO calls while it runs
  python3 python3-openpyxl python3-docx python3-reportlab  # document generator (.pptx needs Python alone)
  xdg-utils  # launch opens files, folders and URLs with the desktop's handler
  xclip  # the clipboard without a pet window
  libwayland-dev wayland-protocols wl-clipboard  # the Wayland session: its compositor's globals and outputs, its clipboard
  libpipewire-0.3-dev libxkbcommon-dev libwayland-bin  # Wayland screen (portal stream) and input (keymaps, protocol code)
  ca-certificates  # HTTPS to the model service and the web
  fonts-noto-color-emoji  # emoji in the pet's lines
)

TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev  # test and benchmark frameworks
  xvfb xauth dbus-x11  # desktop tests: a private virtual display and session bus
  libglib2.0-bin  # gio: launches the installed menu entry in the install test
  imagemagick python3-gi gir1.2-gtk-3.0  # image checks, a small GTK peer
  dunst x11-utils  # a notification daemon, window property readers
  zenity xdotool xcompmgr picom  # real dialogs to read and click, input checks, compositors
  unzip poppler-utils  # read back archives and PDF files
  html2text lynx  # peers of the HTML-to-text benchmark
  zip python3-pil  # peers of the archive and screenshot-encoding benchmarks
  chromium  # headless browser for the page tests; a page read through its accessibility tree
  gnome-calculator featherpad  # real GTK4 and Qt programs the accessibility tests operate
  x11-xkb-utils  # setxkbmap: typing under other keyboard layouts
  clang-14 libclang-rt-14-dev  # the fuzz targets: clang with libFuzzer and its sanitizers
  clang-format  # the format check of the C++ files
  sway kwin-wayland mutter grim libwayland-bin  # the pet's tests on headless Wayland compositors
  xwayland x11-xserver-utils weston  # XWayland in the Wayland tests (xhost lets root into sway's); weston: a session with no Wayland input
  libxkbcommon-dev  # the keymap of the headless wlroots seat's keyboard in the Wayland tests
  pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-wlr  # portal screen and input tests
  xdg-desktop-portal-kde qtwayland5  # KDE's portal on kwin; without Qt's Wayland platform it cannot reach kwin
)

# `make package`: dpkg-shlibdeps computes the .deb's dependencies. The test set brings them too,
# as a test builds the package.
PACKAGE_PACKAGES=(dpkg-dev file)
TEST_PACKAGES+=("${PACKAGE_PACKAGES[@]}")

# The Windows build: MinGW-w64 with POSIX threads, zlib built for it, GoogleTest's sources (built
# with the cross compiler) and Wine, which runs the test programs; the libraries without a MinGW
# package are built from the sources of their Debian packages by scripts/cross-deps.sh.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
  wine64 curl xz-utils  # curl fetches the sources for scripts/cross-deps.sh
  nodejs  # bundles the page ruvo.exe embeds
  chromium python3  # the end-to-end test opens the page and reads the archives back
  nsis  # makensis: the installer ruvo-setup.exe
  xvfb xcompmgr xdotool imagemagick  # the pet window's tests: a composited screen, clicks, pixels
)

sets=("$@")
if [[ ${#sets[@]} -eq 0 ]]; then
  sets=(run test)
fi

PACKAGES=()
for set in "${sets[@]}"; do
  case "$set" in
    run) PACKAGES+=("${RUN_PACKAGES[@]}") ;;
    test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    package) PACKAGES+=("${PACKAGE_PACKAGES[@]}") ;;
    windows) PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
    *)
      echo "install-deps: unknown set '$set' (expected: run, test, package, windows)" >&2
      exit 2
      ;;
  esac
done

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
