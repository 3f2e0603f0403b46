#!/usr/bin/env bash
# Sets up, builds and runs every test: back-end tests by label (unit, net, xvfb, keyring, and
# stress under ThreadSanitizer), a short run of each fuzz target and the page tests (Vitest, then
# Playwright with Debian's Chromium).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

# WebKitGTK as root: no sandbox (it cannot make its namespaces for root here). Test environment
# only. Compositing stays as each window asks: under Xvfb the composited windows draw with
# software GL, which Xvfb serves as it is.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export NO_AT_BRIDGE=1
jobs=$(nproc)

status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd build && ctest --output-on-failure -j "$jobs" -L '^(unit|net)$') 2>&1 | tee -a "$log" || status=1
# A temporary HOME for the session bus too: a keyring it starts never touches the developer's.
xvfb_home=$(mktemp -d)
(cd build && HOME="$xvfb_home" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
   ctest --output-on-failure -j 1 -L "^xvfb$" --no-tests=ignore) 2>&1 | tee -a "$log" || status=1
rm -rf "$xvfb_home"
# The keyring runs on a private session bus with a temporary HOME: never the developer's keyring.
# Under Xvfb too: some of its tests boot the real program.
keyring_home=$(mktemp -d)
(cd build && HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
   ../scripts/keyring-session.sh ctest --output-on-failure -L "^keyring$" --no-tests=ignore) 2>&1 | tee -a "$log" || status=1
rm -rf "$keyring_home"

# The stress tests under ThreadSanitizer, in their own build directory (the pages come from the
# build above).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIN_TSAN=ON -DTOVALIN_BUILD_UI=OFF >/dev/null
cmake --build build-tsan -j6 --target tests_stress
(export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/stress/tsan.supp" &&
   cd build-tsan && ctest --output-on-failure -L '^stress$') 2>&1 | tee -a "$log" || status=1

# A few seconds of each fuzz target, in their own clang build (build-fuzz): a target that stops
# building or fails at once fails here. Longer runs: bench/fuzz.sh SECONDS.
bench/fuzz.sh 5 2>&1 | tee -a "$log" || status=1

if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then
  (cd ui && npm test --silent) 2>&1 | tee -a "$log" || status=1
fi

# One closing line over every runner: ctest's "N tests failed out of M" and Vitest's
# "Tests  [F failed |] P passed (M)".
sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
  /tests failed out of/ { for (i = 1; i <= NF; i++) if ($i == "failed") f = $(i - 2); t = $NF; passed += t - f; failed += f }
  /^ *Tests +.*\([0-9]+\)$/ { for (i = 1; i <= NF; i++) { if ($i == "passed") passed += $(i - 1); if ($i == "failed") failed += $(i - 1) } }
  END { printf "tests: %d passed, %d failed\n", passed, failed }'
exit $status
