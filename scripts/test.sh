#!/usr/bin/env bash
# Sets up (packages, build) and runs every test twice: in the release build, then in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, where a sanitizer report from any process the
# tests start (also one written at exit) fails the run.
# Environment: BUILD_DIR (default build/), SANITIZE_BUILD_DIR (default build-sanitize/),
# SANITIZE=0 to run the release build only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
sanitize_dir="${SANITIZE_BUILD_DIR:-$here/build-sanitize}"
jobs="$(nproc)"

"$here/scripts/setup.sh"
(cd "$build_dir" && ctest --output-on-failure -j"$jobs" "$@")

[ "${SANITIZE:-1}" = 0 ] && exit 0

echo "test: building the sanitizer tree in $sanitize_dir"
# Clang's sanitizer runtime, because GCC's writes UndefinedBehaviorSanitizer's reports to standard
# error even when they are asked for in files, where a child's report can go unseen.
cmake -S "$here" -B "$sanitize_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVO_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
build_log="$sanitize_dir/build.log"
cmake --build "$sanitize_dir" -j"$jobs" >"$build_log" 2>&1 || {
  cat "$build_log" >&2
  exit 1
}

# Every process writes its reports to a file of its own here instead of its standard error, so
# that a report counts even when a test only looks at exit codes, or the process was a child.
reports="$sanitize_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan-suppressions.txt"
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
