#!/usr/bin/env bash
# The page's rendering cost in the running app: quarrymint-desktop under a
# private X server against the sample fleet, driven by page_render.js through
# -eval. Prints the time from a push to the end of the next frame for the
# first draw of 500 rows and for a push that changes one row of 500, against
# their targets, and the page's element count with 500 rows.
#
#   cmake --build build --target quarrymint-desktop qm-sample-fleet
#   bench/page_render.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
app="$build/desktop/cmd/quarrymint-desktop/quarrymint-desktop"
fleet="$build/testing/sample_fleet/qm-sample-fleet"
for f in "$app" "$fleet"; do
  [ -x "$f" ] || { echo "page_render: $f is missing; build it first" >&2; exit 1; }
done

root="$(mktemp -d -t qm-page-render-XXXXXX)"
fleet_pid=""
cleanup() {
  [ -n "$fleet_pid" ] && kill "$fleet_pid" 2>/dev/null && wait "$fleet_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

"$fleet" --home "$root/home" >"$root/fleet.out" 2>&1 &
fleet_pid=$!
for _ in $(seq 100); do [ -x "$root/home/bin/qm" ] && break; sleep 0.1; done

# Software drawing, as in the end-to-end test; nothing of the person running
# it is read or changed.
env -u WAYLAND_DISPLAY \
  PATH="$root/home/bin:$PATH" QUARRYMINT_HOME="$root/home" \
  HOME="$root/user" XDG_CONFIG_HOME="$root/user/.config" XDG_DATA_HOME="$root/user/.local/share" \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
  timeout 180 xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$app" -open -width 1360 -height 900 -eval "$(cat bench/page_render.js)" >"$root/app.out" 2>&1 || true

mapfile -t results < <(grep -o 'bridge <- bench\.[^#]*' "$root/home/desktop.log" | sed 's/^bridge <- bench\.//')
value() { printf '%s\n' "${results[@]}" | sed -n "s/^$1\.//p" | tail -1; }
if [ -z "$(value first.median)" ]; then
  echo "page_render: no figures; the app said:" >&2
  printf '  %s\n' "${results[@]}" >&2
  tail -20 "$root/app.out" >&2
  exit 1
fi
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "missed") }'; }
printf '%-44s %10s %10s %8s\n' "push to the end of the next frame" "median" "max" "target"
printf '%-44s %8s ms %8s ms %5s ms  %s\n' "first draw of 500 rows" "$(value first.median)" "$(value first.max)" 300 \
  "$(verdict "$(value first.median)" 300)"
printf '%-44s %8s ms %8s ms %5s ms  %s\n' "one row of 500 changed" "$(value one.median)" "$(value one.max)" 50 \
  "$(verdict "$(value one.median)" 50)"
printf '%-44s %8s ms\n' "  first draw: parsing the pushed document" "$(value first.parsed)"
printf '%-44s %8s ms\n' "  first draw: parsing and the push handler" "$(value first.handled)"
printf '%-44s %8s ms\n' "  one row: parsing the pushed document" "$(value one.parsed)"
printf '%-44s %8s ms\n' "  one row: parsing and the push handler" "$(value one.handled)"
printf '%-44s %10s\n' "document elements with 500 rows" "$(value elements)"
