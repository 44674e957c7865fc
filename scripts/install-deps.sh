#!/usr/bin/env bash
# Installs every Debian package the build, the plug-in and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  juce-modules-source juce-tools libcurl4-gnutls-dev
  nlohmann-json3-dev libasio-dev libhttp-parser-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev
  libgtk-3-dev libwebkit2gtk-4.0-dev libxtst-dev libatspi2.0-dev at-spi2-core
  libavahi-compat-libdnssd-dev libavahi-compat-libdnssd1 avahi-daemon avahi-utils dbus iproute2
  googletest libgtest-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  xvfb xauth openbox x11-utils
  chromium
  imagemagick libvips-tools libvips-dev
  curl zip unzip ca-certificates
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi


bash "$(dirname "$0")/check-node.sh"
