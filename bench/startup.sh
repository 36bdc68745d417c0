#!/usr/bin/env bash
# Start-up: from launch to the first painted main window, side by side with a bare Qt window
# that shows one label, in alternating runs on the same X server. Prints the median wall time
# and CPU time of each and their ratios. Goal: Tarnwick under 1.5x the bare window.
# Runs with a private home folder and keyring, on Xvfb unless DISPLAY is set.
#   bench/startup.sh [RUNS]   (default 9)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.sh
if [ -z "${TARNWICK_BENCH_SESSION:-}" ]; then
  cmake --build "$build_dir" --target bench_startup bench_bare_window >/dev/null
  export TARNWICK_BENCH_SESSION=1
  exec tests/support/with-keyring.sh "$0" "$@"
fi
runs="${1:-9}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-startup-XXXXXX")"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
export QT_QPA_PLATFORM=xcb

# one PROGRAM MODE: "wall-ms cpu-s" of one launch.
one() {
  local report wall
  report=$(mktemp)
  # The program's own log lines share standard output; the figure is the last number.
  wall=$(/usr/bin/time -o "$report" -f '%U %S' "$1" "$2" "$(date +%s%N)" | grep -E '^[0-9]+(\.[0-9]+)?$' | tail -n 1)
  echo "$wall $(awk '{print $1 + $2}' "$report")"
  rm -f "$report"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$work/bare" && : >"$work/tarnwick"
one "$build_dir/bin/bench_bare_window" bare >/dev/null # warm the page cache
one "$build_dir/bin/bench_startup" tarnwick >/dev/null
for _ in $(seq "$runs"); do
  one "$build_dir/bin/bench_bare_window" bare >>"$work/bare"
  one "$build_dir/bin/bench_startup" tarnwick >>"$work/tarnwick"
done
bare_ms=$(cut -d' ' -f1 "$work/bare" | median)
bare_cpu=$(cut -d' ' -f2 "$work/bare" | median)
tw_ms=$(cut -d' ' -f1 "$work/tarnwick" | median)
tw_cpu=$(cut -d' ' -f2 "$work/tarnwick" | median)
printf '%-22s %8.1f ms %6.2f s CPU\n' "bare Qt window" "$bare_ms" "$bare_cpu"
printf '%-22s %8.1f ms %6.2f s CPU\n' "Tarnwick main window" "$tw_ms" "$tw_cpu"
awk -v a="$tw_ms" -v b="$bare_ms" -v c="$tw_cpu" -v d="$bare_cpu" \
  'BEGIN {printf "ratio: %.2fx wall, %.2fx CPU (goal: under 1.5x wall)\n", a / b, (d > 0 ? c / d : 0)}'
