#!/usr/bin/env bash
# Tries the real program as a user would, under Xvfb (1366 x 768) with openbox, xdotool and
# AT-SPI, and prints one line per check: the window at its smallest fits the screen with its
# title bar; every push button of the main window has a name for screen readers; the main
# tabs are page tabs; Ctrl+Q quits. Leaves a picture of a refused item at the smallest size.
#   scripts/window-check.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"
if [ -z "${TARNWICK_CHECK_SESSION:-}" ]; then
  mkdir -p "$1"
  export TARNWICK_CHECK_SESSION=1
  exec dbus-run-session -- "$0" "$(cd "$1" && pwd)"
fi
out="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-check-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

failed=0
check() { # check NAME OK?
  if [ "$2" = 0 ]; then echo "ok    $1"; else echo "FAIL  $1"; failed=1; fi
}

# The accessibility bus is up before the program starts, as on a desktop, so that the program
# registers on it at launch.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true

echo "not an update" >"$work/notes.txt"
"$build/bin/tarnwick" "$work/notes.txt" >"$work/log" 2>&1 &
app=$!
pids+=($app)
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL  the window never showed"; exit 1; }
sleep 2

# Smallest size, title bar included.
xdotool windowsize "$window" 200 200
sleep 1
frame=$(xwininfo -id "$window" -frame | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
inner=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
# xwininfo -frame reports the client size; the frame adds openbox's decoration.
decoration=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r fl fr ft fb <<<"${decoration:-0 0 0 0}"
read -r w h <<<"$inner"
total_w=$((w + fl + fr)) total_h=$((h + ft + fb))
echo "      smallest window with its frame: ${total_w}x${total_h} (client $inner)"
check "the smallest window fits 1366x768" "$([ "$total_w" -le 1366 ] && [ "$total_h" -le 768 ] && echo 0 || echo 1)"
xdotool windowmove "$window" 0 0
sleep 1
import -window root "$out/check-refused-item-smallest-window.png"
echo "      $out/check-refused-item-smallest-window.png"

# Screen reader names and roles.
if /usr/bin/python3 - <<'PY' >"$work/atspi" 2>&1; then check "AT-SPI: every push button named, tabs are page tabs" 0; else check "AT-SPI: every push button named, tabs are page tabs" 1; fi
import sys, pyatspi
desktop = pyatspi.Registry.getDesktop(0)
import time
app = None
for _ in range(50):
    app = next((a for a in desktop if a and a.name.lower().startswith("tarnwick")), None)
    if app is not None:
        break
    time.sleep(0.2)
if app is None:
    print("no Tarnwick on the accessibility bus"); sys.exit(1)
# The pages behind the other tabs are built when first shown: show each once, as a user would.
def page_tabs(node, depth=0):
    if node is None or depth > 60:
        return []
    if node.getRole() == pyatspi.ROLE_PAGE_TAB:
        return [node]
    return [tab for child in node for tab in page_tabs(child, depth + 1)]
shown = [tab for window in app for tab in page_tabs(window)]
for tab in shown[1:] + shown[:1]:
    tab.queryAction().doAction(0)
    time.sleep(0.5)
buttons, unnamed, tabs = 0, [], []
def walk(node, depth=0):
    global buttons
    if node is None or depth > 60:
        return
    role = node.getRole()
    if role == pyatspi.ROLE_PUSH_BUTTON:
        buttons += 1
        if not node.name.strip():
            unnamed.append(node)
    if role == pyatspi.ROLE_PAGE_TAB:
        tabs.append(node.name)
    for child in node:
        walk(child, depth + 1)
for window in app:
    walk(window)
print("push buttons:", buttons, "unnamed:", len(unnamed), "page tabs:", tabs)
for node in unnamed:
    trail, up = [], node
    while up is not None and up.getRole() != pyatspi.ROLE_APPLICATION:
        trail.append("%s '%s'" % (up.getRoleName(), up.name))
        up = up.parent
    print("unnamed:", " < ".join(trail), "| description:", repr(node.description))
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("   at", box.x, box.y, box.width, box.height, "beside:",
              [(c.getRoleName(), c.name) for c in node.parent.parent])
    except Exception as error:
        print("   ", error)
sys.exit(0 if buttons > 0 and not unnamed and len(tabs) >= 3 else 1)
PY
sed 's/^/      /' "$work/atspi"

# Ctrl+Q quits.
# Real key presses (XTEST) into the focused window: the toolkit ignores synthetic events.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window" >/dev/null 2>&1 || true
xdotool key ctrl+q || true
quit=1
for _ in $(seq 50); do
  if ! kill -0 "$app" 2>/dev/null; then quit=0; break; fi
  sleep 0.1
done
check "Ctrl+Q quits" "$quit"
exit "$failed"
