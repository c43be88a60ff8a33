#!/usr/bin/env bash
# Peers whose answers never end: peak memory of `scanvex` replaying the sample recording against
# an analysis server whose every answer is an endless body, and of `app` against a development
# server whose /status answer, or whose bundle, never ends. Prints each run's peak and what the
# process made of the answer. Usage: bench/endless_answers.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
export DEVICE_ROOT="$work/device"
mkdir -p "$DEVICE_ROOT"

# An HTTP server on 127.0.0.1 that answers every request with 200 and a chunked body without
# end; with "running-status", /status answers the development server's words instead.
serve() {
  rm -f "$work/server.out"
  python3 - "$1" >"$work/server.out" 2>/dev/null <<'EOF' &
import socket, sys, threading
mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
chunk = b"4000\r\n" + b"x" * 0x4000 + b"\r\n"
def answer(connection):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            request += connection.recv(65536)
        if mode == "running-status" and request.startswith(b"GET /status"):
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 23\r\n\r\npackager-status:running")
            return
        connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        while True:
            connection.sendall(chunk)
    except OSError:
        pass
    finally:
        connection.close()
while True:
    connection, _ = listener.accept()
    threading.Thread(target=answer, args=(connection,), daemon=True).start()
EOF
  server=$!
  until [ -s "$work/server.out" ]; do sleep 0.1; done
  port=$(head -n 1 "$work/server.out")
}
stop_server() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""; }

serve endless
"$bin/defaults" write analysis.apiBaseUrl -string "http://127.0.0.1:$port"
"$bin/defaults" write analysis.sessionId -string bench-session
"$bin/defaults" write analysis.appForeground -bool false
"$bin/defaults" write analysis.enabled -bool true
"$bin/defaults" delete analysis.lastSignature >/dev/null 2>&1 || true
"$bin/defaults" write analysis.lastUploadError -string "(no answer handled)"
/usr/bin/time -f "scanvex, endless upload answers: %e s, %M kB peak" \
  "$bin/scanvex" --fast "$here/examples/recordings/offers.mp4" >/dev/null
echo "  last upload outcome: $("$bin/defaults" read analysis.lastUploadError 2>/dev/null ||
  echo "none recorded (a 2xx answer)")"
stop_server

# `app` until it has said what it made of the development server, then SIGTERM.
run_app() {
  DEV_SERVER="127.0.0.1:$port" /usr/bin/time -o "$work/time" -f "%e s, %M kB peak" \
    "$bin/app" >"$work/app.log" 2>&1 &
  local app=$!
  for _ in $(seq 600); do
    grep -q "script bundle" "$work/app.log" && break
    sleep 0.1
  done
  kill -TERM "$(pgrep -P "$app" -x app)" 2>/dev/null || true
  wait "$app" || true
  echo "app, $1: $(cat "$work/time")"
  echo "  $(grep -m 1 "script bundle" "$work/app.log" || echo "(nothing said)")"
}
serve endless
run_app "endless /status"
stop_server
serve running-status
run_app "endless bundle"
stop_server
