#!/usr/bin/env bash
# Runs the README's "Running the pieces by hand" block as it stands, line by line as a person
# would in a fresh shell, against a build's programs: the block's build/bin/ is BIN_DIR, its
# ports 8080 and 8081 are two free ones, its examples/ the repository's, and it runs in a folder
# of its own (received.jsonl and the device land there). Its scripts/setup.sh line is left out:
# the build under test stands for it. After a line that starts a program in the background it
# waits, as a person would, for that program's first line of output. Then checks that the
# server's file holds the offers with the session, that the store says the last upload was
# taken, and that the block left nothing running.
# Usage: scripts/readme_walkthrough_test.sh BIN_DIR
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 1 ] || { echo "usage: scripts/readme_walkthrough_test.sh BIN_DIR" >&2; exit 2; }
bin="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ravo-walkthrough-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

fail() {
  printf 'walkthrough: %s\n' "$1" >&2
  printf '\n--- the block as run\n' >&2
  cat "$work/walkthrough.sh" >&2 2>/dev/null || true
  printf -- '--- its output\n' >&2
  cat "$work/walkthrough.out" >&2 2>/dev/null || true
  for log in "$work"/job*.log; do
    [ -f "$log" ] && { printf -- '--- %s\n' "$(basename "$log")"; cat "$log"; } >&2
  done
  exit 1
}

# A port below the system's ephemeral range (so no port-0 server can take it) where nothing
# listens.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    [ "$port" != "${1:-}" ] || continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}
analysis_port="$(free_port)" || fail "no free port"
dev_port="$(free_port "$analysis_port")" || fail "no free port"

block="$(awk '/^## Running the pieces by hand/ { section = 1; next }
              section && /^```sh$/ { inside = 1; next }
              inside && /^```$/ { exit }
              inside' "$here/README.md")"
[ -n "$block" ] || fail "README.md has no sh block under \"Running the pieces by hand\""

jobs=0
{
  echo 'set -euo pipefail'
  echo 'trap '\''kill $(jobs -p) 2>/dev/null || true'\'' EXIT'
  echo 'first_line() {'
  echo '  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done'
  echo '  echo "walkthrough: $1 stayed empty for 60 s" >&2; return 1'
  echo '}'
  while IFS= read -r line; do
    case "$line" in scripts/setup.sh*) continue ;; esac
    line="${line//build\/bin\//$bin/}"
    line="${line//examples\//$here/examples/}"
    line="${line//8080/$analysis_port}"
    line="${line//8081/$dev_port}"
    code="$(sed -E 's/[[:space:]]+#.*$//' <<<"$line")"
    if [[ "$code" == *'&' ]]; then
      jobs=$((jobs + 1))
      echo "${code%&}> \"$work/job$jobs.log\" 2>&1 &"
      echo "first_line \"$work/job$jobs.log\""
    else
      echo "$line"
    fi
  done <<<"$block"
  # Every program the block started has ended by its last line (within a bound).
  echo 'for _ in $(seq 300); do [ -z "$(jobs -rp)" ] && break; sleep 0.1; done'
  echo '[ -z "$(jobs -rp)" ] || { echo "walkthrough: still running at the end:" >&2; jobs -r >&2; exit 1; }'
  echo "echo \"\$DEVICE_ROOT\" > \"$work/device_root\""
} >"$work/walkthrough.sh"

(
  cd "$work"
  unset DEVICE_ROOT
  export TMPDIR="$work/tmp" DEV_SERVER="127.0.0.1:$dev_port"
  timeout --kill-after=10 300 bash "$work/walkthrough.sh"
) >"$work/walkthrough.out" 2>&1 </dev/null || {
  status=$?
  [ "$status" -ne 124 ] || fail "the block did not end within 300 s"
  fail "a line of the block failed (status $status)"
}

export DEVICE_ROOT
DEVICE_ROOT="$(cat "$work/device_root")"
received="$work/received.jsonl"
[ -s "$received" ] || fail "the analysis server received nothing"
uploads=$(wc -l <"$received")
# Five uploads: four offers, one of them shown again after a screen without an amount.
[ "$uploads" -eq 5 ] || fail "$uploads uploads, not 5"
[ "$(grep -c -F '"session_id":"my-session"' "$received")" -eq "$uploads" ] ||
  fail "an upload without the session"
[ "$(grep -c -F '"lat":null,"lon":null' "$received")" -eq "$uploads" ] ||
  fail "an upload with coordinates, although location services are off"
for n in $(seq "$uploads"); do
  grep -q -F "analysis-server: upload $n received, answered 200" "$work/job1.log" ||
    fail "the server did not say that it took upload $n"
done
grep -q -E '^scanvex: broadcast ended after [0-9.]+ s: [0-9]+ frames delivered$' \
  "$work/walkthrough.out" || fail "scanvex did not say that its broadcast ended"
[ "$("$bin/defaults" read analysis.lastDecision)" = no_match ] || fail "the last decision"
if "$bin/defaults" read analysis.lastUploadError >/dev/null 2>&1; then
  fail "an upload error is recorded: $("$bin/defaults" read analysis.lastUploadError)"
fi
echo "walkthrough: $uploads offers received and taken"
