#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring, so tests
# use a real Secret Service without ever touching the user's keyring.
#   with-keyring.sh COMMAND [ARGS...]
set -eu
if [ -z "${TARNWICK_PRIVATE_KEYRING:-}" ]; then
  export TARNWICK_PRIVATE_KEYRING=1
  exec dbus-run-session -- "$0" "$@" 2>&1
fi
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-keyring-XXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
# The daemon keeps its keyring files under its own throw-away home.
eval "$(printf 'throw-away-test-password' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" \
        XDG_RUNTIME_DIR="$keyring_home" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
"$@"
