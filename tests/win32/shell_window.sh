#!/usr/bin/env bash
# nerolan.exe with the WebView2 Runtime double, found through the registry as an installed
# runtime is, with no WebView2Loader.dll anywhere: the window's size, minimum and centring; the
# bridge answering a command and refusing an operation, a foreign page and a request
# nested too deep; a list's probes reported on the page's channel before their answer; navigation
# away refused and new windows suppressed; embedded files served with their type and
# policy; hiding the window and showing it from the tray icon; "Выход" ends with code 0.
source "$(dirname "$0")/shell_lib.bash"

make_program window
no_loader_anywhere || fail "a WebView2Loader.dll exists"
origin="http://nerolan.localhost"
css="$(cd "$NEROLAN_DIST_DIR" && ls assets/*.css | head -1)"
deep_args="$(head -c 70000 /dev/zero | tr '\0' '[')$(head -c 70000 /dev/zero | tr '\0' ']')"
cat >"$script" <<STEPS
window
message $origin/index.html {"id":1,"cmd":"xray_status","args":{}}
message $origin/index.html {"id":2,"cmd":"process.restart","args":{}}
message https://pages.example/index.html {"id":3,"cmd":"xray_status","args":{}}
message $origin/index.html {"id":4,"cmd":"app.version","args":{}}
message $origin/index.html {"id":5,"cmd":"no_such_command","args":{}}
message $origin/index.html {"id":7,"cmd":"xray_status","args":$deep_args}
message $origin/index.html {"id":8,"cmd":"xray_status","args":{}}
message $origin/index.html {"id":9,"cmd":"ping_servers","args":{"servers":[{"address":"127.0.0.1","port":1},{"address":"127.0.0.1","port":2}],"count":2,"channel":5}}
navigate https://pages.example/away user
navigate $origin/settings
newwindow https://pages.example/popup
request $origin/
request $origin/$css
request $origin/settings?tab=1
request $origin/index.html POST
resize 800 600
window
resize 1500 900
window
message $origin/index.html {"id":6,"cmd":"window.hide","args":{}}
wait 300
window
waitfile $windir\\cue-tray-clicked
window
STEPS
start_program
wait_for 60 bash -c "[[ \$(grep -c '^window ' '$log' 2>/dev/null) -ge 4 ]]" || fail "the script did not reach the tray"

# Opened at 1280 × 800 in the middle of the 1920 × 1080 screen's work area, shown.
sed -n '/^window /p' "$log" >"$dir/windows"
[[ "$(sed -n 1p "$dir/windows")" == "window 320 140 1280 800 visible" ]] || fail "start: $(sed -n 1p "$dir/windows")"
# Made smaller than the minimum, it stays at 1200 × 720; larger sizes are taken.
[[ "$(sed -n 2p "$dir/windows")" == "window 320 140 1200 720 visible" ]] || fail "minimum: $(sed -n 2p "$dir/windows")"
[[ "$(sed -n 3p "$dir/windows")" == "window 320 140 1500 900 visible" ]] || fail "resize: $(sed -n 3p "$dir/windows")"
[[ "$(sed -n 4p "$dir/windows")" == "window 320 140 1500 900 hidden" ]] || fail "hide: $(sed -n 4p "$dir/windows")"
# The web view fills the window but for the resizing border.
log_has "bounds 5 5 1195 715" || fail "the web view was not laid out for 1200 × 720"

# The environment came from the registered runtime's own client, for an installed runtime,
# with the web view's data in the program's data folder.
tr -d '\r' <"$dir/stderr" | grep -q '^WebView2 Runtime 120.0.2210.91 (per machine): .*\\Application\\120.0.2210.91$' ||
  fail "the runtime found: $(cat "$dir/stderr")"
grep -q '^environment .*\\com.nerolan.desktop\\webview runtime-type=0 check-instance=yes$' "$log" ||
  fail "the environment: $(grep '^environment' "$log")"
expect_log 'answer {"id":1,"ok":true,"value":false}'
expect_log 'answer {"id":2,"ok":false,"error":"process.restart is not allowed: not granted to the window"}'
expect_log 'answer {"id":3,"ok":false,"error":"refused: the request does not come from the Nerolan interface"}'
expect_log 'answer {"id":4,"ok":true,"value":"0.5.3"}'
grep -q '^answer {"id":5,"ok":false,"error":"[^"]*no_such_command[^"]*"}$' "$log" || fail "unknown command not refused"
expect_log 'answer {"id":6,"ok":true,"value":null}'
# 70 000 levels of arrays are refused before they are read; the window answers on.
expect_log 'answer {"id":7,"ok":false,"error":"the request is nested deeper than 64 levels"}'
expect_log 'answer {"id":8,"ok":true,"value":false}'
# A list's probes: each server's answers reach the page on its channel (a burst as one message,
# the array of its envelopes) before the request's answer.
python3 - "$log" <<'PY' || fail "ping_servers on a channel: $(grep -E '^answer (\[|\{"id":9)' "$log")"
import json, sys
lines = [json.loads(l[len("answer "):]) for l in open(sys.argv[1], encoding="utf-8", errors="replace") if l.startswith("answer ")]
answered = next(i for i, m in enumerate(lines) if isinstance(m, dict) and m.get("id") == 9)
assert lines[answered] == {"id": 9, "ok": True, "value": [[None, None], [None, None]]}, lines[answered]
reports = [(i, e["message"]) for i, m in enumerate(lines) if isinstance(m, list) for e in m if e.get("channel") == 5]
assert sorted(r["index"] for _, r in reports) == [0, 1] and all(r["value"] == [None, None] for _, r in reports), reports
assert all(i < answered for i, _ in reports), "a report after the answer"
PY

expect_log "navigation $origin/index.html allowed"
expect_log "navigation https://pages.example/away cancelled"
expect_log "navigation $origin/settings allowed"
expect_log "newwindow https://pages.example/popup handled"
expect_log "filter $origin/*"

# Served files: the start page for "/" and for a path that names no file, the style sheet
# with its own type; every answer carries the security policy; other methods find nothing.
body_of() { grep -F "response 200 $1 " "$log" | sed 's/.* body=\([^ ]*\) headers=.*/\1/'; }
for uri in "$origin/" "$origin/settings?tab=1"; do
  line="$(grep -F "response 200 $uri " "$log")" || fail "no answer for $uri"
  [[ "$line" == *"headers=Content-Type: text/html|Content-Security-Policy: default-src 'self';"* ]] || fail "$line"
  cmp -s "$(winepath -u "$(body_of "$uri")")" "$NEROLAN_DIST_DIR/index.html" || fail "$uri is not the start page"
done
line="$(grep -F "response 200 $origin/$css " "$log")" || fail "no answer for the style sheet"
[[ "$line" == *"headers=Content-Type: text/css|Content-Security-Policy: "*"frame-ancestors 'none'|"* ]] || fail "$line"
cmp -s "$(winepath -u "$(body_of "$origin/$css")")" "$NEROLAN_DIST_DIR/$css" || fail "the style sheet differs"
expect_log "response 404 $origin/index.html bytes=0"

# The hidden window comes back with a left click on the tray icon (the first icon of
# Wine's tray window).
tray="$(xdotool search --name 'Wine System Tray' 2>/dev/null | head -1 || true)"
[[ -n "$tray" ]] || fail "no tray icon"
xdotool mousemove --window "$tray" 8 10 click 1
sleep 0.5
cue cue-tray-clicked
wait_for 20 bash -c "[[ \$(grep -c '^window ' '$log') -ge 5 ]]" || fail "the window was not looked at after the click"
[[ "$(grep '^window ' "$log" | sed -n 5p)" == "window 320 140 1500 900 visible" ]] || fail "the tray click did not show the window"
expect_log "script done"

# Right click: the menu; its last item "Выход" ends the program with code 0.
xdotool mousemove --window "$tray" 8 10 click 3
sleep 0.7
xdotool key Up Return
code="$(exit_code 30)"
[[ "$code" == 0 ]] || fail "Выход ended the program with $code"
expect_log "controller closed"
echo "shell_window: ok"
