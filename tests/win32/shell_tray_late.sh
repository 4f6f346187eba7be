#!/usr/bin/env bash
# The tray at logon and after an Explorer restart, and the system's close. The test build
# starts as if the taskbar were not there yet: it runs on without a tray icon, and while there
# is none the page's "hide" minimizes the window instead of hiding it beyond reach. When the
# taskbar announces itself (TaskbarCreated) the icon is added; announced again while it exists,
# it is added again without a second icon. Alt+F4 (WM_CLOSE from the system) leaves the choice
# to the page, as the title bar's close button does: the page is told, the window stays; the
# page's own close ends the program with 0.
source "$(dirname "$0")/shell_lib.bash"

make_program tray-late
origin="http://nerolan.localhost"
cat >"$script" <<STEPS
window
message $origin/index.html {"id":1,"cmd":"window.hide","args":{}}
wait 300
window
message $origin/index.html {"id":2,"cmd":"window.unmaximize","args":{}}
wait 300
taskbar
wait 300
waitfile $windir\\cue-icon-seen
message $origin/index.html {"id":3,"cmd":"window.hide","args":{}}
wait 300
window
waitfile $windir\\cue-tray-clicked
window
taskbar
wait 300
close
wait 500
window
message $origin/index.html {"id":4,"cmd":"window.close","args":{}}
STEPS
export NEROLAN_TEST_TASKBAR_LATE=1
start_program
windows_logged() { [[ "$(grep -c '^window ' "$log" 2>/dev/null)" -ge "$1" ]]; }
window_line() { grep '^window ' "$log" | sed -n "${1}p"; }
tray_windows() { xdotool search --onlyvisible --name 'Wine System Tray' 2>/dev/null || true; }

# No taskbar: the program runs on, says so, and minimizes where it would hide.
wait_for 60 windows_logged 2 || fail "the program did not run on without a taskbar ($(cat "$dir/stderr"))"
grep -q "no notification area yet" "$dir/stderr" || fail "no word about the missing taskbar"
[[ "$(window_line 1)" == "window 320 140 1280 800 visible" ]] || fail "start: $(window_line 1)"
[[ "$(window_line 2)" == *" visible minimized" ]] || fail "hide without a tray icon: $(window_line 2)"
grep -q "no tray icon: the window is minimized instead of hidden" "$dir/stderr" || fail "no word about minimizing"
[[ -z "$(tray_windows)" ]] || fail "a tray icon before the taskbar started"

# TaskbarCreated: the icon is there, and "hide" hides again.
wait_for 20 grep -q "^tray icon added" "$dir/stderr" || fail "no tray icon after TaskbarCreated"
wait_for 20 test -n "$(tray_windows)" || fail "the icon is not in the notification area"
cue cue-icon-seen
wait_for 30 windows_logged 3 || fail "the window was not hidden"
[[ "$(window_line 3)" == *" hidden" ]] || fail "hide with a tray icon: $(window_line 3)"
tray="$(tray_windows | head -1)"
xdotool mousemove --window "$tray" 8 10 click 1
sleep 0.5
cue cue-tray-clicked
wait_for 20 windows_logged 4 || fail "no window after the click"
[[ "$(window_line 4)" == "window 320 140 1280 800 visible" ]] || fail "the tray click: $(window_line 4)"

# TaskbarCreated again while the icon exists: still one icon, still tracked.
wait_for 20 grep -q "^tray icon added again" "$dir/stderr" || fail "the icon was not added again"
[[ "$(tray_windows | wc -l)" == 1 ]] || fail "more than one tray window"

# Alt+F4: the page hears a close request; the window stays until the page decides.
expect_log 'answer {"event":"close-requested"}'
wait_for 20 windows_logged 5 || fail "no window after Alt+F4"
[[ "$(window_line 5)" == "window 320 140 1280 800 visible" ]] || fail "after Alt+F4: $(window_line 5)"
code="$(exit_code 30)"
[[ "$code" == 0 ]] || fail "the page's close ended the program with $code"
echo "shell_tray_late: ok"
