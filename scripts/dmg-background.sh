#!/usr/bin/env bash
# Writes docs/dmg-background.png: the window background a DMG built by Tarnwick carries with the
# default settings. It is taken out of a real image: a small demo app is built into a DMG with
# "tarnwick-cli dmg" (in a private HOME, so the user's saved DMG settings do not apply) and the
# picture is extracted with 7-Zip.
#   TARNWICK_BUILD_DIR   the build folder (build)
#   DMG_BACKGROUND_TEXT  text to draw on the background (none by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir="${TARNWICK_BUILD_DIR:-build}"

scripts/build.sh tarnwick-cli tarnwick-dmg hdiutil osascript SetFile xcrun iconutil ditto dmg_badge_artwork

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app="$work/out/Tarnwick Demo.app"
mkdir -p "$app/Contents/MacOS" "$work/home/.config/tarnwick"
cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>
PLIST
: >"$app/Contents/MacOS/Tarnwick Demo"
if [ -n "${DMG_BACKGROUND_TEXT:-}" ]; then
  node -e 'process.stdout.write(JSON.stringify({DMGBackgroundText: process.argv[1]}))' "$DMG_BACKGROUND_TEXT" \
    >"$work/home/.config/tarnwick/preferences.json"
fi

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  TARNWICK_VOLUMES_ROOT="$work/Volumes" "$build_dir/bin/tarnwick-cli" dmg "$app"
7zz e -o"$work/x" "$work/out/Tarnwick Demo.dmg" '*/.background/background.png' >/dev/null
mkdir -p docs
cp "$work/x/background.png" "$root/docs/dmg-background.png"
echo "Wrote docs/dmg-background.png"
