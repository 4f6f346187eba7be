#!/usr/bin/env bash
# The window's word on a watched connection: the test build nerolan-e2e under Xvfb in the lab's
# "client" namespace, with the real core as its companion and the real server of the lab.
#
# One window goes through the faults in turn, each awaited on the page up to its deadline (a
# functional bound, with room for a busy machine): a silent server at the connect (connecting,
# then "Нет связи с сервером" with the dial's cause, never "Соединение защищено") and its
# recovery; the server killed while pages load through the tunnel (no link with the refused
# dial within 10 s) and started again (connected within 10 s); the program's own core killed
# (the error with its cause on every page within 2 s); in English, a silent connect again. It
# quits with the tunnel up; a second window adopts it, showing the server's name at once and
# never "Не подключено". Screenshots connection-*.png (also at 1200 x 720) go to the build folder.
# Needs root; skips (exit 77) without it or without namespaces.
set -euo pipefail
if [[ "${1:-}" != --on-screen ]]; then
  # The screen's socket is a file: the window in the lab's namespace and the screenshots taken
  # here both reach it.
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" --on-screen
fi
source "$(dirname "$0")/../e2e/lib.bash"
source "$(dirname "$0")/lab.bash"
lab_skip() { echo "SKIP: $*"; exit 77; }
fail() { lab_fail "$@"; }

ROOM=3000  # milliseconds beyond each deadline
TRAFFIC_PID=""

lab_init
trap 'code=$?; [[ -z "$TRAFFIC_PID" ]] || kill "$TRAFFIC_PID" 2>/dev/null; rm -rf "$WORK"; set +e; (exit $code); lab_cleanup' EXIT
lab_start_site
lab_start_server
echo hello >"$LAB/site/index.html"
lab_start_ip_echo

printf 'vless://%s@198.18.1.1:443?sni=vpn.nerolan.test&type=tcp&security=reality&pbk=%s&sid=%s&flow=xtls-rprx-vision&fp=chrome#Right\n' \
  "$LAB_USER_ID" "$LAB_PUBLIC_KEY" "$LAB_SHORT_ID" >"$LAB/subscription.txt"
lab_start_window_services

now_ms() { date +%s%3N; }
core_pid() { pgrep -f "$LAB/data/runtime.json"; }
on_step() {  # NAME WINDOW
  case "$1" in
    silence) ip -n "$SERVER" route add blackhole 198.18.1.2/32 ;;  # the server's answers vanish
    *-connecting | *-error-security) shot "$2" "$BUILD/connection-$1.png" ;;
    *-no-link)
      shot "$2" "$BUILD/connection-$1.png"
      shot_at_smallest "$2" "$BUILD/connection-$1-1200x720.png"
      now_ms >"$WORK/steps/$1.at"
      ip -n "$SERVER" route del blackhole 198.18.1.2/32 ;;
    *-connected | *-error)
      shot "$2" "$BUILD/connection-$1.png"
      shot_at_smallest "$2" "$BUILD/connection-$1-1200x720.png" ;;
    kill-server)
      local served
      served=$(wc -l <"$LAB/site.log")
      ip netns exec "$CLIENT" bash -c 'while :; do curl -s -m 3 -o /dev/null http://198.18.2.2:8080/; sleep 0.5; done' &
      TRAFFIC_PID=$!
      # Pages are loading through the tunnel when it goes: the site has answered one.
      for _ in $(seq 200); do (($(wc -l <"$LAB/site.log") > served)) && break; sleep 0.05; done
      (($(wc -l <"$LAB/site.log") > served)) || fail "no page came through the tunnel"
      now_ms >"$WORK/steps/$1.at"
      kill "$SERVER_PID"
      wait "$SERVER_PID" 2>/dev/null || true ;;
    start-server)
      lab_start_server
      now_ms >"$WORK/steps/$1.at" ;;
    kill-core)
      kill "$TRAFFIC_PID"
      wait "$TRAFFIC_PID" 2>/dev/null || true
      TRAFFIC_PID=""
      local core
      core=$(core_pid) || fail "no core runs while connected"
      now_ms >"$WORK/steps/$1.at"
      kill -KILL "$core" ;;
  esac
}

run_window() {  # NAME PAGE-SCRIPT-FILE
  page_script "$WORK/$1.js" \
    "$(page_helpers --record-alerts 30000 300; printf "const link = 'https://127.0.0.1:%s/sub';\n" "$(cat "$LAB/sub.port")")" "$2"
  mkdir -p "$WORK/steps"
  ip netns exec "$CLIENT" env DISPLAY="$DISPLAY" NEROLAN_DATA_DIR="$LAB/data" NEROLAN_RESOURCE_DIR="$LAB/resources" \
    NEROLAN_COMPANION_DIR="$LAB/companion" NEROLAN_PS_LOG="$LAB/ps" NEROLAN_PS_TUN_ROUTES=1 PATH="$NEROLAN_STANDINS:/usr/bin:$PATH" \
    NEROLAN_TEST_CA_FILE="$LAB/ca.pem" SSL_CERT_FILE="$LAB/ca.pem" SSL_CERT_DIR="$LAB/no-certs" \
    NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$LAB/account/port")" \
    NEROLAN_TEST_SCRIPT="$(cat "$WORK/$1.js")" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT=1 \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 "$BUILD/nerolan-e2e" >"$WORK/$1.log" 2>&1 &
  local pid=$!
  LAB_PIDS+=("$pid")
  follow_steps "$WORK/$1.log" "$WORK/$1.json" 240 on_step
  wait "$pid" || fail "$1: the window ended with code $?: $(tail -5 "$WORK/$1.log")"
}

lab_prepare_client
here=$(dirname "$0")
run_window first "$here/connection_window.first.js"
core=$(core_pid) || fail "the tunnel did not outlive the window that quit"

python3 - "$WORK/first.json" "$WORK/steps" "$ROOM" <<'EOF' || fail "the first window answered $(cat "$WORK/first.json"); the core's last lines: $(grep -v '\[Debug\]' "$LAB/data/xray-error.log" | tail -5)"
import json, os, sys
r, steps, room = json.load(open(sys.argv[1])), sys.argv[2], int(sys.argv[3])
at = lambda name: int(open(os.path.join(steps, name + ".at")).read())
protected = ("Соединение защищено", "Connection protected")
active = ("Защита активна", "Protection active")
def says(page, words, cause=None):
    assert words in page["home"] and words in page["sidebar"], (words, page)
    assert not any(p in page["home"] for p in protected) and not any(a in page["sidebar"] for a in active), page
    if cause:
        assert cause in page["home"], (cause, page)
def up(page):
    assert any(p in page["home"] for p in protected) and any(a in page["sidebar"] for a in active), page
# A silent server: connecting, then no link with the dial's cause, from the press within the
# core's 10 s verification, never protected; protected again within 10 s of its answers.
for lang, connecting, no_link, connected in (("ru", "Подключение…", "Нет связи с сервером", r["recovered"]),
                                             ("en", "Connecting…", "No connection to the server", r["enConnected"])):
    case = r[lang]
    assert connecting in case["connecting"]["home"], case["connecting"]
    assert not any(p in case["connecting"]["home"] for p in protected), case["connecting"]
    says(case["down"], no_link, "198.18.1.1:443")
    assert case["down"]["claimed"] == [], case["down"]["claimed"]
    assert case["down"]["ms"] <= 10000 + room + 1000, case["down"]["ms"]
    up(connected)
    assert connected["at"] - at(lang + "-no-link") <= 10000 + room, connected["at"] - at(lang + "-no-link")
# The server killed while pages load: no link with the refused dial; back once it runs again.
says(r["killed"], "Нет связи с сервером", "connection refused")
assert r["killed"]["at"] - at("kill-server") <= 10000 + room, r["killed"]["at"] - at("kill-server")
up(r["back"])
assert r["back"]["at"] - at("start-server") <= 10000 + room, r["back"]["at"] - at("start-server")
# The core killed: the error and its end on every page.
says(r["error"], "Соединение прервано", "signal 9")
assert r["error"]["at"] - at("kill-core") <= 2000 + room, r["error"]["at"] - at("kill-core")
assert "Соединение прервано" in r["errorSecurity"] and "signal 9" in r["errorSecurity"], r["errorSecurity"]
assert "Защищено" not in r["errorSecurity"], r["errorSecurity"]
says(r["errorEnglish"], "Connection lost", "signal 9")
assert "Protected" in r["connectedSecurity"], r["connectedSecurity"]
assert r["alerts"] == [], r["alerts"]
EOF

# Started again with the tunnel up: adopted, the same core, its server named at once.
run_window second "$here/connection_window.second.js"
python3 - "$WORK/second.json" <<'EOF' || fail "the second window answered $(cat "$WORK/second.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["notConnected"] == [], r["notConnected"]
assert "Connection protected" in r["home"] and "Protection active" in r["sidebar"], r
assert "Right" in r["route"] and "CURRENT ROUTE" in r["route"].upper(), r["route"]
assert "Right" in r["server"], r["server"]
assert r["alerts"] == [], r["alerts"]
EOF
! core_pid >/dev/null || fail "the adopted core outlived the disconnect"
echo "connection window: ok; screenshots: $BUILD/connection-*.png"
