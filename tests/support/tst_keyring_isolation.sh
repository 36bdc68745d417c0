#!/bin/sh
# Checked inside with-keyring.sh: the Secret Service is already owned, nothing on this bus can be
# started on demand, and the keyring lives under the throw-away home, not the user's.
set -eu
fail() { echo "FAIL: $*"; exit 1; }
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true' \
  || fail "the Secret Service name has no owner when the command starts"
activatable=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ListActivatableNames)
echo "$activatable" | grep -q 'org.freedesktop.secrets' && fail "the bus can start a keyring on demand"
case "$HOME" in
  "${TARNWICK_KEYRING_HOME:-/nonexistent}"/*) ;;
  *) fail "HOME is not the throw-away home: $HOME" ;;
esac
echo "keyring isolation: 1 passed, 0 failed"
