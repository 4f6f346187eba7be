#!/usr/bin/env bash
# One copy per session: a second start of nerolan.exe brings the running copy's window to
# the front (shown when hidden in the tray, restored when minimized) and ends with code 0,
# without a second window or tray icon; a start while the first copy is stopped says that
# copy does not answer and ends with code 3.
source "$(dirname "$0")/shell_lib.bash"

make_program instance
origin="http://nerolan.localhost"
cat >"$script" <<STEPS
window
message $origin/index.html {"id":1,"cmd":"window.hide","args":{}}
wait 300
window
waitfile $windir\\cue-second-1
wait 300
window
message $origin/index.html {"id":2,"cmd":"window.minimize","args":{}}
wait 300
window
waitfile $windir\\cue-second-2
wait 300
window
waitfile $windir\\cue-stopped
message $origin/index.html {"id":3,"cmd":"window.close","args":{}}
STEPS
start_program
windows_logged() { [[ "$(grep -c '^window ' "$log" 2>/dev/null)" -ge "$1" ]]; }
window_line() { grep '^window ' "$log" | sed -n "${1}p"; }

# A second copy of the program, from another folder: it ends with 0 at once.
second_start() {  # N
  local second="$dir/second-$1"
  mkdir -p "$second"
  cp "$NEROLAN_EXE" "$second/nerolan.exe"
  local code=0
  timeout 60 wine "$second/nerolan.exe" 2>"$second/stderr" || code=$?
  [[ "$code" == 0 ]] || fail "second start $1 ended with $code: $(cat "$second/stderr")"
  grep -q "already running" "$second/stderr" || fail "second start $1 said: $(cat "$second/stderr")"
}

wait_for 60 windows_logged 2 || fail "the window was not hidden"
[[ "$(window_line 2)" == *" hidden" ]] || fail "hide: $(window_line 2)"
second_start 1
cue cue-second-1
wait_for 30 windows_logged 3 || fail "no window after the second start"
[[ "$(window_line 3)" == "window 320 140 1280 800 visible" ]] || fail "from the tray: $(window_line 3)"

wait_for 30 windows_logged 4 || fail "the window was not minimized"
[[ "$(window_line 4)" == *" visible minimized" ]] || fail "minimize: $(window_line 4)"
second_start 2
cue cue-second-2
wait_for 30 windows_logged 5 || fail "no window after the third start"
[[ "$(window_line 5)" == "window 320 140 1280 800 visible" ]] || fail "restored: $(window_line 5)"

# A first copy that does not answer (its process stopped) is not run beside: the start says so
# and ends with 3.
first_pid="$(cat "$dir/pid")"
kill -STOP "$first_pid"
stopped="$dir/stopped"
mkdir -p "$stopped"
cp "$NEROLAN_EXE" "$stopped/nerolan.exe"
code=0
timeout 60 wine "$stopped/nerolan.exe" 2>"$stopped/stderr" || code=$?
kill -CONT "$first_pid"
[[ "$code" == 3 ]] || fail "the start beside a stopped copy ended with $code: $(cat "$stopped/stderr")"
grep -q "does not answer" "$stopped/stderr" || fail "the start beside a stopped copy said: $(cat "$stopped/stderr")"
cue cue-stopped

# Only the first copy's window and one tray icon; it was told about no second environment.
[[ "$(xdotool search --name '^Nerolan$' 2>/dev/null | wc -l)" == 1 ]] || fail "more than one window"
[[ "$(grep -c '^environment ' "$log")" == 1 ]] || fail "a second web view was started"
code="$(exit_code 30)"
[[ "$code" == 0 ]] || fail "the first copy ended with $code"
echo "shell_instance: ok"
