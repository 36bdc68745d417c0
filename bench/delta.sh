#!/usr/bin/env bash
# A delta between two large app bundles (500 MB each by default: BUNDLE_MB) that differ in a
# few files: peak memory and time of `tarnwick-cli delta create` and `apply`, against Debian's
# bsdiff and bspatch on the biggest changed file alone (the floor for any bsdiff-based delta).
# Goal: the delta's peak memory stays near bsdiff's on that file, whatever the bundles' size
# (it never holds the whole bundles), and its time is bsdiff's plus a pass over both trees.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
# TARNWICK_CLI runs another build of the program (a copy kept while the tree is rebuilt).
cli=${TARNWICK_CLI:-}
if [ -z "$cli" ]; then
  cmake --build "$build_dir" --target tarnwick-cli >/dev/null
  cli="$build_dir/bin/tarnwick-cli"
fi

bundle_mb=${BUNDLE_MB:-500}
changed_mb=${CHANGED_MB:-40}
work="$data_dir/delta"
old="$work/old/App.app"
new="$work/new/App.app"
if [ ! -f "$work/.made-$bundle_mb-$changed_mb" ]; then
  rm -rf "$work"
  mkdir -p "$old/Contents/MacOS" "$old/Contents/Resources"
  # The biggest file, a text-like binary so its edit diffs well; the rest random resources.
  head -c "$((changed_mb * 1048576 * 3 / 4))" /dev/urandom | base64 -w 0 > "$old/Contents/MacOS/App"
  chmod 755 "$old/Contents/MacOS/App"
  rest=$((bundle_mb - changed_mb))
  for i in $(seq 1 $((rest / 10))); do
    head -c 10485760 /dev/urandom > "$old/Contents/Resources/resource$i.bin"
  done
  mkdir -p "$work/new"
  cp -a "$old" "$new"
  # A few changes: the executable edited in places, one resource replaced, one added.
  python3 - "$new/Contents/MacOS/App" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for at in range(1000, len(data), len(data) // 50):
    data[at:at + 200] = b"x" * 200
data[len(data) // 3:len(data) // 3] = b"inserted code " * 5000
open(path, "wb").write(data)
PY
  head -c 4194304 /dev/urandom > "$new/Contents/Resources/resource1.bin"
  head -c 1048576 /dev/urandom > "$new/Contents/Resources/added.bin"
  touch "$work/.made-$bundle_mb-$changed_mb"
fi
cat "$old"/Contents/*/* "$new"/Contents/*/* > /dev/null

echo "Bundles: $(du -sm "$old" | cut -f1) MB and $(du -sm "$new" | cut -f1) MB; biggest changed file: $(du -m "$new/Contents/MacOS/App" | cut -f1) MB"
runs=${RUNS:-1}
rm -rf "$work/applied" "$work/app.delta"
best_of "$runs" "delta create" "$cli" delta create "$old" "$new" "$work/app.delta"
best_of "$runs" "bsdiff (biggest file)" bsdiff "$old/Contents/MacOS/App" "$new/Contents/MacOS/App" "$work/app.bsdiff"
best_of "$runs" "delta apply" sh -c "rm -rf '$work/applied' && '$cli' delta apply '$old' '$work/applied' '$work/app.delta'"
best_of "$runs" "bspatch (biggest file)" bspatch "$old/Contents/MacOS/App" "$work/app.out" "$work/app.bsdiff"
cmp "$work/app.out" "$new/Contents/MacOS/App"
diff -r "$work/applied" "$new" >/dev/null && echo "applied tree matches the new bundle"

echo
echo "patch: $(du -k "$work/app.delta" | cut -f1) KiB (LZMA); bsdiff's of the biggest file: $(du -k "$work/app.bsdiff" | cut -f1) KiB (bzip2)"
echo "create / bsdiff time:   $(ratio "${SECONDS_OF[delta create]}" "${SECONDS_OF[bsdiff (biggest file)]}")"
echo "create / bsdiff memory: $(ratio "${PEAK_OF[delta create]}" "${PEAK_OF[bsdiff (biggest file)]}")"
echo "apply / bspatch time:   $(ratio "${SECONDS_OF[delta apply]}" "${SECONDS_OF[bspatch (biggest file)]}")"
echo "apply / bspatch memory: $(ratio "${PEAK_OF[delta apply]}" "${PEAK_OF[bspatch (biggest file)]}")"
