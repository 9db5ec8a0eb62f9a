#!/usr/bin/env bash
# Sizes of what is shipped: the stripped Linux shell, the Windows shell (as built and as packed),
# the NSIS installer and the Debian package.
#
#   bench/package_sizes.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# Use a release build for Linux (cmake --preset linux-release); the Windows preset is a release
# build already. The Debian package is made afresh from LINUX_BUILD_DIR into a temporary folder.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2; exit 2; }
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

size() { stat -c %s "$1"; }
row() { awk -v what="$1" -v n="$2" 'BEGIN { printf "%-52s %10d bytes  %7.2f MiB\n", what, n, n / 1048576 }'; }

assets=0
for f in assets/icon.png assets/icon-error.png assets/notification.mp3 dist/index.html icons/window-icon.rgba; do
  assets=$((assets + $(size "$root/$f")))
done
row "embedded assets (tray images, sound, page, window icon)" "$assets"

strip -o "$tmp/malvek" "$linux/bin/malvek"
row "Linux shell, as built ($(basename "$linux"))" "$(size "$linux/bin/malvek")"
row "Linux shell, stripped" "$(size "$tmp/malvek")"

x86_64-w64-mingw32-strip -o "$tmp/malvek.exe" "$windows/bin/malvek.exe"
row "Windows shell, as built (static)" "$(size "$windows/bin/malvek.exe")"
row "Windows shell, stripped" "$(size "$tmp/malvek.exe")"
if [ -f "$windows/installer/malvek.exe" ]; then
  row "Windows shell in the installer (stripped, marked)" "$(size "$windows/installer/malvek.exe")"
fi
for f in "$windows"/installer/*-setup.exe; do
  [ -f "$f" ] && row "NSIS installer ($(basename "$f"))" "$(size "$f")"
done

cpack -G DEB --config "$linux/CPackConfig.cmake" -B "$tmp/deb" >/dev/null
for f in "$tmp"/deb/*.deb; do
  row "Debian package ($(basename "$f"))" "$(size "$f")"
  printf '%-52s %10s KiB\n' "  installed size" "$(dpkg-deb -f "$f" Installed-Size)"
done
