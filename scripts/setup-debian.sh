#!/usr/bin/env bash
# Installs the Debian 12 packages Plumo builds, runs and tests with. The one list lives here.
# Quiet and quick when everything is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ clang cmake ninja-build pkg-config git mold
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev xvfb xauth dbus dbus-x11 xdotool lua5.4 openssl sqlite3
  libx11-dev libxdamage-dev libxtst-dev poppler-utils qpdf at-spi2-core python3-pyatspi libatspi2.0-dev
  # engine
  libsqlite3-dev libssl-dev libonig-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev
  libasio-dev libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libonnx-dev python3-onnx python3-numpy libopenblas-dev libeigen3-dev
  libpng-dev libjpeg62-turbo-dev libfreetype-dev libharfbuzz-dev libicu-dev libzip-dev
  # loopback fake servers in tests
  libcpp-httplib-dev
  # app and runner
  libgtk-3-dev libgtkmm-3.0-dev libcairo2-dev libpango1.0-dev librsvg2-dev librlottie-dev
  libsecret-1-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # the whiteboard's fallback fonts (Tamil, Devanagari); the ink generator's eleven, built into Corvisk.so
  fonts-noto-core
  # microphone capture: audioconvert, audioresample, appsink, pulsesrc (tests use audiotestsrc)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  # the wake-word tests speak their audio at test time
  espeak-ng sox
  # lesson mathematics (Latin Modern glyphs) and lesson video (WebM, H.264)
  fonts-lmodern gstreamer1.0-libav
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
