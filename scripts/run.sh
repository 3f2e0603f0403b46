#!/usr/bin/env bash
# Sets up, builds and starts Tovalin on the current X display (under Xvfb when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tovalin
if [ -z "${DISPLAY:-}" ]; then
  echo "No X display: starting Tovalin under Xvfb (virtual display, nothing visible)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/tovalin "$@"
fi
exec build/tovalin "$@"
