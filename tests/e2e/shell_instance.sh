#!/usr/bin/env bash
# One copy per data folder on a session bus, and a window that is never lost. With a bare tray
# host (tests/e2e/tray_watcher.py) the page hides the window into the tray; a second start on
# the same data folder, however spelled, shows it again and ends with 0 at once; a start while
# the first copy is stopped says that copy does not answer and ends with 3; a start on another
# data folder runs on its own. Hidden again with the title bar's close button, the window comes back
# by itself when the tray host goes. "Выход"-less end: the quit file.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --session-bus -- "$@"

# The first copy finds its data folder under HOME, as a user's copy does.
export HOME="$WORK/home"
unset NEROLAN_DATA_DIR XDG_DATA_HOME
data="$HOME/.local/share/com.nerolan.desktop"
export XDG_RUNTIME_DIR="$WORK/runtime"
export NO_AT_BRIDGE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"

/usr/bin/python3 "$(dirname "$0")/tray_watcher.py" >"$WORK/watcher.log" 2>&1 &
watcher_pid=$!
end_at_exit "$watcher_pid"
wait_until grep -q '^ready' "$WORK/watcher.log" || fail "the tray host did not start"

wait_for_title_bar='for (let i = 0; i < 200 && !document.querySelector(".app-titlebar"); i++) await new Promise(r => setTimeout(r, 50));'
NEROLAN_TEST_SCRIPT="$wait_for_title_bar
return await window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({cmd: 'window.hide'}));" \
  NEROLAN_TEST_QUIT_FILE="$WORK/quit" "$APP" >"$WORK/first.log" 2>&1 &
app_pid=$!
end_at_exit "$app_pid"
hidden="$(page_result "$WORK/first.log" 30)"
/usr/bin/python3 -c 'import json, sys; assert json.loads(sys.argv[1]) == {"ok": True, "value": None}' "$hidden" ||
  fail "the page could not hide the window: $hidden"
grep -q '^registered ' "$WORK/watcher.log" || fail "the tray icon did not register"
window="$(main_window)" || fail "no window named Nerolan"
map_state() { window_geometry "$window" | cut -d' ' -f5; }
state_is() { [[ "$(map_state)" == "$1" ]]; }
wait_until state_is IsUnMapped || fail "the window was not hidden in the tray: $(map_state)"

# A second start on the same data folder: the first copy's window comes back, the second ends.
code=0
timeout 20 "$APP" >"$WORK/second.log" 2>&1 || code=$?
((code == 0)) || fail "the second start ended with $code: $(cat "$WORK/second.log")"
grep -q "already running" "$WORK/second.log" || fail "the second start said: $(cat "$WORK/second.log")"
wait_until state_is IsViewable || fail "the second start did not show the window: $(map_state)"
[[ "$(xdotool search --name '^Nerolan$' | wc -l)" == 1 ]] || fail "a second window"

# Every spelling of that folder is the same copy: HOME or the data folder written with a
# trailing "/" or a "//", and a link to the folder.
ln -s "$data" "$WORK/data-link"
spellings=(
  "HOME=$WORK/home/"
  "HOME=$WORK//home"
  "NEROLAN_DATA_DIR=$data/"
  "NEROLAN_DATA_DIR=$WORK/home/.local/share//com.nerolan.desktop"
  "NEROLAN_DATA_DIR=$WORK/data-link"
)
for spelling in "${spellings[@]}"; do
  code=0
  timeout 20 env -u NEROLAN_DATA_DIR -u XDG_DATA_HOME "$spelling" "$APP" >"$WORK/spelling.log" 2>&1 || code=$?
  ((code == 0)) || fail "the start with $spelling ended with $code: $(cat "$WORK/spelling.log")"
  grep -q "already running" "$WORK/spelling.log" || fail "the start with $spelling said: $(cat "$WORK/spelling.log")"
  [[ "$(xdotool search --name '^Nerolan$' | wc -l)" == 1 ]] || fail "a second window with $spelling"
done

# A first copy that does not answer (stopped) is not run beside: the start says so and ends.
kill -STOP "$app_pid"
code=0
timeout 60 "$APP" >"$WORK/stopped.log" 2>&1 || code=$?
kill -CONT "$app_pid"
((code == 3)) || fail "the start beside a stopped copy ended with $code: $(cat "$WORK/stopped.log")"
grep -q "does not answer" "$WORK/stopped.log" || fail "the start beside a stopped copy said: $(cat "$WORK/stopped.log")"
[[ "$(xdotool search --name '^Nerolan$' | wc -l)" == 1 ]] || fail "a second window beside the stopped copy"

# Another data folder is another copy: it runs its own page.
NEROLAN_DATA_DIR="$WORK/other" NEROLAN_TEST_SCRIPT="return 'own'" NEROLAN_TEST_QUIT=1 \
  timeout 30 "$APP" >"$WORK/other.log" 2>&1 || fail "the copy on another data folder failed: $(cat "$WORK/other.log")"
[[ "$(page_result "$WORK/other.log" 1)" == '"own"' ]] || fail "the copy on another data folder did not run"

# The close button (minimise to tray is on) hides the window while the tray host is there; the
# host going brings it back.
read -r x y width _ _ < <(window_geometry "$window")
xdotool mousemove $((x + width - 20)) $((y + 20)) click 1
wait_until state_is IsUnMapped || fail "the close button did not hide the window: $(map_state)"
kill "$watcher_pid"
wait "$watcher_pid" || true
reaped "$watcher_pid"
wait_until state_is IsViewable || fail "the window stayed hidden without a tray host: $(map_state)"

touch "$WORK/quit"
code=0
wait "$app_pid" || code=$?
reaped "$app_pid"
((code == 0)) || fail "the first copy ended with $code"
echo "shell instance test passed"
