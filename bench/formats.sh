#!/usr/bin/env bash
# Size and time of each compressed image format our hdiutil stand-in writes (UDZO, UDBZ, ULMO),
# side by side, on two contents: the volume of Apple's fixture image (whose own UDBZ size is
# shown beside ours) and a generated ~100 MB app. Each conversion starts from a raw (UDRW)
# image; times are the best of RUNS runs (default 1), on every core.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_hdiutil formats
fixture=tests/diskimage/fixtures/apple-hfs-licence.dmg

# The fixture's content as a raw image of ours: its files, extracted by 7-Zip, in a new volume.
fixture_raw="$work/fixture-rw.dmg"
if [ ! -f "$fixture_raw" ]; then
  rm -rf "$work/fixture"
  7zz x -o"$work/fixture" "$fixture" >/dev/null
  "$hdiutil" create -srcfolder "$work/fixture/Sparkle Test App" -volname "Sparkle Test App" -fs HFS+ \
    -fsargs "-c c=64,a=16,e=16" -format UDRW "$fixture_raw" >/dev/null
fi
app_raw=$(make_image app 100)

runs=${RUNS:-1}
printf '%-10s %-6s %12s %10s %10s\n' content format bytes seconds "peak KiB"
for content in fixture app; do
  raw=$fixture_raw
  [ "$content" = app ] && raw=$app_raw
  for format in UDZO UDBZ ULMO; do
    out="$work/$content-$format.dmg"
    key=()
    [ "$format" = UDZO ] && key=(-imagekey zlib-level=9)
    export hdiutil raw out format
    best_of "$runs" "$content $format" bash -c "rm -f \"\$out\"; \"\$hdiutil\" convert \"\$raw\" -format \$format ${key[*]} -o \"\$out\"" >/dev/null
    printf '%-10s %-6s %12d %10.2f %10d\n' "$content" "$format" "$(stat -c %s "$out")" \
      "${SECONDS_OF[$content $format]}" "${PEAK_OF[$content $format]}"
  done
done
echo
echo "Apple's UDBZ of the fixture: $(stat -c %s "$fixture") bytes"
echo "our UDZO / Apple's UDBZ:     $(ratio "$(stat -c %s "$work/fixture-UDZO.dmg")" "$(stat -c %s "$fixture")")"
echo "our UDBZ / Apple's UDBZ:     $(ratio "$(stat -c %s "$work/fixture-UDBZ.dmg")" "$(stat -c %s "$fixture")")"
echo "our ULMO / Apple's UDBZ:     $(ratio "$(stat -c %s "$work/fixture-ULMO.dmg")" "$(stat -c %s "$fixture")")"
