#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the headless desktop need. Idempotent and quiet when
# everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev nlohmann-json3-dev libcurl4-openssl-dev
  libatspi2.0-dev at-spi2-core libglib2.0-dev
  libx11-dev libxcb1-dev libxtst-dev libxi-dev libxrandr-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-chi-sim tesseract-ocr-eng fonts-wqy-zenhei fonts-urw-base35
  libsecret-1-dev gnome-keyring
  libgtest-dev libgmock-dev libbenchmark-dev
  libxcomposite-dev libxext-dev libxfixes-dev libxrender-dev
  libpulse-dev libpocketsphinx-dev pocketsphinx-en-us libespeak-ng-dev espeak-ng
  xvfb openbox dbus dbus-x11 x11-utils x11-xserver-utils xinput xdotool libglib2.0-bin xcompmgr
  pulseaudio pulseaudio-utils sox imagemagick adwaita-icon-theme libqt6svg6
  gnome-calculator mousepad zenity chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
