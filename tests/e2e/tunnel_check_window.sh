#!/usr/bin/env bash
# Whether the tunnel carries traffic, as the real window shows it, against the stand-ins for
# Xray and PowerShell. The public IP-echo service's name resolves, in this test's namespace
# only, to a loopback HTTPS stand-in (tests/support/ip_echo_server.py) whose certificate comes
# from a test authority trusted through NEROLAN_TEST_CA_FILE.
#
# Connect while it answers: connected, with the stand-in's address. It goes silent and the
# core logs why; a switch to another server: within 10 s every page says "Нет связи с сервером"
# with the log's cause, in Russian and in English. It answers again; a switch back: connected.
# Screenshots tunnel-*.png (also at the smallest window) are left in the build folder.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1600x1000 --loopback-only -- "$@"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

use_window_connection_standins
make_test_certificates nerolan-tunnel-test-ca "$(ip_echo_host)"
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
start_ip_echo_service "$WORK/echo" 198.51.100.77

uuid=5a1f3e10-0000-4000-8000-00000000000
printf '%s' "vless://${uuid}1@203.0.113.5:443?security=tls&sni=de.example.com#Frankfurt
vless://${uuid}2@203.0.113.6:443?security=tls&sni=fr.example.com#Paris" | base64 -w 76 >"$WORK/subscription.txt"
start_subscription_server "$WORK/subscription.txt"
start_account_service "$WORK/account"

# What the core writes when the server refuses it: the cause the pages must show.
cause='REALITY: processed invalid connection'
log_line="[Warning] [77] app/proxyman/outbound: failed to process outbound traffic > proxy/vless/outbound: failed to find an available destination > common/retry: [transport/internet/reality: $cause] > common/retry: all retry attempts failed"

# Each connect empties the core's log before the core starts: the next core has started once the
# mark written into the old one is gone and the start line is there.
mark='mark: the core before the next connect'
next_core_started() {
  ! grep -q "$mark" "$NEROLAN_DATA_DIR/xray-error.log" && grep -q 'stand-in started' "$NEROLAN_DATA_DIR/xray-error.log"
}
silent_request_since() { tail -n +"$(($1 + 1))" "$WORK/echo/requests" | grep -q silent; }

on_step() {  # NAME WINDOW
  shot "$2" "$BUILD/tunnel-$1.png"
  case "$1" in
    ru-connected)
      touch "$WORK/echo/silent"
      # As the core does: the failure is logged once traffic through the next core's tunnel has
      # failed (the page's own request outside the tunnel, as the old one goes down, is not that).
      echo "$mark" >>"$NEROLAN_DATA_DIR/xray-error.log"
      (wait_for 60 next_core_started && asked=$(wc -l <"$WORK/echo/requests") &&
        wait_for 60 silent_request_since "$asked" &&
        echo "$(date '+%Y/%m/%d %H:%M:%S.%6N') $log_line" >>"$NEROLAN_DATA_DIR/xray-error.log") & ;;
    ru-no-link) shot_at_smallest "$2" "$BUILD/tunnel-$1-1200x720.png" ;;
    en-no-link-security)
      shot_at_smallest "$2" "$BUILD/tunnel-$1-1200x720.png"
      rm "$WORK/echo/silent" ;;
  esac
  echo "$(date +%T) step $1"
}

here=$(dirname "$0")
page_script "$WORK/tunnel.js" "$(page_helpers --record-alerts 20000 600; printf "const link = '%s';\n" "$SUBSCRIPTION_URL")" \
  "$here/tunnel_check_window.js"
run_page_script tunnel "$(cat "$WORK/tunnel.js")" on_step 180

python3 - "$WORK/tunnel.json" "$cause" "$WORK/echo/requests" <<'EOF' || fail "the window answered $(cat "$WORK/tunnel.json")"
import json, sys
r, cause = json.load(open(sys.argv[1])), sys.argv[2]
requests = open(sys.argv[3]).read().split()
c = r["up"]
assert not c["noLink"] and "Соединение защищено" in c["home"] and "Защита активна" in c["sidebar"], c
assert "Защищено" in c["hero"], c  # the address from the tunnel was waited for on that page
# No link within the switch (the old tunnel down, the page's pause, the new one up) and the core's
# 10 s for its verification, with a margin for the busy machine; then the cause under the words,
# on every page.
assert r["waited"] <= 14000, r["waited"]
for texts in (r["down"], r["downEnglish"]):
    assert cause in texts["home"], texts
for where, words in ((r["down"], "Нет связи с сервером"), (r["downEnglish"], "No connection to the server")):
    assert words in where["home"] and words in where["sidebar"], where
    assert "Соединение защищено" not in where["home"] and "Connection protected" not in where["home"], where
    assert "Защита активна" not in where["sidebar"] and "Protection active" not in where["sidebar"], where
assert "Нет связи с сервером" in r["downSecurity"] and cause in r["downSecurity"], r["downSecurity"]
assert "No connection to the server" in r["downEnglishSecurity"] and cause in r["downEnglishSecurity"], r["downEnglishSecurity"]
assert "Protected" not in r["downEnglishSecurity"].replace("PROTECTED", ""), r["downEnglishSecurity"]
b = r["back"]
assert "Connection protected" in b["home"] and "Protection active" in b["sidebar"], b
assert r["alerts"] == [], r["alerts"]
# The address was asked at start (the page) and through the tunnel after each connect (the
# core): answered, unanswered, answered.
assert requests[-2:] == ["answered", "/"] and "silent" in requests, requests
EOF

echo "tunnel check window test passed; screenshots: $BUILD/tunnel-*.png"
