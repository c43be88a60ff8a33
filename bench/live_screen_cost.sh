#!/usr/bin/env bash
# What a broadcast of a live screen costs: CPU time a minute and peak memory (RSS, PSS, private
# dirty; see process_cost.sh) of scanvex capturing a 1170x2532 X11 screen on a virtual display
# (Xvfb) whose picture changes every 5 s, beside ffmpeg's own capture of the same screen (the
# floor) and its capture plus conversion of every frame to NV12, all as ratios to the floor.
#
# usage: bench/live_screen_cost.sh [BUILD_DIR]
#   BUILD_DIR  the build with bin/scanvex and bin/defaults (default: build)
# Environment:
#   DURATION   seconds of each run (default 60)
#   RUNS       runs of each command (default 1): the least CPU time and the largest memory
#   RATE       frames a second to capture (default: the capture's own, 30000/1001, which is also
#              what scanvex captures at without --rate)
#
# Target: with the analysis off, scanvex costs at most 1.5 times the floor plus the conversion
# of one frame a second (the analysis reads at most one).
set -euo pipefail
export LC_ALL=C.UTF-8

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
scanvex="$build/bin/scanvex"
defaults="$build/bin/defaults"
for tool in "$scanvex" "$defaults"; do
  [ -x "$tool" ] || { echo "live_screen_cost: $tool is not built" >&2; exit 1; }
done
for tool in convert display ffmpeg Xvfb timeout /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "live_screen_cost: $tool is not installed" >&2; exit 1; }
done
duration="${DURATION:-60}"
export RUNS="${RUNS:-1}"

work="$(mktemp -d)"
xvfb=""
painter=""
cleanup() {
  [ -z "$painter" ] || kill "$painter" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=bench/process_cost.sh
source "$here/bench/process_cost.sh"

draw_offer_screens "$work"

# A virtual display on a number that Xvfb picks itself.
mkfifo "$work/display-number"
exec {displayfd}<>"$work/display-number"
Xvfb -displayfd "$displayfd" -screen 0 1170x2532x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 30 number <&"$displayfd" || { echo "live_screen_cost: Xvfb did not start" >&2; exit 1; }
exec {displayfd}<&-
display=":$number"

# A new offer screen every 5 s, as a courier's phone shows them.
(
  while :; do
    for screen in "$work"/screen*.png; do
      DISPLAY="$display" display -window root "$screen" >/dev/null 2>&1 || true
      sleep 5
    done
  done
) &
painter=$!
sleep 3

capture=(-f x11grab)
rate_option=()
if [ -n "${RATE:-}" ]; then
  capture+=(-framerate "$RATE")
  rate_option=(--rate "$RATE")
fi
rate="${RATE:-30000/1001}"

process_cost_before_run() { "$defaults" delete analysis.lastSignature >/dev/null 2>&1 || true; }

export DEVICE_ROOT="$work/device"
mkdir -p "$DEVICE_ROOT"
"$defaults" write analysis.appForeground -bool false

costs="$(process_cost ffmpeg -nostdin -threads 1 "${capture[@]}" -i "$display" -t "$duration" \
  -f null -)"
read -r floor_cpu floor_rss floor_pss floor_dirty <<<"$costs"
costs="$(process_cost ffmpeg -nostdin -threads 1 -filter_threads 1 "${capture[@]}" -i "$display" \
  -t "$duration" -vf scale=flags=bilinear:out_range=pc,format=nv12 -f null -)"
read -r convert_cpu convert_rss convert_pss convert_dirty <<<"$costs"
"$defaults" write analysis.enabled -bool false
costs="$(process_cost timeout --preserve-status -s TERM "$duration" "$scanvex" \
  "${rate_option[@]}" "x11:$display")"
read -r off_cpu off_rss off_pss off_dirty <<<"$costs"
"$defaults" write analysis.enabled -bool true
costs="$(process_cost timeout --preserve-status -s TERM "$duration" "$scanvex" \
  "${rate_option[@]}" "x11:$display")"
read -r on_cpu on_rss on_pss on_dirty <<<"$costs"
decision="$("$defaults" read analysis.lastDecision 2>/dev/null || echo none)"

# CPU seconds a minute, and the ratio to the floor's.
per_minute() { awk -v cpu="$1" -v d="$duration" 'BEGIN {printf "%.2f", cpu * 60 / d}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}'; }
row() {
  printf '| %-40s | %8s s | %6s | %6s MB | %6s MB | %6s MB |\n' "$1" "$(per_minute "$2")" \
    "$(ratio "$2" "$floor_cpu")" "$3" "$4" "$5"
}

echo "live X11 screen 1170x2532 at $rate frames a second, $duration s a run"
printf '| %-40s | %10s | %6s | %9s | %9s | %9s |\n' run "CPU/min" "floor" "peak RSS" "peak PSS" \
  "priv dirty"
printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------------------" "------------" \
  "--------" "-----------" "-----------" "-----------"
row "ffmpeg x11grab -f null - (floor)" "$floor_cpu" "$floor_rss" "$floor_pss" "$floor_dirty"
row "ffmpeg x11grab, every frame to NV12" "$convert_cpu" "$convert_rss" "$convert_pss" \
  "$convert_dirty"
row "scanvex x11:, analysis off" "$off_cpu" "$off_rss" "$off_pss" "$off_dirty"
row "scanvex x11:, analysis on" "$on_cpu" "$on_rss" "$on_pss" "$on_dirty"
awk -v floor="$floor_cpu" -v convert="$convert_cpu" -v off="$off_cpu" -v d="$duration" \
  -v rate="$rate" '
  BEGIN {
    split(rate, r, "/"); fps = r[1] / (r[2] ? r[2] : 1)
    per_frame = (convert - floor) / (d * fps)
    target = 1.5 * floor + per_frame * d
    printf "one frame to NV12: %.1f ms; analysis off: %.2f s of CPU, target %.2f s (%s)\n",
      per_frame * 1000, off, target, off <= target ? "met" : "not met"
  }'
echo "last decision with the analysis on: $decision"
