#!/usr/bin/env bash
# Installs what is missing, builds the application and its tools (not the tests) and starts Tarnwick.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh tarnwick_programs
exec "${TARNWICK_BUILD_DIR:-build}/bin/tarnwick" "$@"
