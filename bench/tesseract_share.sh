#!/usr/bin/env bash
# Tesseract's share of one recognition of a 1170x2532 offer frame, and what changes it: the
# models loaded, the image handed over, the engine's settings. Each line is a process of its own.
#
# usage: bench/tesseract_share.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
share="$(cd "${1:-$here/build}" && pwd)/bench/tesseract_share"
[ -x "$share" ] || { echo "tesseract_share: $share is not built" >&2; exit 1; }

run() { echo; "$share" "$@"; }
run --through-vision
run --languages jpn+eng --image half
run --languages jpn+eng --image lower
run --languages jpn+eng --image whole
run --languages jpn --image half
run --languages eng --image half
run --languages jpn+eng --image half --dictionaries
run --languages jpn+eng --image half --psm 3
run --languages jpn+eng --image half --set classify_enable_adaptive_matcher=0
