#!/usr/bin/env bash
# Sign-in and the main layout in the real window, against a loopback account stand-in
# (tests/support/account_service.py), inside a network namespace that has only loopback.
# Two runs of the test build `nerolan-e2e` on one data folder:
# 1. Russian, nothing stored: the sign-in page; a wrong password shows the refusal; the
#    right one opens the main layout; the token lands in the credential store (owner-only
#    file), not in the web view's storage; the security page's "restore network" runs the
#    emergency reset through the stand-in powershell.exe.
# 2. English, after a restart: the stored token is verified and the main layout shows
#    without the sign-in page; signing out reaches the service, empties the store and
#    shows the sign-in page.
# Every page is photographed at 1280 x 800 and at the minimum 1200 x 720, in both
# languages: build/window-shots/*.png. The page scripts are account_window.*.js.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
here="$(cd "$(dirname "$0")" && pwd)"
run_on_virtual_screen 2560x1440 --loopback-only -- "$@"

shots="$BUILD/window-shots"
mkdir -p "$shots"
export NEROLAN_DATA_DIR="$WORK/data"
export NEROLAN_PS_LOG="$WORK/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
# Without compositing the web view paints every change at once, also under Xvfb.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

start_account_service "$WORK/service"
service="$NEROLAN_TEST_SERVICE_URL"

shoot() {  # window name: the file's name ends in the window's size; taken once painted
  local w h
  read -r _ _ w h _ < <(window_geometry "$1")
  settled_shot "$1" "$shots/$2-${w}x${h}.png"
}

# Answers the page's checkpoints: each named stop is photographed at both sizes.
serve_checkpoints() {  # log
  local log="$1" window="" name
  while kill -0 "$app_pid" 2>/dev/null; do
    if grep -q '^NEROLAN_TEST_\(RESULT\|ERROR\)' "$log"; then return; fi
    for reached in "$WORK"/service/reached-*; do
      [[ -e "$reached" ]] || continue
      name="${reached##*/reached-}"
      [[ -n "$window" ]] || window="$(main_window)"
      if [[ "$name" =~ ^size-([0-9]+)-([0-9]+)- ]]; then
        # The page asks for a window size, measures its layout there and reports it.
        timeout 5 xdotool windowsize --sync "$window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" || true
        shoot "$window" "$name"
      else
        shoot "$window" "$name"
        timeout 5 xdotool windowsize --sync "$window" 1200 720 || true
        shoot "$window" "$name"
        timeout 5 xdotool windowsize --sync "$window" 1280 800 || true
      fi
      rm -f "$reached"
      touch "$WORK/service/release-$name"
    done
    sleep 0.1
  done
}

run_app() {  # name script
  local name="$1" script="$2"
  rm -f "$WORK/quit"
  NEROLAN_TEST_SCRIPT="$script" NEROLAN_TEST_QUIT_FILE="$WORK/quit" "$APP" >"$WORK/$name.log" 2>&1 &
  app_pid=$!
  end_at_exit "$app_pid"
  serve_checkpoints "$WORK/$name.log"
  page_result "$WORK/$name.log" 60 >"$WORK/$name.result"
  touch "$WORK/quit"
  wait "$app_pid" || fail "$name: the program ended with $?"
  reaped "$app_pid"
}

pages_prefix="$(page_helpers 15000 0)
const service = '$service';"

# The grid's columns and the home page's zoom at each size, and that the home page lies
# whole inside its column, left of the server panel and inside the window, without
# scrolling; the panel's texts stand on lines of their own.
check_layout() {  # result
  python3 - "$1" <<'PY'
import json, sys
expected = {  # (width, height): (columns, zoom)
    (1280, 800): ("260px 660px 360px", 0.84), (1200, 720): ("240px 630px 330px", 0.8),
    (1250, 760): ("240px 680px 330px", 0.8), (1440, 850): ("260px 820px 360px", 0.84),
    (1600, 900): ("270px 950px 380px", 0.84), (1920, 1080): ("270px 1270px 380px", 1),
    (2400, 1300): ("290px 1700px 410px", 1)}
layouts = json.loads(sys.argv[1])["layout"]
security = layouts.pop()
assert security == {"security": "260px 1020px", "panel": False}, security  # two columns, no panel
assert [(m["width"], m["height"]) for m in layouts] == list(expected), layouts
for m in layouts:
    size = (m["width"], m["height"])
    columns, zoom = expected[size]
    assert m["columns"] == columns and abs(float(m["zoom"]) - zoom) < 1e-6, (size, m["columns"], m["zoom"])
    assert m["rows"] == f"34px {m['height'] - 34}px", (size, m["rows"])
    main, dash, panel = m["main"], m["dashboard"], m["panel"]
    assert m["overflow"] == [0, 0], (size, "the home page scrolls or spills", m["overflow"])
    for box in [dash] + m["cards"]:
        assert box["left"] >= main["left"] - 0.5 and box["right"] <= main["right"] - m["padding"] + 0.5, (size, box, main)
        assert box["right"] <= panel["left"] + 0.5 and box["bottom"] <= m["height"] + 0.5, (size, box, panel)
    assert dash["right"] - dash["left"] >= min(860, main["right"] - main["left"] - 2 * m["padding"]) - 1, (size, dash)
    title, line, route, route_line = m["location"]
    assert line["top"] >= title["bottom"] - 0.5 and route_line["top"] >= route["bottom"] - 0.5, (size, m["location"])
PY
}

check_empty_lists() {  # result texts...
  python3 - "$@" <<'PY'
import json, sys
empty = json.loads(sys.argv[1])["empty"]
assert [box["text"] for box in empty] == sys.argv[2:], empty
for box in empty:
    assert box["inset"] >= 8 and box["width"] > 0.8 and box["align"] == "center", box
PY
}

# Runs the window with the page steps of run NAME (account_window.NAME.js), then checks what
# every run shows alike: the layout, and the statistics page's two empty lists (TEXTS).
run_and_check() {  # name texts...
  local name="$1" result
  shift
  page_script "$WORK/$name.js" "$pages_prefix" "$here/account_window.pages.js" "$here/account_window.$name.js"
  run_app "$name" "$(cat "$WORK/$name.js")"
  result="$(cat "$WORK/$name.result")"
  check_layout "$result" || fail "$name run: the layout: $result"
  check_empty_lists "$result" "$@" || fail "$name run: the empty statistics lists: $result"
}

# ---- run 1: Russian, nothing stored
run_and_check first "Статистика серверов пока пуста" "История подключений пока пуста"
first="$(cat "$WORK/first.result")"
python3 - "$first" "$WORK/service/requests.jsonl" <<'PY' || fail "first run: $first"
import json, sys
r = json.loads(sys.argv[1])
assert r["refusal"] == "Неверный логин или пароль.", r
assert r["storage"] == [], r  # the token never reaches the web view's storage
requests = [json.loads(line) for line in open(sys.argv[2])]
logins = [q for q in requests if q["path"] == "/api/desktop/login"]
assert [json.loads(q["body"]) for q in logins] == [
    {"username": "alice", "password": "wrong-pass"}, {"username": "alice", "password": "right-pass"}], logins
assert not any(q["path"] == "/api/desktop/me" for q in requests), requests  # nothing stored: no check
PY
token_file="$NEROLAN_DATA_DIR/secrets/Nerolan.Desktop.Token"
[[ -f "$token_file" ]] || fail "no token in the credential store"
[[ "$(stat -c %a "$token_file")" == 600 ]] || fail "the token file is not owner-only"
[[ "$(cat "$token_file")" == tok-1-* ]] || fail "the store holds $(cat "$token_file")"
grep -lq "Remove-NetFirewallRule" "$NEROLAN_PS_LOG"/*.ps1 2>/dev/null || fail "the emergency reset ran no firewall script"
! grep -lq "Set-NetFirewallProfile" "$NEROLAN_PS_LOG"/*.ps1 2>/dev/null ||
  fail "the emergency reset changed the firewall profiles with no kill switch state saved"

# ---- run 2: English, the stored token opens the main layout directly
run_and_check second "No server statistics yet" "Connection history is empty"
second="$(cat "$WORK/second.result")"
python3 - "$second" "$WORK/service/requests.jsonl" "$(cat "$token_file" 2>/dev/null || echo gone)" <<'PY' || fail "second run: $second"
import json, sys
r = json.loads(sys.argv[1])
assert {k: r[k] for k in ("sawSignIn", "heading")} == {"sawSignIn": False, "heading": "Welcome back"}, r
requests = [json.loads(line) for line in open(sys.argv[2])]
me = [q for q in requests if q["path"] == "/api/desktop/me"]
out = [q for q in requests if q["path"] == "/api/desktop/logout"]
assert len(me) == 1 and me[0]["authorization"].startswith("Bearer tok-1-"), me
assert len(out) == 1 and out[0]["authorization"] == me[0]["authorization"], out
assert sys.argv[3] == "gone", sys.argv[3]
PY

count=$(ls "$shots"/*.png | wc -l)
((count >= 20)) || fail "only $count screenshots in $shots"
echo "screenshots: $shots"
