#!/usr/bin/env bash
# Runs clang-tidy with the project's check list over the product sources (not tests), using the
# compile commands of a configured build folder. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${TARNWICK_BUILD_DIR:-build}"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
run-clang-tidy -quiet -p "$build_dir" -j "$(nproc)" "${sources[@]}" > "$build_dir/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build_dir/clang-tidy.log" | sort -u | head -50
  echo "clang-tidy found problems (whole log: $build_dir/clang-tidy.log)"
  exit 1
}
echo "clang-tidy: no findings in ${#sources[@]} files"
