#!/usr/bin/env bash
# Reads the .DS_Store of a DMG made by "tarnwick-cli dmg" with a parser that shares no code with
# ours: ds_store.ksy compiled by the Kaitai Struct compiler. The window bounds, icon size and icon
# positions must be the Finder script's, the classic records must match those of the Finder-written
# fixture one for one, and the current Finder's records must be there.
#   tst_DsStoreKaitai.sh TARNWICK_CLI NODE_DIR FIXTURE_DS_STORE
# NODE_DIR holds node_modules with the compiler, its runtime and js-yaml, put there by
# scripts/install-deps.sh; the test itself never installs anything nor needs the network.
set -euo pipefail

cli=$1
modules=$2
fixture=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v node >/dev/null || fail "node is not installed (Debian package nodejs): run scripts/install-deps.sh"
for package in kaitai-struct-compiler kaitai-struct js-yaml; do
  [ -f "$modules/node_modules/$package/package.json" ] ||
    fail "$package is missing from $modules/node_modules: run scripts/install-deps.sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app="$work/out/Tarn Demo.app"
mkdir -p "$app/Contents/MacOS"
cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>
PLIST
head -c 100000 /dev/zero >"$app/Contents/MacOS/Tarn Demo"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  TMPDIR="$work" TARNWICK_VOLUMES_ROOT="$work/Volumes" QT_QPA_PLATFORM=offscreen \
  "$cli" dmg "$app" >"$work/dmg.log" 2>&1 || { cat "$work/dmg.log"; exit 1; }
7zz x -o"$work/x" "$work/out/Tarn Demo.dmg" '*/.DS_Store' >/dev/null
ours="$work/x/Tarn Demo/.DS_Store"

node "$here/ds-store-records.js" "$modules" "$here/ds_store.ksy" "$ours" "$fixture" >"$work/records.jsonl"
cat "$work/records.jsonl"
node - "$work/records.jsonl" <<'JS'
'use strict';
const [ours, fixture] = require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\n').map(JSON.parse);
let failed = false;
function expect(what, actual, expected) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) { console.error(`FAIL ${what}: ${a}, expected ${e}`); failed = true; }
  else console.log(`PASS ${what}: ${a}`);
}
const find = (file, name, code) => file.records.find((r) => r.name === name && r.code === code) || {};
// The script's window: {400, 100, 400 + 660, 100 + 400}, icon size 128, not arranged.
expect('window bounds', find(ours, '.', 'fwi0').bounds, { top: 100, left: 400, bottom: 500, right: 1060, view: 'icnv' });
expect('icon view', find(ours, '.', 'icvo').iconView, { version: 'icv4', iconSize: 128, arrangement: 'none' });
expect('app position', find(ours, 'Tarn Demo.app', 'Iloc').position, { x: 160, y: 190 });
expect('Applications position', find(ours, 'Applications', 'Iloc').position, { x: 500, y: 190 });
// The classic records, record for record as the Finder-written fixture has them: the same codes
// and types, in the same order, the items' names aside.
const current = new Set(['bwsp', 'icvp', 'vSrn']);
const hidden = new Set(['.background', '.DS_Store', '.fseventsd', '.Trashes', '.VolumeIcon.icns']);
const shape = (records) => records.map((r) => `${r.name === '.' ? '.' : r.name === 'Applications' ? 'Applications' : 'APP'} ${r.code} ${r.type}${r.size !== undefined && r.code !== 'pict' ? ' ' + r.size : ''}`);
const classic = ours.records.filter((r) => !current.has(r.code) && !hidden.has(r.name));
expect('classic record structure', shape(classic), shape(fixture.records));
// The current Finder's records for the window, and the hidden items parked below it.
expect('current records', ours.records.filter((r) => current.has(r.code)).map((r) => `${r.name} ${r.code} ${r.type}`),
       ['. bwsp blob', '. icvp blob', '. vSrn long']);
const parked = ours.records.filter((r) => hidden.has(r.name));
expect('parked items', parked.map((r) => r.name), ['.background', '.DS_Store', '.fseventsd', '.Trashes', '.VolumeIcon.icns']);
expect('parked below the window', parked.every((r) => r.position && r.position.y > 400), true);
process.exit(failed ? 1 : 0);
JS
