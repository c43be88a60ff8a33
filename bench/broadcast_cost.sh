#!/usr/bin/env bash
# What a broadcast costs: CPU time and peak memory (RSS, PSS, private dirty; see
# process_cost.sh) of scanvex on a phone-sized screen recording, beside ffmpeg's own decode-only
# run of the same file (the floor). bench/live_screen_cost.sh does the same for a live screen.
#
# usage: bench/broadcast_cost.sh [BUILD_DIR]
#   BUILD_DIR  the build with bin/scanvex and bin/defaults (default: build)
# Environment:
#   RECORDING  a recording to use instead of making one
#   KEEP       a directory to keep the recording in (made once, reused afterwards)
#   HEAPTRACK  1: also profile the --fast run with heaptrack and print its top consumers
#   RUNS       runs of each command (default 3): the table has the least CPU time and the
#              largest memory, as CPU time on a busy machine only ever grows
#
# The recording is 1170x2532, 30 fps, 24 s: a few offer screens, encoded with ffmpeg's
# defaults (libx264, yuv420p, its default reference frames and B-frames).
set -euo pipefail
export LC_ALL=C.UTF-8

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
scanvex="$build/bin/scanvex"
defaults="$build/bin/defaults"
for tool in "$scanvex" "$defaults"; do
  [ -x "$tool" ] || { echo "broadcast_cost: $tool is not built" >&2; exit 1; }
done
for tool in convert ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "broadcast_cost: $tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/process_cost.sh
source "$here/bench/process_cost.sh"

make_recording() {
  local output="$1"
  draw_offer_screens "$work"
  # Four seconds a screen at 30 fps; everything else as ffmpeg chooses by default.
  ffmpeg -nostdin -loglevel error -y -framerate 1/4 -i "$work/screen%03d.png" \
    -vf fps=30,format=yuv420p -c:v libx264 -t 24 "$output"
}

recording="${RECORDING:-}"
if [ -z "$recording" ]; then
  if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    recording="$KEEP/broadcast-1170x2532-30fps.mp4"
  else
    recording="$work/broadcast-1170x2532-30fps.mp4"
  fi
  [ -s "$recording" ] || make_recording "$recording"
fi

process_cost_before_run() { "$defaults" delete analysis.lastSignature >/dev/null 2>&1 || true; }

export DEVICE_ROOT="$work/device"
mkdir -p "$DEVICE_ROOT"
"$defaults" write analysis.appForeground -bool false

row() { printf '| %-44s | %8s s | %6s MB | %6s MB | %6s MB |\n' "$@"; }

costs="$(process_cost ffmpeg -nostdin -threads 1 -i "$recording" -f null -)"
read -r floor_cpu floor_rss floor_pss floor_dirty <<<"$costs"
"$defaults" write analysis.enabled -bool false
costs="$(process_cost "$scanvex" "$recording")"
read -r off_cpu off_rss off_pss off_dirty <<<"$costs"
"$defaults" write analysis.enabled -bool true
costs="$(process_cost "$scanvex" "$recording")"
read -r on_cpu on_rss on_pss on_dirty <<<"$costs"
costs="$(process_cost "$scanvex" --fast "$recording")"
read -r fast_cpu fast_rss fast_pss fast_dirty <<<"$costs"
decision="$("$defaults" read analysis.lastDecision 2>/dev/null || echo none)"

echo "recording: $recording"
printf '| %-44s | %10s | %9s | %9s | %9s |\n' run "CPU time" "peak RSS" "peak PSS" "priv dirty"
printf '|%s|%s|%s|%s|%s|\n' "----------------------------------------------" "------------" \
  "-----------" "-----------" "-----------"
row "ffmpeg -threads 1 -i REC -f null - (floor)" "$floor_cpu" "$floor_rss" "$floor_pss" "$floor_dirty"
row "scanvex REC, paced, analysis off" "$off_cpu" "$off_rss" "$off_pss" "$off_dirty"
row "scanvex REC, paced, analysis on" "$on_cpu" "$on_rss" "$on_pss" "$on_dirty"
row "scanvex --fast REC, analysis on" "$fast_cpu" "$fast_rss" "$fast_pss" "$fast_dirty"
awk -v off="$off_cpu" -v floor="$floor_cpu" \
  'BEGIN {printf "paced, analysis off: %.2f times the decode-only CPU (target 1.2)\n", off / floor}'
echo "last decision of the --fast run: $decision"

if [ "${HEAPTRACK:-0}" = 1 ]; then
  command -v heaptrack >/dev/null || { echo "broadcast_cost: heaptrack is not installed" >&2; exit 1; }
  "$defaults" delete analysis.lastSignature >/dev/null 2>&1 || true
  (cd "$work" && heaptrack -o "$work/fast" "$scanvex" --fast "$recording" >/dev/null 2>&1)
  echo
  echo "heaptrack, scanvex --fast REC, analysis on: peak and its top consumers"
  report="$(ls "$work"/fast.* | head -n 1)"
  heaptrack_print -f "$report" -p -n 10 -s 0 -a 0 -T 0 2>/dev/null >"$work/heap.txt"
  grep -E '^peak (heap|RSS)' "$work/heap.txt"
  # Each consumer: its size and the function that allocated, with the library it lives in.
  grep -A2 'peak memory consumed over' "$work/heap.txt" | grep -v '^--' | cut -c1-150
fi
