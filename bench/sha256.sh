#!/usr/bin/env bash
# Hashes a 1 GiB file with sha256Hex (through bench_sha256), `openssl dgst -sha256` and
# `sha256sum` in one run and prints the time ratios and each one's peak memory.
# Goal: at most 1.1 times openssl's time, peak memory under 32 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --build "$build_dir" --target bench_sha256 >/dev/null
file=$(random_file 1GiB.bin 1073741824)

runs=${RUNS:-3}
best_of "$runs" "sha256Hex" "$build_dir/bench/bench_sha256" "$file"
best_of "$runs" "openssl dgst -sha256" openssl dgst -sha256 "$file"
best_of "$runs" "sha256sum" sha256sum "$file"

echo
echo "sha256Hex / openssl dgst: $(ratio "${SECONDS_OF[sha256Hex]}" "${SECONDS_OF[openssl dgst -sha256]}") (goal <= 1.10)"
echo "sha256Hex / sha256sum:    $(ratio "${SECONDS_OF[sha256Hex]}" "${SECONDS_OF[sha256sum]}")"
echo "sha256Hex peak memory:    $((PEAK_OF[sha256Hex] / 1024)) MiB (goal < 32 MiB)"
