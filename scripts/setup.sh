#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libx11-dev libxi-dev libxrandr-dev libxext-dev libxtst-dev libsecret-1-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev
  libwebp-dev libzip-dev libssl-dev libsodium-dev libbrotli-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libpng-dev
  nodejs npm
  # run time tools; the colour emoji the pet's speech starts with
  ffmpeg xdg-utils fonts-noto-color-emoji
  # tests and benchmarks: database shell, frame, archive and signature tools, timing, clipboard, fuzzers
  sqlite3 webp unzip time hyperfine minisign xclip clang-16 libclang-rt-16-dev
  # tests: virtual display, session bus, keyring, window tools, browsers and drivers
  xvfb xauth dbus dbus-x11 x11-xserver-utils x11-utils xdotool webkit2gtk-driver
  # tests: an X server with two monitors (Xvfb has one output)
  xserver-xorg-core xserver-xorg-video-dummy
  gnome-keyring libsecret-tools chromium openssl procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine that already has Node.js from elsewhere keeps it.
if command -v node >/dev/null 2>&1; then
  tmp=(); for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page build and tests need Node.js 20 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or later is needed for the page build (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# Front-end dependencies, exactly as the lock file records them.
if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
