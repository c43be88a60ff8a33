#!/usr/bin/env bash
# The whole road of one screen recording, on a device of its own that is removed afterwards:
# the example JavaScript application in `app` starts the analysis, the broadcast sheet starts
# `scanvex` on examples/recordings/offers.mp4, `app` goes to the background, the frames are
# read, decided and uploaded to an analysis server on 127.0.0.1, and the application stops the
# analysis before the recording ends. Prints the application's trace and a summary.
# Usage: scripts/demo.sh   (BUILD_DIR, BUILD_TYPE and JOBS as in scripts/setup.sh)
set -euo pipefail

case "${1:-}" in
  "") ;;
  -h | --help)
    echo "usage: scripts/demo.sh   (BUILD_DIR, BUILD_TYPE and JOBS as in scripts/setup.sh --help)"
    exit 0
    ;;
  *)
    printf 'demo.sh: unexpected argument "%s"\nusage: scripts/demo.sh\n' "$1" >&2
    exit 2
    ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
bin="$build_dir/bin"
recording="$here/examples/recordings/offers.mp4"

say() { printf 'demo: %s\n' "$*"; }

"$here/scripts/setup.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/ravo-demo-XXXXXX")"
export DEVICE_ROOT="$work/device"
mkdir -p "$DEVICE_ROOT"
app_pid="" dev_pid="" server_pid="" broadcast_pid=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "$app_pid" "$broadcast_pid" "$dev_pid" "$server_pid"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  # The broadcast runs in a session of its own and is no child of this script.
  for _ in $(seq 50); do
    [ -n "$broadcast_pid" ] && kill -0 "$broadcast_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
status_is() { [ "$("$bin/defaults" read analysis.status 2>/dev/null)" = "$1" ]; }

# The analysis server, on a port the system picks; its first line ends with its address.
"$bin/analysis-server" --port 0 --out "$work/uploads.jsonl" > "$work/analysis-server.out" \
  2> "$work/analysis-server.err" &
server_pid=$!
wait_for 10 grep -q "listening at" "$work/analysis-server.out" || { say "no analysis server"; exit 1; }
api_base_url="$(sed -n 's/.*listening at //p' "$work/analysis-server.out" | head -n 1)"

# The example application, with the demo's settings in front of it. The session is a value made
# up for this run; nothing below prints it.
session_id="demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
mkdir -p "$work/app"
{
  printf 'const RAVO_DEMO = { apiBaseUrl: "%s", sessionId: "%s", stopAfterFrames: 20 };\n' \
    "$api_base_url" "$session_id"
  cat "$here/examples/app/index.js"
} > "$work/app/index.js"
"$bin/dev-server" --port 0 "$work/app" > "$work/dev-server.out" &
dev_pid=$!
wait_for 10 grep -q "dev-server: serving" "$work/dev-server.out" || { say "no dev-server"; exit 1; }
dev_server="127.0.0.1:$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/dev-server.out" | head -n 1)"

# The phone: its screen shows the recording, its broadcast sheet accepts, its position is known.
cat > "$DEVICE_ROOT/device.json" <<EOF
{
  "screen": "$recording",
  "broadcastSheet": "accept",
  "location": {
    "servicesEnabled": true,
    "authorization": 4,
    "cached": {"latitude": 35.6812, "longitude": 139.7671},
    "fix": {"latitude": 35.6812, "longitude": 139.7671, "afterSeconds": 0.3}
  }
}
EOF

say "analysis server at $api_base_url, dev-server at $dev_server, device in $DEVICE_ROOT"
say "starting app"
DEV_SERVER="$dev_server" "$bin/app" > >(tee "$work/app.log" | sed -u 's/^ravo example: /app: /') 2>&1 &
app_pid=$!

wait_for 60 status_is running || { say "the broadcast did not start"; exit 1; }
broadcast_pid="$(cat "$DEVICE_ROOT/run/broadcast.pid" 2>/dev/null || true)"
say "scanvex is running; moving app to the background"
kill -USR1 "$app_pid"

# The recording lasts 24 s; afterwards the extension finishes its queued frames and uploads.
broadcast_ended() { [ -z "$broadcast_pid" ] || ! kill -0 "$broadcast_pid" 2>/dev/null; }
wait_for 100 broadcast_ended || { say "the broadcast did not end"; exit 1; }
broadcast_pid=""
say "the recording has ended; scanvex wrote \"$("$bin/defaults" read analysis.status)\""
sleep 3.5  # the application's last upload check

kill -TERM "$app_pid"
wait "$app_pid" || true
app_pid=""

count() { grep -c "$1" "$work/app.log" || true; }
uploads=0
[ -f "$work/uploads.jsonl" ] && uploads=$(wc -l < "$work/uploads.jsonl")
with_session=$(grep -c -F "\"session_id\":\"$session_id\"" "$work/uploads.jsonl" 2>/dev/null || true)
say "summary:"
say "  frames read: $(count '^ravo example: frame [0-9]*:')"
say "  decisions: $(count "frame [0-9]*: notify") notify, $(count "frame [0-9]*: deduped") deduped, $(count "frame [0-9]*: no_match") no_match"
say "  uploads received: $uploads (with the demo's session: $with_session)"
if [ "$uploads" -gt 0 ]; then
  sed -E 's/"session_id":"[^"]*"/"session_id":"(hidden)"/; s/^/demo:     /' "$work/uploads.jsonl"
fi
