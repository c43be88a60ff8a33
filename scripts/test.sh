#!/usr/bin/env bash
# Sets up (packages, build) and runs every test; arguments go to ctest (-R PATTERN, say).
# BUILD_DIR, BUILD_TYPE and JOBS as in scripts/setup.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
cd "$build_dir"
ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@"
