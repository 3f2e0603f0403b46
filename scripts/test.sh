#!/usr/bin/env bash
# Sets up, builds and runs every test: back-end tests by label (unit, net, xvfb, keyring)
# and the page tests (Vitest, then Playwright with Debian's Chromium).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

# WebKitGTK under Xvfb as root: no compositing, no sandbox. Test environment only.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export NO_AT_BRIDGE=1
jobs=$(nproc)

status=0
(cd build && ctest --output-on-failure -j "$jobs" -L '^(unit|net)$') || status=1
(cd build && xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
   ctest --output-on-failure -j 1 -L "^xvfb$" --no-tests=ignore) || status=1
(cd build && dbus-run-session -- bash -c \
   'echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && ctest --output-on-failure -L "^keyring$" --no-tests=ignore') || status=1

if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then
  (cd ui && npm test --silent) || status=1
fi
exit $status
