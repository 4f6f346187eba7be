#!/usr/bin/env bash
# The interface in the real window under Xvfb, against the stand-ins for Xray and PowerShell
# and a loopback HTTPS server that serves a Base64 subscription (its test authority is
# trusted through NEROLAN_TEST_CA_FILE, which only the test build reads).
#
# Run 1, Russian: import the link from the settings page, select a server, connect, switch
# to another server, disconnect. Run 2, English, on the same data: the stored link and the
# last server come back at start, then import again, select, connect, switch, disconnect.
# Each step leaves a screenshot ui-<step>.png in the build folder (the connected ones also
# ui-<step>-1200x720.png, at the smallest window). The first run signs in to
# the loopback account stand-in (tests/support/account_service.py); the second finds the
# token in the credential store.
#
# It runs in its own network namespace with only loopback: the interface probes servers
# and may look up the public address, and none of that may leave this machine.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
here="$(cd "$(dirname "$0")" && pwd)"
run_on_virtual_screen 1600x1000 --loopback-only -- "$@"

# Without compositing the web view paints each change at once, so a screenshot shows the
# state the page has just reported.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# ---- the stand-ins
use_window_connection_standins

# ---- a test authority, a certificate for 127.0.0.1 and the IP-echo service, the subscription
# server and the IP-echo service
make_test_certificates nerolan-ui-test-ca "$(ip_echo_host)"
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
start_ip_echo_service "$WORK/echo" 198.51.100.5  # the tunnel carries traffic

uuid=5a1f3e10-0000-4000-8000-00000000000
body="vless://${uuid}1@203.0.113.5:8443?type=grpc&security=reality&sni=www.example.com&pbk=ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g&sid=ab&serviceName=svc&flow=xtls-rprx-vision#Frankfurt%20Premium
vmess://ignored
vless://${uuid}2@203.0.113.6:443?type=ws&security=tls&sni=cdn.example.com&path=%2Fws#London%20%3Cb%3EFast%3C%2Fb%3E
vless://${uuid}3@203.0.113.7:2053?security=tls&sni=nl.example.com&alpn=h2,http/1.1#Amsterdam"
printf '%s' "$body" | base64 -w 76 >"$WORK/subscription.txt"

start_subscription_server "$WORK/subscription.txt"
link="$SUBSCRIPTION_URL"

start_account_service "$WORK/account"

# ---- the page script's helpers
page_prefix() {  # LANGUAGE: page_helpers, then the run's constants
  page_helpers --record-alerts 20000 0 '"; button: " + $(".connect-button")?.outerHTML.slice(0, 200)'
  printf "const lang = '%s';\nconst link = '%s';\n" "$1" "$link"
}

# At each step the page reports: a screenshot (the connected ones also at the smallest window),
# then the step's check; the page waits meanwhile.
check_step_on_screen() {  # name window
  shot "$2" "$BUILD/ui-$1.png"
  if [[ "$1" == *-connected ]]; then shot_at_smallest "$2" "$BUILD/ui-$1-1200x720.png"; fi
  check_step "$1"
  echo "$(date +%T) step $1"
}
run_app() {  # name language script-file
  page_script "$WORK/$1.js" "$(page_prefix "$2")" "$here/ui_connection.pages.js" "$here/$3"
  run_page_script "$1" "$(cat "$WORK/$1.js")" check_step_on_screen
}

running_address() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["outbounds"][0]["settings"]["vnext"][0]["address"])' \
    "$NEROLAN_DATA_DIR/runtime.json"
}

xray_runs() { pgrep -f "$NEROLAN_DATA_DIR/runtime.json" >/dev/null; }

# What the back end must show at each step: ru selects the second server and switches to the
# third; en selects the first and switches to the second.
declare -A address_at=([ru-connected]=203.0.113.6 [ru-switched]=203.0.113.7 [en-connected]=203.0.113.5 [en-switched]=203.0.113.6)
check_step() {
  local expected=${address_at[$1]:-}
  if [[ -n "$expected" ]]; then
    [[ "$(running_address)" == "$expected" ]] && xray_runs || fail "${1%%-*}: not ${1#*-} to $expected"
  elif [[ "$1" == *-disconnected ]]; then
    ! xray_runs || fail "$1: xray still runs"
  fi
}

# ---- run 1: Russian
run_app russian ru ui_connection.russian.js

python3 - "$WORK/russian.json" <<'EOF' || fail "the Russian run answered $(cat "$WORK/russian.json")"
import json, sys
r = json.load(open(sys.argv[1]))
# The default window of 1280 x 800: three columns under a 34 px title bar, the home page drawn
# at zoom 0.84 with the compact connect button and halo, nothing scrolls; two columns elsewhere.
look = r["homeLook"]
assert look["columns"] == "260px 660px 360px" and look["rows"] == "34px 766px", look
px = lambda text: round(float(text.removesuffix("px")))  # zoom leaves fractions
assert look["zoom"] == "0.84" and px(look["button"]) == 170 and px(look["halo"]) == 214, look
assert look["blur"] == "blur(16px)" and look["scrolls"] is False, look
assert r["settingsColumns"] == "260px 1020px", r["settingsColumns"]
i = r["imported"]
assert i["nav"] == ["Главная", "Безопасность", "Статистика", "Настройки"], i["nav"]
assert len(i["cards"]) == 3 and "Frankfurt Premium" in i["cards"][0] and "Germany" in i["cards"][0], i["cards"]
assert "London <b>Fast</b>" in i["cards"][1] and i["markupInCards"] == 0, i
assert "Защита выключена" in i["protect"], i["protect"]
f = r["flow"]
assert f["afterConnect"] is True and f["afterDisconnect"] is False, f
# The core's own states reached the page as shell events: verified before connected, and
# through the switch to the end.
c = f["core"]
assert c[0] == "connecting" and c.index("connecting") < c.index("connected") and c[-1] == "disconnected", c
assert r["lastServer"] == "203.0.113.7:2053:5a1f3e10-0000-4000-8000-000000000003:2", r["lastServer"]
EOF

# ---- run 2: English, on the same data
run_app english en ui_connection.english.js

python3 - "$WORK/english.json" <<'EOF' || fail "the English run answered $(cat "$WORK/english.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["restoredActive"] == 2, r["restoredActive"]
assert r["saved"] == "Saved", r["saved"]
t = r["texts"]
assert t["nav"] == ["Home", "Security", "Statistics", "Settings"], t["nav"]
assert "Protection disabled" in t["protect"], t["protect"]
f = r["flow"]
assert f["afterConnect"] is True and f["afterDisconnect"] is False, f
# The core's own states reached the page as shell events: verified before connected, and
# through the switch to the end.
c = f["core"]
assert c[0] == "connecting" and c.index("connecting") < c.index("connected") and c[-1] == "disconnected", c
EOF

echo "interface window test passed; screenshots: $BUILD/ui-*.png"
