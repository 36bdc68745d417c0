#!/usr/bin/env bash
# Packs the build with cpack into a private folder and checks both packages: the portable
# archive is one folder with the programs, the resource folder and the portable marker, and it
# runs from wherever it is unpacked; the Debian package installs under /usr without the marker.
#   tst_packaging.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -G "TGZ;DEB" -B "$work/out" > "$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }

archive="$(ls "$work"/out/tarnwick-*-Linux-*.tar.gz)"
package="$(ls "$work"/out/tarnwick_*.deb)"
top="$(basename "$archive" .tar.gz)"

fail() { echo "FAIL: $*"; exit 1; }
tar -tzf "$archive" > "$work/archive.list"
for entry in "$top/tarnwick.portable" "$top/bin/tarnwick" "$top/bin/tarnwick-cli" \
             "$top/lib/tarnwick/Tools/sign_update" "$top/lib/tarnwick/bin/ditto"; do
  grep -qx "$entry" "$work/archive.list" || fail "the portable archive lacks $entry"
done
[ "$(cut -d/ -f1 "$work/archive.list" | sort -u)" = "$top" ] || fail "the portable archive has more than one top folder"

dpkg-deb -c "$package" | awk '{print $6}' > "$work/package.list"
for entry in ./usr/bin/tarnwick ./usr/bin/tarnwick-cli ./usr/lib/tarnwick/Tools/sign_update; do
  grep -qx "$entry" "$work/package.list" || fail "the Debian package lacks $entry"
done
if grep -q 'tarnwick.portable' "$work/package.list"; then fail "the Debian package carries the portable marker"; fi
dpkg-deb -f "$package" Depends | grep -q 'libqt6core6' || fail "the Debian package does not depend on Qt"

# Unpacked somewhere else, the portable programs find their resource folder.
mkdir -p "$work/elsewhere"
tar -xzf "$archive" -C "$work/elsewhere"
# (`keys` may fail without a keyring; the discovery line comes first either way.)
HOME="$work/home" "$work/elsewhere/$top/bin/tarnwick-cli" --verbose keys > "$work/keys.txt" 2>&1 </dev/null || true
grep -qx "Found bundled Sparkle tools at: $work/elsewhere/$top/lib/tarnwick/Tools" "$work/keys.txt" || {
  cat "$work/keys.txt"; fail "the unpacked tarnwick-cli does not find its resource folder"; }
echo "packages: $(basename "$archive") $(basename "$package")"
