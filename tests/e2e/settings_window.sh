#!/usr/bin/env bash
# The settings page in the real window under Xvfb, inside a network namespace that has only
# loopback (the account stand-in tests/support/account_service.py signs the user in).
#
# Run 1, Russian, nothing stored: the page's look as WebKit computes it (grid, toggles,
# dropdown, rows, update row), both ends of the page in Russian and, after choosing English
# from the language menu, in English; the own toggles stored; the update check, which cannot
# reach the release address from this namespace, fails and says why; the reset returns to
# Russian and the defaults. Last, with "minimize to tray" off, the title bar's close button
# ends the program by itself.
# Run 2, after that restart: the page shows the stored toggles again.
# Screenshots: build/window-shots/settings-*.png.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
here="$(cd "$(dirname "$0")" && pwd)"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

shots="$BUILD/window-shots"
mkdir -p "$WORK/steps" "$shots"
export NEROLAN_DATA_DIR="$WORK/data"
export NEROLAN_PS_LOG="$WORK/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
# Without compositing the web view paints every change at once, also under Xvfb.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

start_account_service "$WORK/service"

# Each step the page reports is photographed (steps named *-small also at the minimum size
# 1200 x 720).
photograph_step() {  # name window
  shot "$2" "$shots/$1.png"
  if [[ "$1" == *-small ]]; then shot_at_smallest "$2" "$shots/$1-1200x720.png"; fi
}

# Runs the program with a page script until it prints its result, photographing its steps.
# With "ends-itself" the program must then end on its own with code 0; otherwise the test
# ends it through the quit file.
run_app() {  # name script [ends-itself]
  local name="$1" script="$2" ending="${3:-}" log="$WORK/$1.log"
  rm -f "$WORK/quit"
  : >"$log"
  NEROLAN_TEST_SCRIPT="$helpers
$script" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT_FILE="$WORK/quit" "$APP" >"$log" 2>&1 &
  app_pid=$!
  end_at_exit "$app_pid"
  follow_steps "$log" "$WORK/$name.json" 180 photograph_step
  if [[ "$ending" == ends-itself ]]; then
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "$name: the close button left the program running"
  else
    touch "$WORK/quit"
  fi
  wait "$app_pid" || fail "$name: the program ended with $?"
  reaped "$app_pid"
}

page_script "$WORK/pages.js" "$(page_helpers 15000 500)" "$here/settings_window.pages.js"
helpers="$(cat "$WORK/pages.js")"

# ---- run 1: Russian, nothing stored
page_script "$WORK/first.js" "" "$here/settings_window.first.js"
run_app first "$(cat "$WORK/first.js")" ends-itself

python3 - "$WORK/first.json" <<'EOF' || fail "the first run answered $(cat "$WORK/first.json")"
import json, sys
r = json.load(open(sys.argv[1]))
look = r["look"]
# Two columns beside the sidebar, two equal card columns with a 14 px gap, seven cards.
assert look["columns"] == "260px 1020px", look
assert len(look["grid"]) == 2 and look["grid"][0] == look["grid"][1] and look["grid"][0] > 400, look
assert look["cards"] == 7 and look["title"] == "27px" and look["blur"].startswith("blur(18px)"), look
assert look["toggle"] == [42, 23] and look["knobs"] == [20, 3], look
assert look["select"] == 142 and look["infoIcon"] == [30, 30] and look["updateButton"], look
assert look["signOut"] == "rgb(255, 145, 164)", look
assert look["pageScrolls"] is True and look["documentScrolls"] is False, look
# The menu opens 7 px above its trigger and nothing covers it.
assert r["menuAbove"] == 7 and r["menuOnTop"] is True, r
assert r["stored"] == ["false", None, "true", None, "en"], r["stored"]
# Only loopback is up: the release address does not resolve.
assert r["update"] == {"state": "Update check failed", "error": "the update manifest could not be fetched: Couldn't resolve host name"}, r["update"]
assert r["afterReset"] == ["true", "true", "false", "true", "ru", "dark"], r["afterReset"]
assert r["trayAtClose"] == "false", r
EOF

# ---- run 2: the stored toggles come back
page_script "$WORK/second.js" "" "$here/settings_window.second.js"
run_app second "$(cat "$WORK/second.js")"
[[ "$(cat "$WORK/second.json")" == "[false,true,false,false]" ]] || fail "the second run shows $(cat "$WORK/second.json")"

count=$(ls "$shots"/settings-*.png | wc -l)
((count >= 7)) || fail "only $count settings screenshots in $shots"
echo "settings window test passed; screenshots: $shots/settings-*.png"
