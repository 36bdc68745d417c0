#!/usr/bin/env bash
# Configures and builds Tarnwick in ./build (or $TARNWICK_BUILD_DIR).
#   TARNWICK_BUILD_TYPE  CMake build type (RelWithDebInfo)
#   TARNWICK_SANITIZE    ON builds with the address and undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${TARNWICK_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${TARNWICK_BUILD_TYPE:-RelWithDebInfo}" \
  -DTARNWICK_SANITIZE="${TARNWICK_SANITIZE:-OFF}" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
