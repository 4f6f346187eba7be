#!/usr/bin/env bash
# A crashed web process is not a blank window for good: the program loads the page again in a
# new web process (and says so), twice; the third end within a minute shows a message, in
# Russian with the English below, and ends the program with code 3.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 -- "$@"

export NEROLAN_DATA_DIR="$WORK/data"
wait_for_title_bar='for (let i = 0; i < 200 && !document.querySelector(".app-titlebar"); i++) await new Promise(r => setTimeout(r, 50));'
NEROLAN_TEST_SCRIPT="$wait_for_title_bar return 'loaded'" "$APP" >"$WORK/app.log" 2>&1 &
app_pid=$!
end_at_exit "$app_pid"
[[ "$(page_result "$WORK/app.log" 30)" == '"loaded"' ]] || fail "the page did not load"

# The program's own web process (a child of it), ended by its id.
web_process() { pgrep -P "$app_pid" -f WebKitWebProcess | head -1; }
reloaded() { [[ "$(grep -c "the page's process ended: reloading the page" "$WORK/app.log" || true)" -ge "$1" ]]; }
has_web_process() { [[ -n "$(web_process)" ]]; }
loaded_again() { [[ "$(grep -c "the page was loaded again" "$WORK/app.log" || true)" -ge "$1" ]]; }
for round in 1 2; do
  wait_until has_web_process || fail "round $round: no web process"
  victim="$(web_process)"
  kill -KILL "$victim"
  wait_until reloaded "$round" || fail "round $round: the page was not loaded again"
  # Ended only once the new process has loaded the page (WebKit itself aborts when a web
  # process dies while it starts).
  wait_until loaded_again "$round" || fail "round $round: the page did not load in a new web process"
  [[ "$(web_process)" != "$victim" ]] || fail "round $round: the same web process"
  kill -0 "$app_pid" 2>/dev/null || fail "round $round: the program ended"
done
window="$(main_window)" || fail "no window"
[[ "$(window_geometry "$window" | cut -d' ' -f5)" == IsViewable ]] || fail "the window is not shown after the reloads"

kill -KILL "$(web_process)"
wait_until grep -q "процесс веб-страницы завершался 3 раза за минуту" "$WORK/app.log" || fail "no message at the third end"
grep -q "the web page's process ended 3 times within a minute" "$WORK/app.log" || fail "no English below"
dialog() { xdotool search --onlyvisible --name '^Nerolan$' 2>/dev/null | head -1; }
for _ in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 "$app_pid" 2>/dev/null || break
  box="$(dialog)"
  [[ -z "$box" ]] || xdotool windowfocus "$box" key Return 2>/dev/null || true
  sleep 0.5
done
code=0
wait "$app_pid" || code=$?
reaped "$app_pid"
((code == 3)) || fail "the program ended with $code"
echo "web process test passed"
