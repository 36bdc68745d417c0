#!/usr/bin/env bash
# Proves Tarnwick's self-update through the real program, end to end:
#   scripts/self-update-e2e.sh OUTDIR
# Builds two copies of the program that update from a feed on 127.0.0.1 and trust a key made for
# this run: an "old" one (the project's version) and a "new" one (a higher version given through
# CMake's project include hook, without editing any CMake file). Packs both as portable archives
# with cpack, signs the new archive with our sign_update and serves a feed for it. Then, under
# Xvfb with a private home folder and keyring, in a fresh unpacked old installation each time:
#   1. "Check for Updates..." chosen from the menu: the update is offered, installed (the tree's
#      bin/tarnwick --version says the new version) and the program relaunches from it;
#   2. the same with a tampered archive: refused, the installation unchanged byte for byte;
#   3. the automatic check at start-up: offered without touching the menu, installed, relaunched;
#   4. the same with automatic download: downloaded and unpacked unasked, put in place when the
#      program quits (Window > Close Window), and the next start runs the new version;
#   5. installed but the relaunch put off ("Later"): the next check finds nothing newer.
# Prints one PASS/FAIL line per step, saves screenshots in OUTDIR and exits non-zero when a step
# failed. Build folders: build-e2e-old and build-e2e-new in the source tree; everything else lives
# in a temporary folder removed at the end. Run by hand; needs Xvfb, xdotool, ImageMagick,
# python3, openssl and the keyring tools (scripts/install-deps.sh installs them when missing).
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
old_version=""
new_version=""

# ---------------------------------------------------------------------------------------------
# First phase, in the caller's environment: builds, packages, key, feed files.
if [ -z "${TARNWICK_E2E_SESSION:-}" ]; then
  set -e
  mkdir -p "$1"
  out="$(cd "$1" && pwd)"
  missing=()
  for tool in Xvfb xdotool import python3 openssl dbus-run-session gnome-keyring-daemon cpack; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing what is missing: ${missing[*]}"
    "$root/scripts/install-deps.sh"
  fi

  work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-e2e-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/feed" "$work/keys"

  # A free port for the feed: it is built into both programs.
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  feed_url="http://127.0.0.1:$port/appcast.xml"

  # The signing key of this run: an Ed25519 key from openssl, its 32-byte seed as the private
  # key file sign_update reads, its public half as the key built into the programs.
  openssl genpkey -algorithm ed25519 -out "$work/keys/key.pem"
  (umask 077 && openssl pkey -in "$work/keys/key.pem" -outform DER | tail -c 32 | base64 >"$work/keys/private.b64")
  public_key="$(openssl pkey -in "$work/keys/key.pem" -pubout -outform DER | tail -c 32 | base64)"

  # The version the "new" build reports: the project's own with its minor part raised by one.
  old_version="$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  IFS=. read -r major minor _ <<<"$old_version"
  new_version="$major.$((minor + 1)).0"
  cat >"$work/new-version.cmake" <<CMAKE
# Read right after project(Tarnwick ...): gives this build a higher version.
set(PROJECT_VERSION $new_version)
set(PROJECT_VERSION_MAJOR $major)
set(PROJECT_VERSION_MINOR $((minor + 1)))
set(PROJECT_VERSION_PATCH 0)
set(CMAKE_PROJECT_VERSION $new_version)
set(Tarnwick_VERSION $new_version)
set(Tarnwick_VERSION_MINOR $((minor + 1)))
CMAKE

  export CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1
  build_and_pack() { # BUILD_DIR PACKAGE_DIR [CMAKE ARGS...]
    local build="$1" packages="$2"
    shift 2
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
      -DTARNWICK_UPDATE_FEED_URL="$feed_url" -DTARNWICK_UPDATE_PUBLIC_KEY="$public_key" "$@" \
      >"$work/configure-$(basename "$build").log" 2>&1 ||
      { cat "$work/configure-$(basename "$build").log"; return 1; }
    cmake --build "$build" --target tarnwick_programs >"$work/build-$(basename "$build").log" 2>&1 ||
      { tail -40 "$work/build-$(basename "$build").log"; return 1; }
    (cd "$build" && cpack -G TGZ -B "$packages" >"$work/cpack-$(basename "$build").log" 2>&1) ||
      { cat "$work/cpack-$(basename "$build").log"; return 1; }
  }
  # TARNWICK_BUILD_VERSION is a cache entry that follows the project version only when first
  # set, so each build is given its own.
  echo "Building the old program ($old_version) and the new one ($new_version) for $feed_url"
  build_and_pack "$root/build-e2e-old" "$work/pkg-old" -UCMAKE_PROJECT_Tarnwick_INCLUDE \
    -DTARNWICK_BUILD_VERSION="$old_version" || { echo "FAIL: build and pack the old program"; exit 1; }
  build_and_pack "$root/build-e2e-new" "$work/pkg-new" -DCMAKE_PROJECT_Tarnwick_INCLUDE="$work/new-version.cmake" \
    -DTARNWICK_BUILD_VERSION="$new_version" || { echo "FAIL: build and pack the new program"; exit 1; }
  old_archive="$(ls "$work"/pkg-old/tarnwick-"$old_version"-Linux-*.tar.gz)"
  new_archive="$(ls "$work"/pkg-new/tarnwick-"$new_version"-Linux-*.tar.gz)"
  cp "$new_archive" "$work/feed/"
  echo "PASS: built and packed $(basename "$old_archive") and $(basename "$new_archive")"

  exec "$root/tests/support/with-keyring.sh" env TARNWICK_E2E_SESSION=1 TARNWICK_E2E_WORK="$work" \
    TARNWICK_E2E_PORT="$port" TARNWICK_E2E_OLD="$old_archive" TARNWICK_E2E_NEW="$new_archive" \
    TARNWICK_E2E_OLD_VERSION="$old_version" TARNWICK_E2E_NEW_VERSION="$new_version" \
    "$0" "$out"
fi

# ---------------------------------------------------------------------------------------------
# Second phase, inside the private D-Bus session with its own keyring.
out="$1"
work="$TARNWICK_E2E_WORK"
port="$TARNWICK_E2E_PORT"
old_archive="$TARNWICK_E2E_OLD"
new_archive="$TARNWICK_E2E_NEW"
old_version="$TARNWICK_E2E_OLD_VERSION"
new_version="$TARNWICK_E2E_NEW_VERSION"
sign_update="$root/build-e2e-new/lib/tarnwick/Tools/sign_update"
failures=0
server_pid=""
xvfb_pid=""
app_pids=()

pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() { # DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

cleanup() {
  for pid in "${app_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to SECONDS for COMMAND to succeed.
wait_for() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

# The feed server.
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/feed" >"$work/http.log" 2>&1 &
server_pid=$!
wait_for 10 python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null ||
  { fail "the feed server answers on 127.0.0.1:$port"; exit 1; }

# The display.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for 10 test -s "$work/display" || { fail "Xvfb starts"; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
export QT_QPA_PLATFORM=xcb

write_feed() { # ARCHIVE_FILE_NAME SIGNATURE LENGTH
  cat >"$work/feed/appcast.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Tarnwick</title>
    <link>http://127.0.0.1:$port/appcast.xml</link>
    <item>
      <title>Version $new_version</title>
      <pubDate>Sat, 12 Dec 2026 10:00:00 +0000</pubDate>
      <sparkle:version>$new_version</sparkle:version>
      <sparkle:shortVersionString>$new_version</sparkle:shortVersionString>
      <enclosure url="http://127.0.0.1:$port/$1" sparkle:os="linux" length="$3" type="application/gzip" sparkle:edSignature="$2"/>
    </item>
  </channel>
</rss>
XML
}

# Every file's path, type, mode and content, as one hash.
tree_hash() {
  (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1
}

shot() { # NAME
  import -window root "$out/$1.png" 2>/dev/null || fail "screenshot $1"
}

window_named() { # NAME: the first visible window with exactly this title
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
has_window() { [ -n "$(window_named "$1")" ]; }

# Presses Return, as a keyboard would (XTEST), in the dialog titled NAME: its default button,
# the first, answers. True once the dialog has gone.
press_default() { # NAME
  local win
  win="$(window_named "$1")"
  [ -n "$win" ] || return 1
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  sleep 0.3
  xdotool key Return
  wait_for 10 dialog_gone "$win"
}
dialog_gone() { ! xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1"; }

# Programs running from PATH (the installed executable), by their /proc entry.
pids_running() { # EXECUTABLE
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    pid="${exe#/proc/}"
    pid="${pid%/exe}"
    [ "$(readlink "$exe" 2>/dev/null)" = "$1" ] && echo "$pid"
  done
  return 0
}

fresh_installation() { # NAME: unpacks the old archive into $work/NAME/ and sets $install, $home
  local place="$work/$1"
  mkdir -p "$place/apps"
  tar -xzf "$old_archive" -C "$place/apps"
  install="$(ls -d "$place"/apps/tarnwick-*)"
  home="$place/home"
  mkdir -p "$home/.config/tarnwick" "$home/.local/share" "$home/.cache" "$home/Downloads"
}

# Starts $install/bin/tarnwick with the private home, in FOLDER (the home folder unless given);
# sets $app_pid.
start_program() { # LOG [FOLDER]
  (cd "${2:-$home}" && exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" "$install/bin/tarnwick") >"$1" 2>&1 &
  app_pid=$!
  app_pids+=("$app_pid")
}

not_running() { ! kill -0 "$1" 2>/dev/null; }
installed_program_runs() { [ -n "$(pids_running "$install/bin/tarnwick")" ]; }

stop_program() { # PID
  kill "$1" 2>/dev/null
  wait_for 10 not_running "$1" || kill -9 "$1" 2>/dev/null
  return 0
}

log_has() { grep -qF -- "$2" "$1" 2>/dev/null; }

installed_version() { "$install/bin/tarnwick" --version 2>/dev/null | awk '{print $NF}'; }

# Opens the Tarnwick menu of the main window and chooses "Check for Updates...".
choose_check_for_updates() { # SCREENSHOT_NAME
  local win
  win="$(window_named Tarnwick)"
  [ -n "$win" ] || return 1
  xdotool mousemove --window "$win" 30 12 click 1
  sleep 0.7
  xdotool key Down Down
  sleep 0.3
  shot "$1"
  xdotool key Return
}

# The relaunch after an accepted update: the old process ends, a new one runs from the
# installed executable and shows its window. Sets $relaunched_pid.
check_relaunch() { # OLD_PID LOG SCREENSHOT
  relaunched_pid=""
  check "the log says the program will relaunch" log_has "$2" "App will relaunch after update installation"
  # Until the old program has gone, its window and process would pass for the new ones.
  if wait_for 20 not_running "$1"; then
    pass "the old program ($1) ended after Relaunch"
  else
    fail "the old program ($1) ended after Relaunch"
    return
  fi
  wait_for 20 installed_program_runs || true
  relaunched_pid="$(pids_running "$install/bin/tarnwick" | head -n1)"
  if [ -n "$relaunched_pid" ]; then
    app_pids+=("$relaunched_pid")
    pass "a new program runs from $install/bin/tarnwick (pid $relaunched_pid)"
    check "the relaunched program is the new archive's bin/tarnwick" cmp -s "/proc/$relaunched_pid/exe" "$expected/bin/tarnwick"
  else
    fail "a new program runs from $install/bin/tarnwick"
    return
  fi
  check "the relaunched program shows its window" wait_for 20 has_window Tarnwick
  sleep 1
  shot "$3"
  # Its About panel names the version it runs.
  local win
  win="$(window_named Tarnwick)"
  xdotool mousemove --window "$win" 30 12 click 1
  sleep 0.5
  xdotool key Down Return
  if wait_for 10 has_window "About Tarnwick"; then
    sleep 0.5
    shot "${3}-about"
    pass "the relaunched program's About panel opens"
  else
    fail "the relaunched program's About panel opens"
  fi
}

echo "Old archive: $(basename "$old_archive"); new archive: $(basename "$new_archive"); feed on port $port"
signature="$("$sign_update" -p -f "$work/keys/private.b64" "$new_archive" 2>/dev/null)"
length="$(stat -c %s "$new_archive")"
if [ -n "$signature" ]; then pass "sign_update signed the new archive"; else fail "sign_update signed the new archive"; exit 1; fi
check "the signature verifies against the public key built into the programs" \
  "$sign_update" --verify --public-key "$(openssl pkey -in "$work/keys/key.pem" -pubout -outform DER | tail -c 32 | base64)" \
  "$new_archive" "$signature"

# The new archive's tree, as an installation updated from it must be.
mkdir -p "$work/expected"
tar -xzf "$new_archive" -C "$work/expected"
expected="$(ls -d "$work"/expected/tarnwick-*)"

# ---- 1. Check for Updates... from the menu ----
echo "== Update chosen from the menu"
write_feed "$(basename "$new_archive")" "$signature" "$length"
fresh_installation menu
check "the unpacked old installation is portable (has the marker)" test -f "$install/tarnwick.portable"
check "the unpacked old installation says $old_version" test "$(installed_version)" = "$old_version"
check "the old and the new bin/tarnwick differ" bash -c "! cmp -s '$install/bin/tarnwick' '$expected/bin/tarnwick'"
# No check at start-up here: the menu alone starts this one.
printf '{\n  "SUCheckAtStartup": false\n}\n' >"$home/.config/tarnwick/preferences.json"
log="$work/menu.log"
# Started from inside its own installation, as after "cd tarnwick-*/bin; ./tarnwick".
start_program "$log" "$install/bin"
first_pid=$app_pid
check "the old program shows its window" wait_for 20 has_window Tarnwick
sleep 1
shot 01-menu-old-program-started
check "no check ran at start-up" bash -c "! grep -q 'Appcast loaded' '$log'"
choose_check_for_updates 02-menu-check-for-updates-highlighted
check "the update is offered after Check for Updates..." wait_for 20 has_window "A new version of Tarnwick is available!"
sleep 0.5
shot 03-menu-update-offered
check "the log says it found $new_version" log_has "$log" "Found valid update: $new_version"
check "Install Update pressed (Return)" press_default "A new version of Tarnwick is available!"
check "the update is installed and the relaunch is offered" wait_for 60 has_window "Tarnwick Updated"
sleep 0.5
shot 04-menu-update-installed
check "the log says the update was extracted" log_has "$log" "Update extracted successfully: $new_version"
check "the log says it will install $new_version" log_has "$log" "Will install update: $new_version"
check "the installed tree's bin/tarnwick --version says $new_version" test "$(installed_version)" = "$new_version"
check "the installed tree is the new archive's tree" test "$(tree_hash "$install")" = "$(tree_hash "$expected")"
check "nothing but the installation is left in its folder" test "$(ls -A "$work/menu/apps" | wc -l)" = 1
check "the old program still runs while it offers the relaunch" kill -0 "$first_pid"
check "Relaunch pressed (Return)" press_default "Tarnwick Updated"
check_relaunch "$first_pid" "$log" 05-menu-relaunched
check "the relaunched program works in the new tree's bin folder, where the old one was started" \
  test "$(readlink "/proc/$relaunched_pid/cwd")" = "$install/bin"
for pid in "$relaunched_pid" "$first_pid"; do [ -n "$pid" ] && stop_program "$pid"; done
cp "$log" "$out/menu.log"

# ---- 2. A tampered archive ----
echo "== Tampered archive"
tampered="tampered-$(basename "$new_archive")"
cp "$new_archive" "$work/feed/$tampered"
# One byte in the middle changed: same length, so only the signature can tell.
python3 - "$work/feed/$tampered" <<'PY'
import sys
path = sys.argv[1]
with open(path, "r+b") as f:
    f.seek(0, 2)
    middle = f.tell() // 2
    f.seek(middle)
    byte = f.read(1)
    f.seek(middle)
    f.write(bytes([byte[0] ^ 0xFF]))
PY
check "the tampered archive has the signed archive's length" test "$(stat -c %s "$work/feed/$tampered")" = "$length"
check "sign_update itself rejects the tampered archive" bash -c "! '$sign_update' --verify --public-key '$(openssl pkey -in "$work/keys/key.pem" -pubout -outform DER | tail -c 32 | base64)' '$work/feed/$tampered' '$signature' >/dev/null 2>&1"
write_feed "$tampered" "$signature" "$length"
fresh_installation tampered
printf '{\n  "SUCheckAtStartup": false\n}\n' >"$home/.config/tarnwick/preferences.json"
before="$(tree_hash "$install")"
listing_before="$(ls -A "$work/tampered/apps")"
log="$work/tampered.log"
start_program "$log"
check "the old program shows its window" wait_for 20 has_window Tarnwick
sleep 1
choose_check_for_updates 06-tampered-check-for-updates-highlighted
check "the (tampered) update is offered" wait_for 20 has_window "A new version of Tarnwick is available!"
sleep 0.5
shot 07-tampered-update-offered
check "Install Update pressed (Return)" press_default "A new version of Tarnwick is available!"
check "the update is refused with an error" wait_for 60 has_window "Update Error!"
sleep 0.5
shot 08-tampered-refused
check "the log says the update was aborted" log_has "$log" "Update process aborted with error:"
grep -F "Update process aborted with error:" "$log" | sed 's/^/    /'
check "nothing was extracted" bash -c "! grep -q 'Update extracted successfully' '$log'"
check "the installation is unchanged (tree hash)" test "$(tree_hash "$install")" = "$before"
check "no staging folder or other leftovers beside the installation" test "$(ls -A "$work/tampered/apps")" = "$listing_before"
check "the installation still says $old_version" test "$(installed_version)" = "$old_version"
check "the error acknowledged (Return)" press_default "Update Error!"
check "the program keeps running after the refusal" bash -c "sleep 1; kill -0 $app_pid"
stop_program "$app_pid"
cp "$log" "$out/tampered.log"

# ---- 3. The automatic check at start-up ----
echo "== Automatic check at start-up"
write_feed "$(basename "$new_archive")" "$signature" "$length"
fresh_installation automatic
# No preferences file: the defaults (automatic checks, check at start-up) apply.
log="$work/automatic.log"
start_program "$log"
first_pid=$app_pid
check "the update is offered at start-up without the menu" wait_for 30 has_window "A new version of Tarnwick is available!"
sleep 0.5
shot 09-automatic-update-offered
check "the log says it found $new_version" log_has "$log" "Found valid update: $new_version"
check "Install Update pressed (Return)" press_default "A new version of Tarnwick is available!"
check "the update is installed and the relaunch is offered" wait_for 60 has_window "Tarnwick Updated"
sleep 0.5
shot 10-automatic-update-installed
check "the installed tree's bin/tarnwick --version says $new_version" test "$(installed_version)" = "$new_version"
check "the old program still runs while it offers the relaunch" kill -0 "$first_pid"
check "Relaunch pressed (Return)" press_default "Tarnwick Updated"
check_relaunch "$first_pid" "$log" 11-automatic-relaunched
check "the relaunched program works in the folder the old one was started in" \
  test "$(readlink "/proc/$relaunched_pid/cwd")" = "$home"
check "the relaunched program checks at start-up and finds itself current" \
  wait_for 30 log_has "$log" "No update available - app is current"
for pid in "$relaunched_pid" "$first_pid"; do [ -n "$pid" ] && stop_program "$pid"; done
cp "$log" "$out/automatic.log"

# ---- 4. Automatic download, put in place when the program quits ----
echo "== Automatic download, installed on quit"
fresh_installation on-quit
printf '{\n  "SUAutomaticallyUpdate": true\n}\n' >"$home/.config/tarnwick/preferences.json"
before="$(tree_hash "$install")"
log="$work/on-quit.log"
start_program "$log"
first_pid=$app_pid
check "the start-up check downloads and unpacks the update by itself" \
  wait_for 60 log_has "$log" "Update will be installed on quit: $new_version"
check "the log says the update was extracted" log_has "$log" "Update extracted successfully: $new_version"
check "no question was asked" bash -c "! xdotool search --onlyvisible --name 'A new version of Tarnwick is available!' >/dev/null 2>&1"
check "the installation is unchanged while the program runs (tree hash)" test "$(tree_hash "$install")" = "$before"
check "the installation still says $old_version while the program runs" test "$(installed_version)" = "$old_version"
shot 12-on-quit-downloaded
# Window > Close Window on the only window quits the program.
win="$(window_named Tarnwick)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool mousemove --window "$win" 30 12 click 1
sleep 0.7
xdotool key Right Right Right
sleep 0.5
shot 13-on-quit-close-window
xdotool key Return
check "the program quits after Close Window" wait_for 20 not_running "$first_pid"
check "the log says it installed $new_version as it quit" log_has "$log" "Will install update: $new_version"
check "the installed tree's bin/tarnwick --version says $new_version" test "$(installed_version)" = "$new_version"
check "nothing but the installation is left in its folder" test "$(ls -A "$work/on-quit/apps" | wc -l)" = 1
check "no program was started again" test -z "$(pids_running "$install/bin/tarnwick")"
start_program "$log.second"
check "the next start shows its window" wait_for 20 has_window Tarnwick
check "the next start runs $new_version and finds itself current" \
  wait_for 30 log_has "$log.second" "No update available - app is current"
stop_program "$app_pid"
cat "$log" "$log.second" >"$out/on-quit.log"

# ---- 5. Installed, relaunch put off, checked again ----
echo "== Relaunch put off (Later), then Check for Updates... again"
fresh_installation later
archive_downloads() { grep -c "GET /$(basename "$new_archive")" "$work/http.log"; }
downloads_before="$(archive_downloads)"
printf '{\n  "SUCheckAtStartup": false\n}\n' >"$home/.config/tarnwick/preferences.json"
log="$work/later.log"
start_program "$log"
first_pid=$app_pid
check "the old program shows its window" wait_for 20 has_window Tarnwick
sleep 1
choose_check_for_updates 14-later-check-for-updates-highlighted
check "the update is offered" wait_for 20 has_window "A new version of Tarnwick is available!"
check "Install Update pressed (Return)" press_default "A new version of Tarnwick is available!"
check "the update is installed and the relaunch is offered" wait_for 60 has_window "Tarnwick Updated"
win="$(window_named "Tarnwick Updated")"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 0.3
xdotool key Tab
sleep 0.3
shot 15-later-chosen
xdotool key Return
check "Later closes the question" wait_for 10 dialog_gone "$win"
check "the program runs on" bash -c "sleep 1; kill -0 $first_pid"
check "the installed tree's bin/tarnwick --version says $new_version" test "$(installed_version)" = "$new_version"
choose_check_for_updates 16-later-check-again-highlighted
check "the next check finds the installed update current" wait_for 20 has_window "You're up to date!"
sleep 0.5
shot 17-later-up-to-date
check "the log says no update is available" log_has "$log" "No update available - app is current"
check "the archive was downloaded once in this run of the program" \
  test "$(archive_downloads)" = $((downloads_before + 1))
check "the answer acknowledged (Return)" press_default "You're up to date!"
stop_program "$first_pid"
cp "$log" "$out/later.log"

echo
if [ "$failures" -eq 0 ]; then
  echo "ALL PASS (screenshots and logs in $out)"
  exit 0
fi
echo "$failures step(s) FAILED (screenshots and logs in $out)"
exit 1
