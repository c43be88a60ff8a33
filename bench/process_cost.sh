# What one command costs, for the cost benchmarks (sourced, not run): CPU time, and its peak
# memory three ways, since most of a process's RSS is clean pages of shared libraries that other
# processes share:
#   RSS            resident pages (the kernel's high-water mark, from /usr/bin/time -v)
#   PSS            resident pages, each shared page divided among the processes that map it
#   private dirty  pages that this process alone has written: what it really adds
# PSS and private dirty are the largest seen in /proc/PID/smaps_rollup, sampled every 0.2 s
# while the command runs.
#
# The caller sets $work (a scratch directory) and may set RUNS (default 3).

# The process that does the work under `pid`: the deepest of its first descendants (the command
# under `timeout` under `time`).
process_cost_leaf() {
  local pid="$1" child rest
  while :; do
    child=""
    # The list has no final newline, so read reports its end even when it read a number.
    read -r child rest 2>/dev/null <"/proc/$pid/task/$pid/children" || true
    [ -n "$child" ] || break
    pid="$child"
  done
  echo "$pid"
}

# Whether `pid` is running (neither gone nor a zombie waiting to be reaped).
process_cost_running() {
  local pid comm state
  read -r pid comm state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ]
}

# Prints "pss private_dirty" in kB: the largest of each while `pid` runs.
process_cost_sample() {
  local pid="$1" pss=0 dirty=0 key value unit leaf
  while process_cost_running "$pid"; do
    leaf="$(process_cost_leaf "$pid")"
    if [ "$leaf" != "$pid" ] && [ -r "/proc/$leaf/smaps_rollup" ]; then
      while read -r key value unit; do
        case "$key" in
          Pss:) [ "$value" -le "$pss" ] || pss="$value" ;;
          Private_Dirty:) [ "$value" -le "$dirty" ] || dirty="$value" ;;
        esac
      done 2>/dev/null <"/proc/$leaf/smaps_rollup" || true
    fi
    sleep 0.2
  done
  echo "$pss $dirty"
}

# One run of the command: "cpu rss pss dirty" (CPU seconds, user + system; memory in MB).
process_cost_once() {
  local report="$work/time.txt" pid pss dirty status=0
  /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$work/stderr.txt" &
  pid=$!
  read -r pss dirty < <(process_cost_sample "$pid")
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "process_cost: failed ($status): $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  awk -F': ' -v pss="$pss" -v dirty="$dirty" \
    '/User time/ {u = $2} /System time/ {s = $2} /Maximum resident/ {r = $2}
     END {printf "%.2f %.0f %.0f %.0f\n", u + s, r / 1024, pss / 1024, dirty / 1024}' "$report"
}

# $RUNS runs of the command: "cpu rss pss dirty", the least CPU time and the largest of each
# memory figure, as CPU time on a busy machine only ever grows. Runs `process_cost_before_run`
# first, when defined. Exits when a run fails: call it as `costs="$(process_cost ...)"`.
process_cost() {
  local i out cpu rss pss dirty best_cpu="" most_rss=0 most_pss=0 most_dirty=0
  for ((i = 0; i < ${RUNS:-3}; i++)); do
    if declare -F process_cost_before_run >/dev/null; then process_cost_before_run; fi
    out="$(process_cost_once "$@")" || exit 1
    read -r cpu rss pss dirty <<<"$out"
    if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN {exit !(a < b)}'; then
      best_cpu=$cpu
    fi
    [ "$rss" -le "$most_rss" ] || most_rss=$rss
    [ "$pss" -le "$most_pss" ] || most_pss=$pss
    [ "$dirty" -le "$most_dirty" ] || most_dirty=$dirty
  done
  echo "$best_cpu $most_rss $most_pss $most_dirty"
}

# Six offer screens of 1170x2532 (a dark title band over a white card) as PNG files
# DIR/screen000.png ... DIR/screen005.png.
draw_offer_screens() {
  local dir="$1" font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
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
      -colorspace sRGB -type TrueColor "PNG24:$(printf '%s/screen%03d.png' "$dir" "$i")"
  done
}
