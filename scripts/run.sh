#!/usr/bin/env bash
# Sets up, builds and starts Tovalin on the current X display (under Xvfb when there is none).
# The development build (build-dev/) talks to the local stand-in for the maker's services, which
# serves the sample pet library: content network over HTTPS with a CA made under build-dev/,
# web API on plain loopback HTTP so a browser sign-in needs no certificate exception.
#
# The run keeps its own profile (the XDG directories under build-dev/dev-profile/): the user's
# pets, preferences, autostart entry and log are never touched, and a development build keeps
# its saved sign-in under a keychain item of its own. The first run installs the first sample
# pet into that profile and shows it on the desktop. The update feed is the stand-in's too:
# nothing leaves 127.0.0.1. With no session bus running, the run starts a private one inside
# the profile (D-Bus would otherwise autolaunch one under the user's real HOME).
#
# Quitting the app, Ctrl-C or SIGTERM stop everything the run started (app, stand-in, Xvfb).
# TOVALIN_RUN_BUILD=DIR uses an existing build in DIR (no set-up, no build);
# TOVALIN_RUN_APP=EXE starts that program of it (one that reads the development overrides);
# TOVALIN_RUN_PROFILE=DIR keeps the profile in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TOVALIN_RUN_BUILD:-}
if [ -z "$build" ]; then
  build=build-dev
  scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIN_DEV_BUILD=ON \
    -DTOVALIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build"
fi
build=$(cd "$build" && pwd)
app=${TOVALIN_RUN_APP:-$(cat "$build/app-executable")}
profile=${TOVALIN_RUN_PROFILE:-$build/dev-profile}
mkdir -p "$profile"
profile=$(cd "$profile" && pwd)

app_pid= standin_pid= xvfb_pid= bus_pid=
# Stops what this run started, newest first; each gets a moment to end before it is killed.
stop_all() {
  trap - EXIT INT TERM HUP
  local pid
  for pid in $app_pid $standin_pid $xvfb_pid $bus_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$profile/xvfb-display" "$profile/bus-address"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

ca=$build/standin-ca
if [ ! -f "$ca/server.pem" ]; then
  mkdir -p "$ca"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >"$ca/server.ext"
  openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj '/CN=Tovalin Stand-in CA' \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout "$ca/server.key" -out "$ca/server.csr" >/dev/null 2>&1
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 365 \
    -extfile "$ca/server.ext" -out "$ca/server.pem" >/dev/null 2>&1
fi

standin_log=$profile/standin.log
"$build/tovalin-standin" --tls-cert "$ca/server.pem" --tls-key "$ca/server.key" \
  --library "$build/standin-library" --api-port 0 ${TOVALIN_RUN_ACCOUNT_ROLE:+--account-role "$TOVALIN_RUN_ACCOUNT_ROLE"} \
  >"$standin_log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^api listening on ' "$standin_log" 2>/dev/null && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$standin_log"; exit 1; }
  sleep 0.1
done
export TOVALIN_CDN_ORIGIN=$(sed -n 's/^listening on //p' "$standin_log")
export TOVALIN_WEB_API_ORIGIN=$(sed -n 's/^api listening on //p' "$standin_log")
export TOVALIN_UPDATE_FEED=$TOVALIN_CDN_ORIGIN/download/desktop/latest.json
# The CA for the back end's requests and the stand-in's own certificate, which the web view of a
# development build accepts for the stand-in's host only (the sample pets' avatars).
cat "$ca/ca.pem" "$ca/server.pem" >"$ca/bundle.pem"
export TOVALIN_CA_BUNDLE=$ca/bundle.pem
echo "Stand-in: content network $TOVALIN_CDN_ORIGIN, web API $TOVALIN_WEB_API_ORIGIN (log: $standin_log)"

export XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache XDG_STATE_HOME=$profile/state
export XDG_CONFIG_HOME=$profile/config
"$build/tovalin-dev-profile" "$build/standin-library"
echo "Profile: $profile"

# Waits until a program started in the background has written its file (FILE PID NAME).
wait_for_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || { echo "$3 did not start" >&2; exit 1; }
    sleep 0.1
  done
}

if [ -z "${DISPLAY:-}" ]; then
  echo "No X display: starting Tovalin under Xvfb (virtual display, nothing visible)."
  rm -f "$profile/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$profile/xvfb-display" >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for_file "$profile/xvfb-display" "$xvfb_pid" Xvfb
  export DISPLAY=:$(tr -d '\n' <"$profile/xvfb-display")
  rm -f "$profile/xvfb-display"
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  rm -f "$profile/bus-address"
  dbus-daemon --session --nofork --address="unix:path=$profile/bus" --print-address=3 3>"$profile/bus-address" &
  bus_pid=$!
  wait_for_file "$profile/bus-address" "$bus_pid" dbus-daemon
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$profile/bus-address")
  rm -f "$profile/bus-address"
  echo "Session bus: a private one for this run ($DBUS_SESSION_BUS_ADDRESS)"
fi

"$app" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
