#!/bin/sh
# A real-time replay of the sample recording with uploads to a local analysis server, once with
# a small device file and once with one padded to 100 MB: wall time and peak memory of
# `scanvex` for each. Usage: bench/device_file_replay.sh [BUILD_DIR]
set -eu
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
recording=$(cd "$(dirname "$0")/.." && pwd)/examples/recordings/offers.mp4
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

export DEVICE_ROOT="$work/device"
mkdir -p "$DEVICE_ROOT"
"$bin/analysis-server" --port 0 --out "$work/received.jsonl" >"$work/server.out" 2>&1 &
server=$!
while ! grep -q "listening at" "$work/server.out"; do sleep 0.1; done
port=$(sed -n 's/.*listening at http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
"$bin/defaults" write analysis.apiBaseUrl -string "http://127.0.0.1:$port"
"$bin/defaults" write analysis.sessionId -string bench-session
"$bin/defaults" write analysis.appForeground -bool false

location='"location": {"servicesEnabled": true, "authorization": 4, "cached": null,
  "fix": {"latitude": 35.6812, "longitude": 139.7671, "afterSeconds": 0.1}}'
for padding in 0 100000000; do
  { printf '{%s, "padding": "' "$location"; head -c "$padding" /dev/zero | tr '\0' x; printf '"}'; } \
    >"$DEVICE_ROOT/device.json"
  "$bin/defaults" write analysis.enabled -bool true
  "$bin/defaults" delete analysis.lastSignature >/dev/null 2>&1 || true
  /usr/bin/time -f "device.json $(stat -c %s "$DEVICE_ROOT/device.json") bytes: %e s, %M kB peak" \
    "$bin/scanvex" "$recording" >/dev/null
done
echo "uploads received: $(wc -l <"$work/received.jsonl")"
