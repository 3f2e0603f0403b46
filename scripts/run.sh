#!/usr/bin/env bash
# Sets up, builds and starts Tovalin on the current X display (under Xvfb when there is none).
# The development build (build-dev/) talks to the local stand-in for the maker's services, which
# serves the sample pet library: content network over HTTPS with a CA made under build-dev/,
# web API on plain loopback HTTP so a browser sign-in needs no certificate exception.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIN_DEV_BUILD=ON -DTOVALIN_BUILD_TESTS=OFF >/dev/null
cmake --build build-dev --target tovalin-desktop tovalin-standin standin_sample_library

ca=build-dev/standin-ca
if [ ! -f "$ca/server.pem" ]; then
  mkdir -p "$ca"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >"$ca/server.ext"
  openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj '/CN=Tovalin Stand-in CA' \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout "$ca/server.key" -out "$ca/server.csr" >/dev/null 2>&1
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 365 \
    -extfile "$ca/server.ext" -out "$ca/server.pem" >/dev/null 2>&1
fi

standin_log=build-dev/standin.log
build-dev/tovalin-standin --tls-cert "$ca/server.pem" --tls-key "$ca/server.key" \
  --library build-dev/standin-library --api-port 0 >"$standin_log" 2>&1 &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^api listening on ' "$standin_log" 2>/dev/null && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$standin_log"; exit 1; }
  sleep 0.1
done
export TOVALIN_CDN_ORIGIN=$(sed -n 's/^listening on //p' "$standin_log")
export TOVALIN_WEB_API_ORIGIN=$(sed -n 's/^api listening on //p' "$standin_log")
export TOVALIN_CA_BUNDLE=$PWD/$ca/ca.pem
echo "Stand-in: content network $TOVALIN_CDN_ORIGIN, web API $TOVALIN_WEB_API_ORIGIN (log: $standin_log)"

if [ -z "${DISPLAY:-}" ]; then
  echo "No X display: starting Tovalin under Xvfb (virtual display, nothing visible)."
  xvfb-run -a -s "-screen 0 1920x1080x24" build-dev/tovalin-desktop "$@"
else
  build-dev/tovalin-desktop "$@"
fi
