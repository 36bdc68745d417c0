#!/usr/bin/env bash
# Zips a generated 200 MB app bundle with zipAppBundle (through our ditto) and with
# `zip -r -y -q` in one run, and prints the time ratio. Goal: at most 1.1.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --build "$build_dir" --target bench_zip_bundle ditto >/dev/null
bundle_dir="$data_dir/bundle"
app="$bundle_dir/Bench.app"
if [ ! -d "$app" ]; then
  # A bundle shaped like a real one: a large binary, many small resources, a framework with links.
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" "$app/Contents/Frameworks/Kit.framework/Versions/A/Resources"
  head -c 120000000 /dev/urandom > "$app/Contents/MacOS/Bench"
  for i in $(seq 1 2000); do head -c 20000 /dev/urandom > "$app/Contents/Resources/res$i.dat"; done
  head -c 40000000 /dev/zero > "$app/Contents/Frameworks/Kit.framework/Versions/A/Kit"
  ln -s A "$app/Contents/Frameworks/Kit.framework/Versions/Current"
  ln -s Versions/Current/Kit "$app/Contents/Frameworks/Kit.framework/Kit"
  printf '<?xml version="1.0"?><plist version="1.0"><dict/></plist>' > "$app/Contents/Info.plist"
fi
du -sh "$app"
cat $(find "$app" -type f) > /dev/null

zip_with_zip() { rm -f "$bundle_dir/Reference.zip"; (cd "$bundle_dir" && zip -r -y -q Reference.zip Bench.app); }
zip_with_tarnwick() { rm -f "$bundle_dir/Bench.zip"; "$build_dir/bench/bench_zip_bundle" "$app"; }
export -f zip_with_zip zip_with_tarnwick
export bundle_dir app build_dir

runs=${RUNS:-3}
best_of "$runs" "zipAppBundle" bash -c zip_with_tarnwick
best_of "$runs" "zip -r -y -q" bash -c zip_with_zip

echo
echo "zipAppBundle / zip -r -y -q: $(ratio "${SECONDS_OF[zipAppBundle]}" "${SECONDS_OF[zip -r -y -q]}") (goal <= 1.10)"
