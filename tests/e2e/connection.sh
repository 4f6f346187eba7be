#!/usr/bin/env bash
# A whole connection from the command surface, with the stand-ins for PowerShell and Xray:
# connect, kill switch on, emergency reset, disconnect, and nothing left running.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

use_connection_standins

coproc CLI { isolated "$NEROLAN_CLI" --stdin; }
at_exit 'exec {CLI[1]}>&-'
end_companions_at_exit

# Sends one request and waits for its answer.
call() {
  local answer
  printf '%s\n' "$1" >&"${CLI[1]}"
  cli_answer answer || fail "no answer to $1"
  printf '%s' "$answer"
}

expect_call() {
  local answer
  answer=$(call "$1")
  [[ "$answer" == "$2" ]] || fail "$1 answered $answer, expected $2"
}

profile='{"name":"Amsterdam","address":"203.0.113.7","port":8443,"id":"5a1f3e10-0000-4000-8000-000000000001",
"network":"grpc","security":"reality","serverName":"www.example.com","publicKey":"ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g","shortId":"ab",
"fingerprint":"","flow":"xtls-rprx-vision","host":"","path":"","serviceName":"svc","alpn":[]}'
profile=$(tr -d '\n' <<<"$profile")

expect_call '{"id":1,"cmd":"xray_status"}' '{"id":1,"ok":true,"value":false}'
expect_call "{\"id\":2,\"cmd\":\"xray_connect\",\"args\":{\"profile\":$profile}}" '{"id":2,"ok":true,"value":null}'
expect_call '{"id":3,"cmd":"xray_status"}' '{"id":3,"ok":true,"value":true}'

[[ -f "$NEROLAN_DATA_DIR/runtime.json" ]] || fail "runtime.json was not written"
grep -q '"realitySettings"' "$NEROLAN_DATA_DIR/runtime.json" || fail "runtime.json has no REALITY settings"
grep -q '"alias": *"nerolan-tun"' "$NEROLAN_IFTABLE_FILE" || fail "the stand-in xray shows no TUN interface"
pgrep -f "$NEROLAN_DATA_DIR/runtime.json" >/dev/null || fail "xray is not running"
scripts=$(cat "$NEROLAN_PS_LOG"/*.ps1)
expect_contains "$scripts" "\$prefixes = @('203.0.113.7/32')"
expect_contains "$scripts" "New-NetRoute -AddressFamily IPv4 -DestinationPrefix \$prefix -InterfaceIndex \$ifIndex -NextHop '0.0.0.0'"
grep -q '"prefix": "203.0.113.7/32"' "$NEROLAN_DATA_DIR/nerolan-routes.json" || fail "server route not recorded"

# Up, but not verified: the namespace has no way to the IP-echo service.
state=$(call '{"id":30,"cmd":"connection_state"}')
expect_contains "$state" '"server":{"name":"Amsterdam","address":"203.0.113.7","port":8443}'
[[ "$state" == *'"state":"connecting"'* || "$state" == *'"state":"no_link"'* ]] || fail "connected without a verification: $state"
expect_contains "$(cat "$WORK/events")" '{"event":"connection-state","data":{"state":"connecting","server":{"name":"Amsterdam"'

counters=$(call '{"id":4,"cmd":"get_network_counters"}')
expect_contains "$counters" '"adapter":"nerolan-tun"'

expect_call '{"id":5,"cmd":"set_kill_switch","args":{"enabled":true,"serverAddress":"203.0.113.7"}}' '{"id":5,"ok":true,"value":null}'
expect_call '{"id":6,"cmd":"get_kill_switch_status"}' '{"id":6,"ok":true,"value":true}'
# The rule names the connection's own server and port.
expect_contains "$(cat "$NEROLAN_PS_LOG"/*.ps1)" "-RemoteAddress '203.0.113.7' -RemotePort 8443"
expect_contains "$(call '{"id":31,"cmd":"connection_state"}')" '"killSwitch":{"wanted":true,"active":true,"error":null}' 

expect_call '{"id":7,"cmd":"emergency_reset_kill_switch"}' '{"id":7,"ok":true,"value":null}'
expect_call '{"id":8,"cmd":"get_kill_switch_status"}' '{"id":8,"ok":true,"value":false}'
expect_contains "$(call '{"id":32,"cmd":"connection_state"}')" '"killSwitch":{"wanted":true,"active":false,"error":null}'

expect_call '{"id":9,"cmd":"xray_disconnect"}' '{"id":9,"ok":true,"value":null}'
expect_call '{"id":10,"cmd":"xray_status"}' '{"id":10,"ok":true,"value":false}'
events=$(grep -o '"state":"[a-z_]*"' "$WORK/events" | tail -2 | tr '\n' ' ')
[[ "$events" == '"state":"disconnecting" "state":"disconnected" ' ]] || fail "the disconnect's events were: $events"
[[ ! -f "$NEROLAN_DATA_DIR/nerolan-routes.json" ]] || fail "the route state file outlived the disconnect"

for _ in $(seq 50); do
  pgrep -f "$NEROLAN_DATA_DIR/runtime.json" >/dev/null || break
  sleep 0.1
done
! pgrep -f "$NEROLAN_DATA_DIR/runtime.json" >/dev/null || fail "xray is still running after the disconnect"
! grep -q '"nerolan-tun"' "$NEROLAN_IFTABLE_FILE" || fail "the TUN interface outlived xray"
echo "connection: ok"
