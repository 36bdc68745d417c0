#!/usr/bin/env bash
# Checks a 500 MB file served from 127.0.0.1 with the published-update check, next to
# `curl -o` of the same file plus `openssl dgst -sha256` of both copies, in one run.
# Goals: peak memory under 64 MB, time at most 1.2 times curl + openssl.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --build "$build_dir" --target bench_published_check bench_serve >/dev/null
file=$(random_file 500MB.bin 500000000)

coproc SERVER { exec "$build_dir/bench/bench_serve" "$file"; }
read -r port <&"${SERVER[0]}"
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
url="http://127.0.0.1:$port/500MB.bin"

# The standard tools doing the same work: download, then hash the copy (and the local file, as
# the check does).
curl_and_hash() {
  local copy
  copy=$(mktemp)
  curl -s -o "$copy" "$url"
  openssl dgst -sha256 "$copy" >/dev/null
  [ "${1:-}" = both ] && openssl dgst -sha256 "$file" >/dev/null
  rm -f "$copy"
}
export -f curl_and_hash
export file url

runs=${RUNS:-3}
best_of "$runs" "published check" "$build_dir/bench/bench_published_check" "$file" "$url"
best_of "$runs" "curl -o + openssl dgst" bash -c curl_and_hash
best_of "$runs" "curl -o + openssl dgst x2" bash -c 'curl_and_hash both'

echo
echo "published check / (curl + openssl dgst):    $(ratio "${SECONDS_OF[published check]}" "${SECONDS_OF[curl -o + openssl dgst]}") (goal <= 1.20)"
echo "published check / (curl + openssl dgst x2): $(ratio "${SECONDS_OF[published check]}" "${SECONDS_OF[curl -o + openssl dgst x2]}")"
echo "published check peak memory: $((PEAK_OF[published check] / 1024)) MiB (goal < 64 MiB)"
