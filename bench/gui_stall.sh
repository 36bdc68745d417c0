#!/usr/bin/env bash
# The longest stall of the GUI thread's event loop while the main window takes in a 200 MB app
# bundle, zips it, signs it and writes its appcast. Goal: under 50 ms.
# Runs with a private home folder and keyring, on the offscreen platform unless DISPLAY is set.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.sh
if [ -z "${TARNWICK_BENCH_SESSION:-}" ]; then
  cmake --build "$build_dir" --target bench_gui_stall sign_update generate_appcast generate_keys ditto >/dev/null
  export TARNWICK_BENCH_SESSION=1
  exec tests/support/with-keyring.sh "$0" "$@"
fi

# The same 200 MB bundle as the zip benchmark, copied so the run writes next to its own copy.
bundle_dir="$data_dir/bundle"
app="$bundle_dir/Bench.app"
if [ ! -d "$app" ]; then
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" "$app/Contents/Frameworks/Kit.framework/Versions/A/Resources"
  head -c 120000000 /dev/urandom > "$app/Contents/MacOS/Bench"
  for i in $(seq 1 2000); do head -c 20000 /dev/urandom > "$app/Contents/Resources/res$i.dat"; done
  head -c 40000000 /dev/zero > "$app/Contents/Frameworks/Kit.framework/Versions/A/Kit"
  ln -s A "$app/Contents/Frameworks/Kit.framework/Versions/Current"
  ln -s Versions/Current/Kit "$app/Contents/Frameworks/Kit.framework/Kit"
  printf '<?xml version="1.0"?><plist version="1.0"><dict/></plist>' > "$app/Contents/Info.plist"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-stall-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$work/run"
cp -a "$app" "$work/run/"
du -sh "$work/run/Bench.app"
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
"$build_dir/bin/bench_gui_stall" "$work/run/Bench.app"
