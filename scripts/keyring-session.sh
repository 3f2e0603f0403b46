#!/usr/bin/env bash
# Inside a private D-Bus session (dbus-run-session): starts gnome-keyring with an unlocked login
# keyring, waits until it answers on the bus, then runs the given command. Used by the test
# command only, always with a temporary HOME.
set -euo pipefail
echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon claims its bus name after it has forked; a client that came earlier would start a
# second daemon through bus activation, without the unlocked keyring.
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    exec "$@"
  fi
  sleep 0.05
done
echo "gnome-keyring did not appear on the session bus" >&2
exit 1
