#!/usr/bin/env bash
# Zips a generated ~200 MB app bundle with our ditto (the archive writer), with zipAppBundle (the
# model's path through ditto), with `zip -r -y -q` and with `7zz a -tzip -mmt=2` in one run, and
# prints min/median/max time, archive size, peak memory and the ratios against zip.
# Goals: at least 1.8x faster than zip on two cores, archive no larger than zip's, peak memory
# independent of the file sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
runs=${RUNS:-5}

# make_bundle DIR: DIR/Bench.app, shaped like a real bundle: a 100 MB binary that does not
# compress, thousands of small text resources, a framework with the versioned links, and real
# (compressible) machine code. Made once and kept.
make_bundle() {
  local bundle_dir=$1 app=$1/Bench.app
  [ -f "$bundle_dir/.complete" ] && return 0
  rm -rf "$bundle_dir"
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources/en.lproj"
  head -c 100000000 /dev/urandom > "$app/Contents/MacOS/Bench"
  awk -v dir="$app/Contents/Resources" 'BEGIN {
    srand(42)
    for (w = 0; w < 3000; w++) { word = ""; n = 3 + int(rand() * 8)
      for (c = 0; c < n; c++) word = word sprintf("%c", 97 + int(rand() * 26)); vocab[w] = word }
    for (f = 1; f <= 3000; f++) {
      file = sprintf("%s/%s/res%04d.%s", dir, (f % 5 == 0 ? "en.lproj" : "."), f, (f % 3 == 0 ? "strings" : "xml"))
      lines = 100 + int(rand() * 700)
      for (l = 0; l < lines; l++) {
        line = sprintf("\"%s_%d\" = \"", vocab[int(rand() * 3000)], l)
        words = 3 + int(rand() * 9)
        for (k = 0; k < words; k++) line = line vocab[int(rand() * rand() * 3000)] " "
        print line "\";" > file
      }
      close(file)
    }
  }'
  local kit="$app/Contents/Frameworks/Kit.framework"
  mkdir -p "$kit/Versions/A/Resources"
  cat /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6 > "$kit/Versions/A/Kit"
  cp /usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6 "$app/Contents/MacOS/Helper"
  printf '<?xml version="1.0"?><plist version="1.0"><dict/></plist>' > "$kit/Versions/A/Resources/Info.plist"
  ln -s A "$kit/Versions/Current"
  ln -s Versions/Current/Kit "$kit/Kit"
  ln -s Versions/Current/Resources "$kit/Resources"
  printf '<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleName</key><string>Bench</string><key>CFBundleVersion</key><string>42</string><key>CFBundleShortVersionString</key><string>4.2</string></dict></plist>' \
    > "$app/Contents/Info.plist"
  touch "$bundle_dir/.complete"
}

declare -A MIN MED MAX PEAK SIZE

# measure LABEL ARCHIVE COMMAND...: $runs timed runs (the archive removed before each); records
# min/median/max seconds, peak memory and the archive's size under LABEL.
measure() {
  local label=$1 archive=$2; shift 2
  local times=() peak=0 out s m
  for _ in $(seq "$runs"); do
    rm -f "$archive"
    out=$(run_once "$@")
    s=${out% *}; m=${out#* }
    times+=("$s")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  local lo mid hi
  read -r lo mid hi < <(printf '%s\n' "${times[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { print v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }')
  MIN[$label]=$lo; MED[$label]=$mid; MAX[$label]=$hi
  PEAK[$label]=$peak
  SIZE[$label]=$(stat -c %s "$archive")
  printf '%-22s min %6.2f  median %6.2f  max %6.2f s   %11d bytes   %7d KiB peak\n' "$label" \
    "${MIN[$label]}" "${MED[$label]}" "${MAX[$label]}" "${SIZE[$label]}" "$peak"
}

# Sourced by the other benchmarks for the two functions above.
[[ "${BASH_SOURCE[0]}" != "$0" ]] && return 0

cmake --build "$build_dir" --target bench_zip_bundle ditto >/dev/null
ditto="$build_dir/lib/tarnwick/bin/ditto"
bundle_dir="$data_dir/zip-bundle"
app="$bundle_dir/Bench.app"
make_bundle "$bundle_dir"

echo "bundle: $(du -sh --apparent-size "$app" | cut -f1), $(find "$app" | wc -l) items"
cat $(find "$app" -type f) > /dev/null

measure "ditto (ours)" "$bundle_dir/ours.zip" "$ditto" -c -k --sequesterRsrc --keepParent "$app" "$bundle_dir/ours.zip"
measure "zipAppBundle" "$bundle_dir/Bench.zip" "$build_dir/bench/bench_zip_bundle" "$app"
measure "zip -r -y -q" "$bundle_dir/zip.zip" bash -c 'cd "$1" && exec zip -r -y -q zip.zip Bench.app' _ "$bundle_dir"
if command -v 7zz >/dev/null; then
  measure "7zz -tzip -mmt=2" "$bundle_dir/7zz.zip" \
    bash -c 'cd "$1" && exec 7zz a -tzip -mmt=2 -snl -bd -bso0 -bsp0 7zz.zip Bench.app' _ "$bundle_dir"
fi

unzip -tq "$bundle_dir/ours.zip" >/dev/null && echo "unzip -t: our archive tests OK" || echo "unzip -t: OUR ARCHIVE FAILS"

echo
z="zip -r -y -q"
echo "speed-up over zip (median):  ditto $(ratio "${MED[$z]}" "${MED[ditto (ours)]}")x  (goal >= 1.80)," \
  "zipAppBundle $(ratio "${MED[$z]}" "${MED[zipAppBundle]}")x"
echo "archive size vs zip:         ditto $(ratio "${SIZE[ditto (ours)]}" "${SIZE[$z]}")  (goal <= 1.00)"
if [ -n "${MED[7zz -tzip -mmt=2]:-}" ]; then
  echo "7zz -tzip -mmt=2 vs zip:     speed-up $(ratio "${MED[$z]}" "${MED[7zz -tzip -mmt=2]}")x, size $(ratio "${SIZE[7zz -tzip -mmt=2]}" "${SIZE[$z]}")"
  echo "ditto vs 7zz (median):       speed-up $(ratio "${MED[7zz -tzip -mmt=2]}" "${MED[ditto (ours)]}")x"
fi
echo "peak memory:                 ditto $((PEAK[ditto (ours)] / 1024)) MiB, zip $((PEAK[$z] / 1024)) MiB"
rm -f "$bundle_dir/ours.zip" "$bundle_dir/Bench.zip" "$bundle_dir/zip.zip" "$bundle_dir/7zz.zip"
