#!/usr/bin/env bash
# Installs what is missing, builds and starts Tarnwick.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${TARNWICK_BUILD_DIR:-build}/bin/tarnwick" "$@"
