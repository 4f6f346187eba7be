#!/usr/bin/env bash
# The window's word on a real tunnel: the test build nerolan-e2e under Xvfb in the lab's
# "client" namespace, with the real core as its companion. The public IP-echo service's name
# resolves there (only there) to a stand-in in "site" (tests/support/ip_echo_server.py), which
# answers the address a request came from and is reachable only through the tunnel.
#
# Imported from a subscription, every server shows the latency its probes measured through the
# real bridge. Connected with the button: the right REALITY key ends
# connected, with the server's address as the public one; a well-formed key of another server,
# and then a stopped server, each end within 10 s in "Нет связи с сервером" with the core's
# cause beneath. Needs root; skips (exit 77) without it or without namespaces.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.bash"
source "$(dirname "$0")/lab.bash"
lab_skip() { echo "SKIP: $*"; exit 77; }
fail() { lab_fail "$@"; }

lab_init
trap 'code=$?; rm -rf "$WORK" "/etc/netns/$CLIENT"; set +e; (exit $code); lab_cleanup' EXIT
other_public_key=$("$NEROLAN_REAL_XRAY" x25519 | sed -n 's/^Password (PublicKey): //p')
lab_start_site
lab_start_server

# A certificate from the lab's authority for the echo service's name.
echo_host=$(ip_echo_host)
lab_certificate echo echo "DNS:$echo_host"
mkdir -p "$LAB/echo" "/etc/netns/$CLIENT"
printf '127.0.0.1 localhost\n198.18.2.2 %s\n' "$echo_host" >"/etc/netns/$CLIENT/hosts"
ip netns exec "$SITE" /usr/bin/python3 "$SUPPORT/ip_echo_server.py" "$LAB/echo.pem" "$LAB/echo.key" "$LAB/echo" \
  198.18.2.2 >"$LAB/echo.port" 2>"$LAB/echo.log" &
LAB_PIDS+=($!)
lab_wait_port "$SITE" 198.18.2.2 443 $!

link() {  # link NAME PORT QUERY
  printf 'vless://%s@198.18.1.1:%s?sni=vpn.nerolan.test&%s#%s\n' "$LAB_USER_ID" "$2" "$3" "$1"
}
{
  link Right 443 "type=tcp&security=reality&pbk=$LAB_PUBLIC_KEY&sid=$LAB_SHORT_ID&flow=xtls-rprx-vision&fp=chrome"
  link Wrong 443 "type=tcp&security=reality&pbk=$other_public_key&sid=$LAB_SHORT_ID&flow=xtls-rprx-vision&fp=chrome"
  link Stopped 9443 "type=grpc&security=tls&serviceName=nerolan"
} >"$LAB/subscription.txt"
lab_start_window_services


page_script "$WORK/window.js" \
  "$(page_helpers --record-alerts 30000 0; printf "const link = 'https://127.0.0.1:%s/sub';\n" "$(cat "$LAB/sub.port")")" \
  "$(dirname "$0")/tunnel_window.js"
script=$(cat "$WORK/window.js")

mkdir -p "$WORK/steps"
lab_prepare_client
ip netns exec "$CLIENT" env NEROLAN_DATA_DIR="$LAB/data" NEROLAN_RESOURCE_DIR="$LAB/resources" \
  NEROLAN_COMPANION_DIR="$LAB/companion" NEROLAN_PS_LOG="$LAB/ps" NEROLAN_PS_TUN_ROUTES=1 PATH="$NEROLAN_STANDINS:/usr/bin:$PATH" \
  NEROLAN_TEST_CA_FILE="$LAB/ca.pem" SSL_CERT_FILE="$LAB/ca.pem" SSL_CERT_DIR="$LAB/no-certs" \
  NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$LAB/account/port")" \
  NEROLAN_TEST_SCRIPT="$script" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD/nerolan-e2e" >"$LAB/window.log" 2>&1 &
LAB_PIDS+=($!)

# The page stops before the stopped server's connect: the server goes now.
for _ in $(seq 1800); do
  grep -q '^NEROLAN_TEST_ERROR' "$LAB/window.log" && fail "the page script failed: $(grep '^NEROLAN_TEST_ERROR' "$LAB/window.log"); the core's last lines: $(grep -v '\[Debug\]' "$LAB/data/xray-error.log" 2>/dev/null | tail -5); the window's last lines: $(grep -v NEROLAN_TEST_STEP "$LAB/window.log" | tail -15)"
  if grep -q '^NEROLAN_TEST_STEP stop-server' "$LAB/window.log" && [[ ! -e "$WORK/steps/stop-server.done" ]]; then
    kill "$SERVER_PID"
    wait "$SERVER_PID" 2>/dev/null || true
    touch "$WORK/steps/stop-server.done"
  fi
  grep -q '^NEROLAN_TEST_RESULT ' "$LAB/window.log" && break
  sleep 0.1
done
result=$(grep '^NEROLAN_TEST_RESULT ' "$LAB/window.log" | head -1 | cut -d' ' -f2-) || true
[[ -n "$result" ]] || fail "no answer from the page: $(tail -20 "$LAB/window.log")"

python3 - "$result" <<'EOF' || fail "the window answered $result; the core's failures: $(grep -E 'fail|REALITY|refused' "$LAB/data/xray-error.log" | grep -v '\[Debug\]' | tail -8)"
import json, sys
r = json.loads(sys.argv[1])
assert r["right"]["address"] == "198.18.2.1", r["right"]
assert "Соединение защищено" in r["right"]["status"] and "Защита активна" in r["right"]["sidebar"], r["right"]
# The wrong key's cause is the certificate the core refused while it still retries, or the
# connection it gave up on once the retries are over; either is the core's own word.
for name, cause in (("wrong", "REALITY: "), ("stopped", "dial tcp 198.18.1.1:9443: connect: connection refused")):
    case = r[name]
    assert "Нет связи с сервером" in case["status"] and cause in case["status"], (name, case)
    assert "Нет связи с сервером" in case["sidebar"] and "Защита активна" not in case["sidebar"], (name, case)
    # From the press: the switch (the old tunnel down, the page's pause, the new one up), then the
    # core's 10 s for its verification, with a margin for a busy machine.
    assert case["ms"] <= 14000, (name, case["ms"])
assert r["alerts"] == [], r["alerts"]
EOF
echo "real tunnel window: ok"
