#!/usr/bin/env bash
# The desktop program in a real window under Xvfb. It runs the test build `nerolan-e2e`
# (the program plus a hook that runs a script in the page after load and prints its
# result; see src/shell/gtk/test_hook.h) twice on one data folder and checks that:
# - the embedded start page loads and renders the title bar with its three controls;
# - `xray_status` answers false through the bridge, a whole list's probes report each server to
#   the page's channel before their one answer, an asynchronous command answers from
#   its worker thread, an unknown command, a refused plug-in operation and a request
#   nested 70 000 levels deep answer errors (and the program answers on), and every
#   served file carries the security policy;
# - the window opens centred at 1280 x 800 and cannot be made smaller than 1200 x 720;
# - with no tray host (no session bus here), the title bar's close button (minimise to tray
#   is on by default) minimizes the window instead of hiding it where nothing could bring it
#   back;
# - a local-storage value survives the restart, and the page cannot navigate elsewhere.
# It leaves a screenshot in the build folder: shell-window.png.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

export NEROLAN_DATA_DIR="$WORK/data"
token="kept-$RANDOM-$RANDOM"

wait_for_title_bar='for (let i = 0; i < 200 && !document.querySelector(".app-titlebar"); i++) await new Promise(r => setTimeout(r, 50));'

# ---- first run: the page, the bridge, the window
first_script="$wait_for_title_bar
const ask = (cmd, args) => window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({cmd, args}));
const page = await fetch('/');
const script = document.querySelector('script[type=module]').getAttribute('src');
const scriptResponse = await fetch(script);
const before = localStorage.getItem('nerolan:e2e');
localStorage.setItem('nerolan:e2e', '$token');
// A whole list's probes in one request: each server's answers reach the page's channel
// function before the answer does (nothing listens on these loopback ports: refused, null).
const reports = [];
window.__nerolanChannel = (envelope) => envelope.channel === 4242 && reports.push(envelope.message);
const batch = await ask('ping_servers', {
  servers: Array.from({length: 60}, (_, i) => ({address: '127.0.0.1', port: 9 + i})), count: 2, channel: 4242});
const reportedFirst = reports.slice();
return {
  batch,
  reportedFirst,
  status: await ask('xray_status', {}),
  unknown: await ask('xray_stat', {}),
  fromWorker: await ask('ping_server', {address: '127.0.0.1'}),
  restart: await ask('process.restart', {}),
  version: await ask('app.version', {}),
  // 70 000 levels of arrays: refused before it is read, and the program answers on.
  deep: await window.webkit.messageHandlers.nerolan.postMessage(
    '{\"cmd\":\"xray_status\",\"args\":' + '['.repeat(70000) + ']'.repeat(70000) + '}'),
  afterDeep: await ask('xray_status', {}),
  title: document.title,
  controls: document.querySelectorAll('.app-titlebar .window-control').length,
  pageType: page.headers.get('content-type'),
  pagePolicy: page.headers.get('content-security-policy'),
  scriptType: scriptResponse.headers.get('content-type'),
  scriptPolicy: scriptResponse.headers.get('content-security-policy'),
  fallback: (await fetch('/settings')).headers.get('content-type'),
  before,
};"
NEROLAN_TEST_SCRIPT="$first_script" NEROLAN_TEST_QUIT_FILE="$WORK/quit" "$APP" >"$WORK/first.log" 2>&1 &
app_pid=$!
end_at_exit "$app_pid"
first="$(page_result "$WORK/first.log" 30)"
python3 - "$first" <<'EOF' || fail "first run answered $first"
import json, sys
r = json.loads(sys.argv[1])
assert r["status"] == {"ok": True, "value": False}, r["status"]
assert r["unknown"] == {"ok": False, "error": "command xray_stat not found"}, r["unknown"]
assert r["restart"]["ok"] is False, r["restart"]
# An asynchronous command answers from a worker thread; its argument error names the key.
assert r["fromWorker"]["ok"] is False and "port" in r["fromWorker"]["error"], r["fromWorker"]
assert r["version"] == {"ok": True, "value": "0.5.3"}, r["version"]
assert r["batch"] == {"ok": True, "value": [[None, None]] * 60}, r["batch"]
assert sorted(m["index"] for m in r["reportedFirst"]) == list(range(60)), r["reportedFirst"]
assert all(m["value"] == [None, None] for m in r["reportedFirst"]), r["reportedFirst"]
assert r["deep"] == {"ok": False, "error": "the request is nested deeper than 64 levels"}, r["deep"]
assert r["afterDeep"] == {"ok": True, "value": False}, r["afterDeep"]
assert r["title"] == "Nerolan" and r["controls"] == 3, r
assert r["pageType"].startswith("text/html") and r["scriptType"].startswith("text/javascript"), r
assert r["fallback"].startswith("text/html"), r
for policy in (r["pagePolicy"], r["scriptPolicy"]):
    assert "script-src 'self'" in policy and "connect-src 'self' https://nerolan.example" in policy, policy
assert r["before"] is None, r["before"]
EOF

window="$(main_window)" || fail "no window named Nerolan"
shown() { [[ "$(window_geometry "$window")" == *IsViewable ]]; }
wait_for 5 shown || fail "the window was not shown"
read -r x y width height state < <(window_geometry "$window")
[[ "$width $height" == "1280 800" ]] || fail "the window opened at ${width}x${height}"
[[ "$x $y" == "320 140" ]] || fail "the window is not centred: at $x,$y"
[[ "$state" == IsViewable ]] || fail "the window is not shown: $state"
import -window root "$BUILD/shell-window.png"

xdotool windowsize "$window" 800 600
sleep 1  # time for a resize to happen, if the minimum size did not hold
read -r x y width height state < <(window_geometry "$window")
((width >= 1200 && height >= 720)) || fail "the window was made smaller than 1200x720: ${width}x${height}"

# The close button (rightmost control of the title bar) would hide the window to the tray;
# with no tray host it is minimized instead, and stays on the screen (no window manager here
# to iconify it).
xdotool mousemove $((x + width - 20)) $((y + 20)) click 1
hidden() { [[ "$(window_geometry "$window")" == *IsUnMapped ]]; }
wait_for 5 hidden || true
read -r _ _ _ _ state < <(window_geometry "$window")
[[ "$state" == IsViewable ]] || fail "with no tray host the close button left the window $state"
grep -q "no tray host: the window is minimized instead of hidden" "$WORK/first.log" ||
  fail "the close button did not minimize the window"

touch "$WORK/quit"
wait "$app_pid" || fail "the first run ended with code $?"
reaped "$app_pid"

# ---- second run: local storage survived
second_script="$wait_for_title_bar
const kept = localStorage.getItem('nerolan:e2e');
location.href = 'https://nerolan.example/elsewhere';
await new Promise(r => setTimeout(r, 700));
return kept + ' ' + location.href;"
NEROLAN_TEST_SCRIPT="$second_script" NEROLAN_TEST_QUIT=1 "$APP" >"$WORK/second.log" 2>&1 &
app_pid=$!
end_at_exit "$app_pid"
second="$(page_result "$WORK/second.log" 30)"
[[ "$second" == "\"$token nerolan://localhost/index.html\"" ]] ||
  fail "after the restart (local storage, then the page after a navigation elsewhere): $second"
wait "$app_pid" || fail "the second run ended with code $?"
reaped "$app_pid"
echo "shell window test passed; screenshot: $BUILD/shell-window.png"
