#!/usr/bin/env bash
# Compresses a ~200 MB read-write disk image into UDZO with our hdiutil stand-in (zlib level 9,
# chunks compressed on every core) and the same image with `gzip -9` (single-threaded deflate at
# the same level, the way the system tool compresses), in one run. Prints the time ratio, the
# size ratio and the peak memory of a half-size image beside the full one.
# Goals: at least 1.8x faster on two cores, output within 1 % of gzip's, peak memory independent
# of the image size.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
use_hdiutil udzo

full=$(make_image full 200)
half=$(make_image half 100)
ls -l "$full" "$half" | awk '{printf "%-60s %6.1f MB\n", $NF, $5 / 1048576}'

convert_full() { rm -f "$work/full-zo.dmg"; "$hdiutil" convert "$full" -format UDZO -imagekey zlib-level=9 -o "$work/full-zo.dmg"; }
convert_half() { rm -f "$work/half-zo.dmg"; "$hdiutil" convert "$half" -format UDZO -imagekey zlib-level=9 -o "$work/half-zo.dmg"; }
gzip_full() { gzip -9 -c "$full" > "$work/full.gz"; }
export -f convert_full convert_half gzip_full
export hdiutil full half work

runs=${RUNS:-1}
best_of "$runs" "hdiutil convert UDZO" bash -c convert_full
best_of "$runs" "gzip -9 (one thread)" bash -c gzip_full
best_of "$runs" "hdiutil convert, half size" bash -c convert_half

ours=$(stat -c %s "$work/full-zo.dmg")
theirs=$(stat -c %s "$work/full.gz")
echo
echo "UDZO size:   $ours bytes; gzip -9: $theirs bytes"
echo "speed-up over gzip -9:   $(ratio "${SECONDS_OF[gzip -9 (one thread)]}" "${SECONDS_OF[hdiutil convert UDZO]}") (goal >= 1.80)"
echo "size / gzip -9 size:     $(ratio "$ours" "$theirs") (goal <= 1.01)"
echo "peak memory full / half: $(ratio "${PEAK_OF[hdiutil convert UDZO]}" "${PEAK_OF[hdiutil convert, half size]}") (goal ~1.00)"
