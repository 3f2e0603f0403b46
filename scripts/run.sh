#!/usr/bin/env bash
# Sets up, builds and starts Tovalin on the current X display (under Xvfb when there is none).
# This is the development run: a development build talking to the local stand-in for the
# maker's services (plain HTTP on 127.0.0.1, so the browser sign-in shows no certificate
# warning), with its own keychain item, never a real sign-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIN_DEV_BUILD=ON -DTOVALIN_BUILD_TESTS=OFF >/dev/null
cmake --build build-dev --target tovalin tovalin-standin

standin_out=$(mktemp)
build-dev/tovalin-standin --host 127.0.0.1 --port 0 >"$standin_out" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; rm -f "$standin_out"' EXIT
for _ in $(seq 100); do
  grep -q '^listening on ' "$standin_out" && break
  sleep 0.1
done
origin=$(sed -n 's/^listening on //p' "$standin_out" | head -n1)
if [ -z "$origin" ]; then
  echo "The stand-in service did not start." >&2
  exit 1
fi
echo "Stand-in service at $origin (sign in with the sample account in your browser)."
export TOVALIN_WEB_API_ORIGIN="$origin"

if [ -z "${DISPLAY:-}" ]; then
  echo "No X display: starting Tovalin under Xvfb (virtual display, nothing visible)."
  xvfb-run -a -s "-screen 0 1920x1080x24" build-dev/tovalin "$@"
else
  build-dev/tovalin "$@"
fi
