#!/usr/bin/env bash
# Renders a screen recording of delivery-offer screens from a text file: each screen a phone-sized
# still (ImageMagick and the IPA Gothic font), shown for a few seconds, assembled with ffmpeg into
# a small H.264 file.
#
# usage: examples/make-recording.sh [--audio] [TEXTS [OUTPUT]]
#   TEXTS   screens in the format of examples/recordings/offers.txt (default: that file)
#   OUTPUT  the recording (default: the texts' path with .mp4)
#   --audio adds a silent AAC track, as a recording with app audio has
# Environment: SECONDS_PER_SCREEN (3), FPS (2), WIDTH (1170), HEIGHT (2532), POINTSIZE (72).
set -euo pipefail
export LC_ALL=C.UTF-8  # ${#line} counts characters

audio=0
if [ "${1:-}" = "--audio" ]; then
  audio=1
  shift
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
texts="${1:-$here/recordings/offers.txt}"
output="${2:-${texts%.*}.mp4}"
seconds="${SECONDS_PER_SCREEN:-3}"
fps="${FPS:-2}"
width="${WIDTH:-1170}"
height="${HEIGHT:-2532}"
pointsize="${POINTSIZE:-72}"
font="${FONT:-/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf}"

for tool in convert ffmpeg; do
  command -v "$tool" >/dev/null || { echo "make-recording: $tool is not installed" >&2; exit 1; }
done
[ -r "$font" ] || { echo "make-recording: font $font not found (fonts-ipafont-gothic)" >&2; exit 1; }
[ -r "$texts" ] || { echo "make-recording: cannot read $texts" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One still per screen: the title in the upper half, the screen's lines in the lower half.
count=0
render() {
  local title="$1"
  shift
  local still line
  still="$(printf '%s/screen%03d.png' "$work" "$count")"
  local -a draw=(-fill '#1f2937' -draw "rectangle 0,0 $width,$((height / 2 - 1))"
    -fill white -pointsize $((pointsize * 3 / 2)) -annotate +60+260 "$title"
    -fill black)
  local y=$((height / 2 + 160)) size
  for line in "$@"; do
    # A line too long for the screen at full size is drawn smaller (a character is at most
    # one em wide).
    size=$(((width - 120) / ${#line}))
    [ "$size" -le "$pointsize" ] || size=$pointsize
    draw+=(-pointsize "$size" -annotate +60+"$y" "$line")
    y=$((y + pointsize * 2))
  done
  convert -size "${width}x${height}" xc:white -font "$font" "${draw[@]}" \
    -colorspace sRGB -type TrueColor "PNG24:$still"
  count=$((count + 1))
}

title=""
lines=()
flush() {
  if [ -n "$title" ]; then render "$title" "${lines[@]}"; fi
  title=""
  lines=()
}
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "## "*) flush; title="${line#\#\# }" ;;
    "#"*) ;;
    "") ;;
    *) [ -n "$title" ] && lines+=("$line") ;;
  esac
done <"$texts"
flush
[ "$count" -gt 0 ] || { echo "make-recording: no screens in $texts" >&2; exit 1; }

# Each still lasts `seconds`; the video runs at `fps` so that frames repeat, as a screen does.
audio_input=()
audio_codec=(-an)
if [ "$audio" = 1 ]; then
  audio_input=(-f lavfi -i "anullsrc=channel_layout=mono:sample_rate=44100")
  audio_codec=(-c:a aac -b:a 32k -shortest)
fi
ffmpeg -loglevel error -y -framerate "1/$seconds" -i "$work/screen%03d.png" "${audio_input[@]}" \
  -vf "fps=$fps,format=yuv420p" -c:v libx264 -preset veryslow -tune stillimage -crf 30 -refs 1 -bf 0 \
  -t $((count * seconds)) "${audio_codec[@]}" -movflags +faststart "$output"
echo "make-recording: $output ($count screens, $((count * seconds)) s at $fps fps)"
