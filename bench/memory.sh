#!/usr/bin/env bash
# Memory of the running app with its seven windows: proportional set size (PSS) of the
# program and every process it started (the web and network processes), under Xvfb.
set -euo pipefail
exe=${1:-build/tovalin-desktop}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  "'"$exe"'" & app=$!
  sleep ${SETTLE:-8}
  tree() { echo "$1"; for c in $(pgrep -P "$1"); do tree "$c"; done; }
  total=0
  for p in $(tree $app); do
    name=$(cat /proc/$p/comm 2>/dev/null || true)
    pss=$(awk "/^Pss:/ {print \$2}" /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    printf "%-22s pid %-7s PSS %7d KiB\n" "$name" "$p" "$pss"
    total=$((total + pss))
  done
  printf "total PSS %d KiB (%.1f MiB)\n" "$total" "$(echo "$total/1024" | bc -l)"
  kill $app' 2>/dev/null | grep -v dbus-daemon
