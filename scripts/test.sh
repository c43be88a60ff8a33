#!/usr/bin/env bash
# Sets up (packages, build) and runs every test twice: in the release build, then in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, where a sanitizer report from any process the
# tests start (also one written at exit) fails the run. Arguments go to ctest (-R PATTERN, say).
# BUILD_DIR, BUILD_TYPE and JOBS as in scripts/setup.sh; SANITIZE_BUILD_DIR is the sanitizer
# tree (default: build-sanitize/ in the repository); SANITIZE=0 runs the release build only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
sanitize_dir="${SANITIZE_BUILD_DIR:-$here/build-sanitize}"
jobs="${JOBS:-$(nproc)}"

"$here/scripts/setup.sh"
(cd "$build_dir" && ctest --output-on-failure -j"$jobs" "$@")

[ "${SANITIZE:-1}" = 0 ] && exit 0

# Clang's sanitizer runtime, because GCC's writes UndefinedBehaviorSanitizer's reports to standard
# error even when they are asked for in files, where a child's report can go unseen.
cmake -S "$here" -B "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVO_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# As in setup: only the work done shows (and every warning or error).
cmake --build "$sanitize_dir" -j"$jobs" 2>&1 | { grep -v -E '^\[ *[0-9]+%\] Built target ' || true; }

# Every process writes its reports to a file of its own here instead of its standard error, so
# that a report counts even when a test only looks at exit codes, or the process was a child.
reports="$sanitize_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan-suppressions.txt:print_suppressions=0"
status=0
(cd "$sanitize_dir" && ctest --output-on-failure -j"$jobs" "$@") || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "test: sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  exit 1
fi
exit "$status"
