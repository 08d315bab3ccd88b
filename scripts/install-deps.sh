#!/usr/bin/env bash
# Installs the Debian 12 packages that building, packaging, running and testing ZANO Desktop need.
# Only what is missing is installed; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev
  libbrotli-dev libidn2-dev python3 python3-pil dpkg-dev file
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    libgtest-dev libgmock-dev openssl minisign brotli
    xvfb xauth x11-utils xdotool xclip imagemagick dbus dbus-x11 at-spi2-core
    webkit2gtk-driver python3 python3-selenium python3-pytest python3-gi gir1.2-glib-2.0 gir1.2-atspi-2.0
    chromium nodejs npm clang-16 libclang-rt-16-dev fonts-dejavu-core
    desktop-file-utils appstream lintian gtk-update-icon-cache
    fuse3 ntfs-3g dosfstools fusefat exfatprogs exfat-fuse
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node may come from elsewhere than Debian (a newer one already on the machine).
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
clean=()
for p in "${missing[@]}"; do [ -n "$p" ] && clean+=("$p"); done

if [ "${#clean[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${clean[@]}"
fi
