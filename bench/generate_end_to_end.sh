#!/usr/bin/env bash
# The whole job on a generated ~200 MB app bundle, side by side in one run:
#   tarnwick-cli generate Bench.app   (zip through our ditto, read the versions, check the setup,
#                                      sign, appcast, release bundle)
#   by hand: zip -r -y, openssl pkeyutl -sign, a text appcast
# prints min/median/max of each and the ratio. Goal: tarnwick-cli at least 1.8x faster.
# Then the setup check alone (tarnwick-cli validate, which reads the archive's listing and two
# plists) against one full unpack with unzip.
# Runs inside a private D-Bus session with its own keyring holding a throw-away key.
# BINARY_MB sets the size of the bundle's incompressible binary (default 100).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${TARNWICK_PRIVATE_KEYRING:-}" ]; then
  build_dir="${TARNWICK_BUILD_DIR:-build}"
  cmake --build "$build_dir" --target tarnwick-cli ditto sign_update generate_keys >/dev/null
  exec tests/support/with-keyring.sh "$0" "$@"
fi
source bench/zip_bundle.sh
tools="$build_dir/lib/tarnwick/Tools"
cli="$build_dir/bin/tarnwick-cli"

binary_mb=${BINARY_MB:-100}
bundle_dir="$data_dir/end-to-end-$binary_mb"
app="$bundle_dir/Bench.app"
make_bundle "$bundle_dir"
if [ "$binary_mb" != 100 ] && [ "$(stat -c %s "$app/Contents/MacOS/Bench")" != $((binary_mb * 1000000)) ]; then
  head -c $((binary_mb * 1000000)) /dev/urandom > "$app/Contents/MacOS/Bench"
fi
echo "bundle: $(du -sh --apparent-size "$app" | cut -f1), $(find "$app" | wc -l) items"
cat $(find "$app" -type f) > /dev/null

# The CLI keeps its preferences under its own home, away from the user's.
export HOME="$bundle_dir/home" XDG_CONFIG_HOME="$bundle_dir/home/.config" XDG_CACHE_HOME="$bundle_dir/home/.cache"
mkdir -p "$HOME"

# One throw-away key: imported into the private keyring for the CLI, as PKCS#8 for openssl.
seed_hex=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
(umask 077 && printf '%s' "$seed_hex" | xxd -r -p | base64 > "$bundle_dir/key.txt")
"$tools/generate_keys" -f "$bundle_dir/key.txt" >/dev/null
{ echo "-----BEGIN PRIVATE KEY-----"
  printf '302e020100300506032b657004220420%s' "$seed_hex" | xxd -r -p | base64
  echo "-----END PRIVATE KEY-----"; } > "$bundle_dir/key.pem"
rm -f "$bundle_dir/key.txt"

by_hand() {
  cd "$1" && rm -f Hand.zip && zip -r -y -q Hand.zip Bench.app &&
    signature=$(openssl pkeyutl -sign -rawin -inkey key.pem -in Hand.zip | base64 -w0) &&
    length=$(stat -c %s Hand.zip) &&
    printf '<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Bench</title><item><title>Version 4.2</title><sparkle:version>42</sparkle:version><sparkle:shortVersionString>4.2</sparkle:shortVersionString><enclosure url="https://dl.example.com/Bench.zip" sparkle:edSignature="%s" length="%s" type="application/octet-stream"/></item></channel></rss>\n' \
      "$signature" "$length" > hand-appcast.xml
}
export -f by_hand

mkdir -p "$bundle_dir/out"
# The generated bundle embeds no Sparkle framework and no public key: the setup check still runs
# and reports that, and --allow-setup-failures lets the run go on to the appcast as before.
measure "tarnwick-cli generate" "$bundle_dir/Bench.zip" \
  "$cli" generate "$app" --update-url "https://dl.example.com/Bench.zip" --output-dir "$bundle_dir/out" --replace \
  --allow-setup-failures
measure "by hand" "$bundle_dir/Hand.zip" bash -c 'by_hand "$1"' _ "$bundle_dir"

# The CLI's archive must verify with openssl against the same key.
signature=$(grep -o 'sparkle:edSignature="[^"]*"' "$bundle_dir/out/appcast.xml" | head -n 1 | cut -d'"' -f2)
printf '%s' "$signature" | base64 -d > "$bundle_dir/cli.sig"
openssl pkey -in "$bundle_dir/key.pem" -pubout -out "$bundle_dir/key.pub" 2>/dev/null
if openssl pkeyutl -verify -rawin -pubin -inkey "$bundle_dir/key.pub" -in "$bundle_dir/Bench.zip" \
     -sigfile "$bundle_dir/cli.sig" >/dev/null 2>&1; then
  echo "openssl verifies the CLI's signature"
else
  echo "OPENSSL REJECTS THE CLI'S SIGNATURE"
fi
unzip -tq "$bundle_dir/Bench.zip" >/dev/null && echo "unzip -t: the CLI's archive tests OK" || echo "unzip -t: THE CLI'S ARCHIVE FAILS"

# What the setup check costs now that it reads the few files it needs, next to one full unpack
# with unzip (what it, and extraction before it, each did before). Exit status 1 only says the
# report has findings (this bundle has no Sparkle framework).
measure "tarnwick-cli validate" "$bundle_dir/validate.txt" \
  bash -c '"$1" validate "$2" > "$3" || [ $? = 1 ]' _ "$cli" "$bundle_dir/Bench.zip" "$bundle_dir/validate.txt"
measure "unzip -q (one unpack)" "$bundle_dir/unpacked.done" \
  bash -c 'rm -rf "$1" && unzip -q "$2" -d "$1" && rm -rf "$1" && touch "$3"' _ \
  "$bundle_dir/unpacked" "$bundle_dir/Bench.zip" "$bundle_dir/unpacked.done"
grep -q '^\[OK\] Valid app bundle found: Bench$' "$bundle_dir/validate.txt" ||
  echo "THE SETUP CHECK DID NOT FIND THE APP: $(head -n 3 "$bundle_dir/validate.txt")"

echo
echo "tarnwick-cli validate / one unzip (median): $(ratio "${MED[tarnwick-cli validate]}" "${MED[unzip -q (one unpack)]}")"
echo "tarnwick-cli generate / by hand (median): $(ratio "${MED[tarnwick-cli generate]}" "${MED[by hand]}")" \
  "(min $(ratio "${MIN[tarnwick-cli generate]}" "${MIN[by hand]}"), max $(ratio "${MAX[tarnwick-cli generate]}" "${MAX[by hand]}"))"
echo "speed-up of tarnwick-cli (median): $(ratio "${MED[by hand]}" "${MED[tarnwick-cli generate]}")x (goal >= 1.80)"
rm -f "$bundle_dir/key.pem" "$bundle_dir/key.pub" "$bundle_dir/cli.sig" "$bundle_dir/Bench.zip" "$bundle_dir/Hand.zip" \
  "$bundle_dir/validate.txt" "$bundle_dir/unpacked.done"
