#!/usr/bin/env bash
# Configures and builds Tarnwick in ./build (or $TARNWICK_BUILD_DIR): every target, or only the
# targets named as arguments (scripts/run.sh names `tarnwick_programs`). Progress is one line;
# the compiler's full output is kept in build.log and shown when the build fails.
#   TARNWICK_BUILD_TYPE  CMake build type (RelWithDebInfo)
#   TARNWICK_SANITIZE    ON builds with the address and undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${TARNWICK_BUILD_DIR:-build}"
mkdir -p "$build_dir"
log="$build_dir/build.log"

if ! cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${TARNWICK_BUILD_TYPE:-RelWithDebInfo}" \
    -DTARNWICK_SANITIZE="${TARNWICK_SANITIZE:-OFF}" >"$build_dir/configure.log" 2>&1; then
  cat "$build_dir/configure.log" >&2
  exit 1
fi

targets=()
for target in "$@"; do
  targets+=(--target "$target")
done

# Rewrites one line on a terminal; elsewhere (CI logs) prints only the closing line.
show_progress() {
  local line last=""
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      last="${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
      if [[ -t 1 ]]; then
        printf '\rBuilding Tarnwick: %s steps' "$last"
      fi
    fi
  done
  if [[ -t 1 ]]; then
    printf '\r\033[K'
  fi
  if [[ -n $last ]]; then
    echo "Built Tarnwick ($last steps) in $build_dir"
  else
    echo "Tarnwick is up to date in $build_dir"
  fi
}

if ! cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}" 2>&1 | tee "$log" | show_progress; then
  echo "The build failed; the end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
