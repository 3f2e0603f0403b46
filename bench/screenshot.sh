#!/usr/bin/env bash
# Screenshot figures under Xvfb: the capture's grab, encode and Base64 at 1920x1080 and
# 3840x2160, then the real program's key press to overlay at 1920x1080.
set -euo pipefail
build=${1:-build}
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1
for screen in 1920x1080 3840x2160; do
  xvfb-run -a -s "-screen 0 ${screen}x24" "$build/bench/bench_screenshot_capture"
  echo
done
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$build/bench/bench_screenshot_keypress" 2>&1 |
  grep -v -e dbus-daemon -e SpiRegistry
