#!/usr/bin/env bash
# Signs a 1 GiB file with our sign_update (key file) and with `openssl pkeyutl -sign -rawin`
# in one run and prints the time ratio and each one's peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --build "$build_dir" --target sign_update >/dev/null
file=$(random_file 1GiB.bin 1073741824)

# A throw-away key in both forms: base64 seed for sign_update, PKCS#8 PEM for openssl.
seed_hex=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s' "$seed_hex" | xxd -r -p | base64 > "$data_dir/bench.key"
{ echo "-----BEGIN PRIVATE KEY-----"
  printf '302e020100300506032b657004220420%s' "$seed_hex" | xxd -r -p | base64
  echo "-----END PRIVATE KEY-----"; } > "$data_dir/bench.pem"

runs=${RUNS:-3}
best_of "$runs" "sign_update" "$build_dir/lib/tarnwick/Tools/sign_update" --ed-key-file "$data_dir/bench.key" "$file"
best_of "$runs" "openssl pkeyutl -sign" openssl pkeyutl -sign -rawin -inkey "$data_dir/bench.pem" -in "$file" -out /dev/null

# Both must produce the same signature (Ed25519 is deterministic).
ours=$("$build_dir/lib/tarnwick/Tools/sign_update" -p --ed-key-file "$data_dir/bench.key" "$file")
theirs=$(openssl pkeyutl -sign -rawin -inkey "$data_dir/bench.pem" -in "$file" | base64 -w0)
[ "$ours" = "$theirs" ] && echo "signatures identical" || echo "SIGNATURES DIFFER"
rm -f "$data_dir/bench.key" "$data_dir/bench.pem"

echo
echo "sign_update / openssl: $(ratio "${SECONDS_OF[sign_update]}" "${SECONDS_OF[openssl pkeyutl -sign]}")"
echo "sign_update peak memory: $((PEAK_OF[sign_update] / 1024)) MiB; openssl: $((PEAK_OF[openssl pkeyutl -sign] / 1024)) MiB"
