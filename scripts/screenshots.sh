#!/usr/bin/env bash
# Takes one PNG of the main window per main state, for review:
#   scripts/screenshots.sh OUTDIR
# Runs the program under Xvfb with a private home folder and a private keyring, with a small
# app bundle it makes itself. The first two pictures come from the tarnwick program itself
# (started empty, and started with the app named on its command line); the others from
# screenshot_driver, which runs the same application object and presses its buttons, once in the
# default palette and once in a dark one. The driver ends with the Applications URL tab (its rows,
# then its edit popover open), each tab of the settings window and the About page's licence popover.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"

# The private keyring: the whole run happens inside one D-Bus session with its own daemon.
if [ -z "${TARNWICK_SCREENSHOT_SESSION:-}" ]; then
  mkdir -p "$1"
  out="$(cd "$1" && pwd)"
  for tool in Xvfb import dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || "$root/scripts/install-deps.sh"
  done
  cmake --build "$build" --target tarnwick screenshot_driver sign_update generate_appcast generate_keys ditto \
    iconutil security codesign dmg_badge_artwork
  export TARNWICK_SCREENSHOT_SESSION=1
  exec "$root/tests/support/with-keyring.sh" "$0" "$out"
fi
out="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-shots-XXXXXX")"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A small app bundle, once for the driver and once for the program's own start.
make_app() {
  local bundle="$1/MyApp.app"
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Frameworks/Sparkle.framework/Versions/B"
  head -c 200000 /dev/urandom > "$bundle/Contents/MacOS/MyApp"
  chmod +x "$bundle/Contents/MacOS/MyApp"
  cat > "$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleName</key><string>MyApp</string>
  <key>CFBundleExecutable</key><string>MyApp</string>
  <key>CFBundleIdentifier</key><string>com.example.myapp</string>
  <key>CFBundleVersion</key><string>125</string>
  <key>CFBundleShortVersionString</key><string>3.1</string>
</dict>
</plist>
PLIST
}
make_app "$HOME/Releases"
make_app "$HOME/Releases-again"
make_app "$HOME/Releases-dark"

display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1100x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break || sleep 0.1
done

# Waits until the program has drawn its window (no window manager: it sits at the top left).
shoot_program() {
  local name="$1"
  shift
  "$build/bin/tarnwick" "$@" >"$work/$name.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 100); do
    grep -q "Tarnwick launched successfully" "$work/$name.log" && break || sleep 0.1
  done
  sleep "${SETTLE_SECONDS:-4}"
  import -window root -crop 1000x780+0+0 "$out/$name.png"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  echo "$out/$name.png"
}

shoot_program 1-no-file
"$build/bin/screenshot_driver" "$out" "$HOME/Releases/MyApp.app"
"$build/bin/screenshot_driver" "$out" "$HOME/Releases-dark/MyApp.app" --dark
# The saved URL and the key now exist: the program's own start with a file fills the form.
shoot_program 2b-app-on-command-line "$HOME/Releases-again/MyApp.app"
