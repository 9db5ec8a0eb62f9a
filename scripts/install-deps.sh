#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test, on Linux and for Windows
# under Wine. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # Linux shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  libmpg123-dev libpulse-dev libsoup-3.0-dev nlohmann-json3-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # demo server
  php-cli
  # headless desktop session for the end-to-end tests
  xvfb xauth dbus dbus-x11 dunst trayer pulseaudio pulseaudio-utils xdotool x11-utils
  imagemagick desktop-file-utils dex libnotify-bin
  # Windows cross build and its tests under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis python3-pefile
  # artwork and sound
  icoutils sox lame
)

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
