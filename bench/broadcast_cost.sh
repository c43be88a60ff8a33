#!/usr/bin/env bash
# What a broadcast costs: CPU time and peak RSS of scanvex on a phone-sized screen recording,
# beside ffmpeg's own decode-only run of the same file (the floor).
#
# usage: bench/broadcast_cost.sh [BUILD_DIR]
#   BUILD_DIR  the build with bin/scanvex and bin/defaults (default: build)
# Environment:
#   RECORDING  a recording to use instead of making one
#   KEEP       a directory to keep the recording in (made once, reused afterwards)
#   HEAPTRACK  1: also profile the --fast run with heaptrack and print its top consumers
#   RUNS       runs of each command (default 3): the table has the least CPU time and the
#              largest peak RSS, as CPU time on a busy machine only ever grows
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

make_recording() {
  local output="$1" font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
  local -a titles=("RocketNow" "Wolt" "出前館" "Uber Eats" "menu" "RocketNow")
  local -a fees=("¥1,280" "¥640" "¥905" "¥1,120" "¥480" "¥1,575")
  local i
  for i in "${!titles[@]}"; do
    convert -size 1170x2532 xc:white -font "$font" \
      -fill '#1f2937' -draw 'rectangle 0,0 1170,1265' \
      -fill white -pointsize 108 -annotate +60+260 "${titles[$i]}" -fill black -pointsize 72 \
      -annotate +60+1426 "この配達を希望する" -annotate +60+1570 "配達料 ${fees[$i]}" \
      -annotate +60+1714 "$((i + 2)).${i}km 約$((10 + 3 * i))分" \
      -annotate +60+1858 "〒150-000$i 東京都渋谷区神宮前$((i + 1))-2-3" \
      -colorspace sRGB -type TrueColor "PNG24:$(printf '%s/screen%03d.png' "$work" "$i")"
  done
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

# CPU seconds (user + system) and peak RSS in MB of one run of the command, as "cpu rss".
measure_once() {
  local report="$work/time.txt"
  /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "broadcast_cost: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} /Maximum resident/ {r = $2}
    END {printf "%.2f %.0f\n", u + s, r / 1024}' "$report"
}

# The least CPU time and the largest peak RSS of $RUNS runs.
measure() {
  local i cpu rss best_cpu="" most_rss=0
  for ((i = 0; i < ${RUNS:-3}; i++)); do
    "$defaults" delete analysis.lastSignature >/dev/null 2>&1 || true
    read -r cpu rss < <(measure_once "$@")
    if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN {exit !(a < b)}'; then
      best_cpu=$cpu
    fi
    [ "$rss" -le "$most_rss" ] || most_rss=$rss
  done
  echo "$best_cpu $most_rss"
}

export DEVICE_ROOT="$work/device"
mkdir -p "$DEVICE_ROOT"
"$defaults" write analysis.appForeground -bool false

row() { printf '| %-44s | %8s s | %6s MB |\n' "$1" "$2" "$3"; }

read -r floor_cpu floor_rss < <(measure ffmpeg -nostdin -threads 1 -i "$recording" -f null -)
"$defaults" write analysis.enabled -bool false
read -r off_cpu off_rss < <(measure "$scanvex" "$recording")
"$defaults" write analysis.enabled -bool true
read -r on_cpu on_rss < <(measure "$scanvex" "$recording")
read -r fast_cpu fast_rss < <(measure "$scanvex" --fast "$recording")
decision="$("$defaults" read analysis.lastDecision 2>/dev/null || echo none)"

echo "recording: $recording"
printf '| %-44s | %10s | %9s |\n' run "CPU time" "peak RSS"
printf '|%s|%s|%s|\n' "----------------------------------------------" "------------" "-----------"
row "ffmpeg -threads 1 -i REC -f null - (floor)" "$floor_cpu" "$floor_rss"
row "scanvex REC, paced, analysis off" "$off_cpu" "$off_rss"
row "scanvex REC, paced, analysis on" "$on_cpu" "$on_rss"
row "scanvex --fast REC, analysis on" "$fast_cpu" "$fast_rss"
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
