#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh
build_dir="${TARNWICK_BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen
# Leak reports from the toolkit's and the keyring library's one-time allocations are noise here;
# every other sanitizer finding fails the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The suite runs as a new machine would run it, so that nothing this machine happens to have can
# make a test pass: a plain UTF-8 locale, a home folder and temporary folder of its own, no user
# or locally added fonts (fontconfig sees the font folders of Debian's packages only), and none of
# the caller's desktop session.
clean_root="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-test-env.XXXXXX")"
trap 'rm -rf "$clean_root"' EXIT
mkdir -p "$clean_root/home" "$clean_root/tmp" "$clean_root/fontconfig-cache"
cat >"$clean_root/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <cachedir>$clean_root/fontconfig-cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
EOF
clean_env=(env -i
  PATH="$PATH"
  LANG=C.UTF-8 LC_ALL=C.UTF-8
  HOME="$clean_root/home"
  TMPDIR="$clean_root/tmp"
  FONTCONFIG_FILE="$clean_root/fonts.conf"
  QT_QPA_PLATFORM="$QT_QPA_PLATFORM"
  ASAN_OPTIONS="$ASAN_OPTIONS"
  UBSAN_OPTIONS="$UBSAN_OPTIONS")

"${clean_env[@]}" ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
