#!/usr/bin/env bash
# Installs the Debian packages of one profile. Quiet and quick when everything is already there.
#
#   scripts/install-deps.sh        # all: build, run and test on Linux and for Windows under Wine
#   scripts/install-deps.sh demo   # only what building the Linux shell and running it on the demo
#                                  # server needs, headless session included (scripts/run-demo.sh)
set -euo pipefail
profile=${1:-all}

# The Linux shell: compilers, build tools and the libraries it links.
shell_build=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  libmpg123-dev libpulse-dev libsoup-3.0-dev nlohmann-json3-dev libstb-dev
)
# The demo server.
demo_server=(php-cli)
# A headless desktop session (scripts/headless-session.sh) and the screenshot of run-demo.sh.
headless_session=(
  xvfb xauth dbus dunst trayer pulseaudio pulseaudio-utils x11-utils xdotool imagemagick
)
# Everything else the tests need.
tests=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  dbus-x11 desktop-file-utils dex libnotify-bin
  # the Debian package's checks, and the RPM package built and installed into a private root
  lintian rpm
  # the example apps (examples/): Debian's Laravel and PHP's SQLite drivers
  php-laravel-framework php-sqlite3
  # fuzz targets: clang with libFuzzer (its runtime is in clang's runtime libraries, which
  # --no-install-recommends would leave out)
  clang libclang-rt-14-dev
  # Windows cross build and its tests under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis python3-pefile
  # the WebView2 declarations checked on 32-bit x86 as well
  g++-mingw-w64-i686-posix
  # artwork and sound
  icoutils sox lame
  # the start-up benchmark's watch on the window's drawing (X damage and region extensions)
  libxdamage-dev libxfixes-dev
)

case "$profile" in
  demo) packages=("${shell_build[@]}" "${demo_server[@]}" "${headless_session[@]}") ;;
  all) packages=("${shell_build[@]}" "${demo_server[@]}" "${headless_session[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [demo|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
