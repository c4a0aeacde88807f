#!/usr/bin/env bash
# The idle CPU of the running desktop app against the sample fleet: the
# desktop process and its web processes together, over a window of quiet
# after the page has settled (its first load takes a while on a busy
# machine), under a private Xvfb display.
#
#   bench/idle_cpu.sh [seconds, default 60] [warm-up seconds, default 40]
#
# Needs a build (scripts/build) and Xvfb. Prints the percentage of one core
# used by all of the app's processes, and by the desktop process alone.
set -euo pipefail
cd "$(dirname "$0")/.."

window=${1:-60}
warmup=${2:-40}
app=build/desktop/cmd/quarrymint-desktop/quarrymint-desktop
fleet=build/testing/sample_fleet/qm-sample-fleet
for f in "$app" "$fleet"; do
  [ -x "$f" ] || { echo "idle_cpu: $f is missing (run scripts/build)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "idle_cpu: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number no other server holds.
display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "idle_cpu: no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)

home="$work/home"
"$fleet" --home "$home" >"$work/fleet.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -x "$home/bin/qm" ] && break; sleep 0.1; done

DISPLAY=$display QUARRYMINT_HOME=$home PATH="$home/bin:$PATH" NO_AT_BRIDGE=1 \
  "$app" -open >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

# Clock ticks of a process and all of its descendants.
ticks_of_tree() {
  local total=0 p
  for p in $(pgrep -P "$1") ; do total=$((total + $(ticks_of_tree "$p"))); done
  if [ -r "/proc/$1/stat" ]; then
    # utime and stime are fields 14 and 15, after the command in parentheses.
    local rest
    rest=$(sed 's/^.*) //' "/proc/$1/stat")
    set -- $rest
    total=$((total + ${12} + ${13}))
  fi
  echo "$total"
}
ticks_of() {
  local rest
  rest=$(sed 's/^.*) //' "/proc/$1/stat")
  set -- $rest
  echo $((${12} + ${13}))
}

sleep "$warmup"
kill -0 "$app_pid" 2>/dev/null || { echo "idle_cpu: the app ended; see its log:" >&2; cat "$work/app.log" >&2; exit 1; }
hz=$(getconf CLK_TCK)
all0=$(ticks_of_tree "$app_pid"); own0=$(ticks_of "$app_pid")
sleep "$window"
all1=$(ticks_of_tree "$app_pid"); own1=$(ticks_of "$app_pid")

awk -v a=$((all1 - all0)) -v o=$((own1 - own0)) -v hz="$hz" -v s="$window" 'BEGIN {
  printf "idle CPU over %ds: app and web processes %.2f%% of a core; desktop process alone %.2f%%\n",
         s, 100 * a / hz / s, 100 * o / hz / s
}'
