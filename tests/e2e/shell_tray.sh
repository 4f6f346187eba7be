#!/usr/bin/env bash
# The tray under Xvfb with a stand-in tray host on a private session bus
# (tests/e2e/fake_tray_host.py): the tray icon registers with the title and tooltip "Nerolan",
# its 16-pixel picture and the menu "Открыть Nerolan", "Выход"; after the page hides the
# window, "Открыть Nerolan" shows it again; with the window hidden once more a right click on the icon leaves it
# hidden and a left click shows it; "Выход" ends the program with exit code 0.
set -euo pipefail

source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --loopback-only --session-bus -- "$@"

export NEROLAN_DATA_DIR="$WORK/data"
export XDG_RUNTIME_DIR="$WORK/runtime"
export NO_AT_BRIDGE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"

/usr/bin/python3 "$(dirname "$0")/fake_tray_host.py" Nerolan >"$WORK/host.log" 2>&1 &
host_pid=$!
end_at_exit "$host_pid"
wait_until grep -q '^ready' "$WORK/host.log" || fail "the stand-in tray host did not start"

# The page hides the window through the bridge once it has loaded.
hide='for (let i = 0; i < 200 && !document.querySelector(".app-titlebar"); i++) await new Promise(r => setTimeout(r, 50));
return await window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({cmd: "window.hide"}));'
NEROLAN_TEST_SCRIPT="$hide" "$APP" >"$WORK/app.log" 2>&1 &
app_pid=$!
end_at_exit "$app_pid"

host_code=0
wait "$host_pid" || host_code=$?
((host_code == 0)) || fail "the stand-in tray host failed with exit code $host_code"
reaped "$host_pid"
code=0
timeout 20 tail --pid="$app_pid" -f /dev/null || fail "the program did not end after \"Выход\""
wait "$app_pid" || code=$?
reaped "$app_pid"
((code == 0)) || fail "the program ended with code $code after \"Выход\""

expected='ready
title Nerolan
tooltip Nerolan
icon 16x16
menu ["Открыть Nerolan", "Выход"]
window hidden
clicked Открыть Nerolan
window shown
right click: window hidden
left click: window shown
clicked Выход'
[[ "$(cat "$WORK/host.log")" == "$expected" ]] || fail "the tray host saw: $(cat "$WORK/host.log")"
answer="$(grep '^NEROLAN_TEST_RESULT ' "$WORK/app.log" | cut -d' ' -f2-)"
/usr/bin/python3 -c 'import json, sys; assert json.loads(sys.argv[1]) == {"ok": True, "value": None}' "$answer" ||
  fail "the page could not hide the window: $answer"
echo "tray test passed"
