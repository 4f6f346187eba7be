#!/usr/bin/env bash
# A crash of the web view's processes is not a blank window for good: the page is reloaded
# when its renderer ended, the web view made anew (a new environment and controller, the page
# opened again, the bridge answering) when the browser process ended, each said in the log;
# the third failure within a minute shows the runtime's message and ends with its code. The
# controller's default background is the page's dark colour.
source "$(dirname "$0")/shell_lib.bash"

make_program failure
origin="http://nerolan.localhost"
cat >"$script" <<STEPS
window
crash renderer
wait 300
crash browser
wait 300
message $origin/index.html {"id":1,"cmd":"xray_status","args":{}}
window
crash renderer
STEPS
start_program

boxes() { xdotool search --onlyvisible --name '^Nerolan$' 2>/dev/null || true; }
expect_log "background 255 8 10 18"
expect_log "crash renderer"
expect_log "reload"
grep -q "the page's process failed: reloading the page" "$dir/stderr" || fail "no word of the reload"
expect_log "crash browser"
wait_for 30 grep -q "the web view's browser process ended: making the web view anew" "$dir/stderr" ||
  fail "no word of the new web view"
# The old controller closed, a second environment and page, and the bridge answers there.
expect_log 'answer {"id":1,"ok":true,"value":false}'
[[ "$(grep -c '^environment ' "$log")" == 2 ]] || fail "not one new environment: $(grep '^environment ' "$log")"
[[ "$(grep -c '^navigate http://nerolan.localhost/index.html' "$log")" == 2 ]] || fail "the page was not opened again"
[[ "$(grep -c '^background 255 8 10 18' "$log")" == 2 ]] || fail "the new controller is not dark"
# The double reports the window at its next step, after the answer: wait for that report.
second_window() { [[ -n "$(grep '^window ' "$log" | sed -n 2p)" ]]; }
wait_for 10 second_window || true
[[ "$(grep '^window ' "$log" | sed -n 2p)" == "window 320 140 1280 800 visible" ]] ||
  fail "the window after the new web view: $(grep '^window ' "$log" | sed -n 2p)"

# The third failure within the minute: the message, then the end.
wait_for 30 grep -q "failed 3 times within a minute" "$dir/stderr" || fail "no giving up at the third failure"
wait_for 30 grep -q "Nerolan не может запуститься" "$dir/stderr" || fail "no message"
for _ in 1 2 3 4 5 6 7 8; do
  exited && break
  box="$(boxes | head -1)"
  [[ -z "$box" ]] || xdotool windowfocus "$box" key n 2>/dev/null || true
  sleep 1
done
code="$(exit_code 20)"
[[ "$code" == 3 ]] || fail "ended with $code"
echo "shell_web_view_failure: ok"
