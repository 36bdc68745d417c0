#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring, so tests
# use a real Secret Service without ever touching the user's keyring.
#   with-keyring.sh COMMAND [ARGS...]
# The bus is started from a configuration with no service folders: nothing can be started on
# demand, so a client can only ever reach the daemon started here, with its throw-away home.
# The command runs only once that daemon owns the Secret Service name.
set -eu
if [ -z "${TARNWICK_PRIVATE_KEYRING:-}" ]; then
  export TARNWICK_PRIVATE_KEYRING=1
  session_home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-keyring-XXXXXX")
  trap 'rm -rf "$session_home"' EXIT
  cat > "$session_home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$session_home</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  export TARNWICK_KEYRING_HOME="$session_home"
  status=0
  dbus-run-session --config-file="$session_home/bus.conf" -- "$0" "$@" 2>&1 || status=$?
  exit "$status"
fi
keyring_home="$TARNWICK_KEYRING_HOME"
export HOME="$keyring_home/home" XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
export XDG_CONFIG_HOME="$keyring_home/config" XDG_CACHE_HOME="$keyring_home/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'throw-away-test-password' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
# Wait (bounded) until the daemon owns the name; a client that came first would find nobody.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "with-keyring.sh: the private keyring did not come up" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
