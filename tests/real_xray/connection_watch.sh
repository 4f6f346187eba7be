#!/usr/bin/env bash
# The core's own watching of a real connection, as nerolan-cli --stdin reports it in its event
# lines: a wrong REALITY key, a silent server at the connect, recovery, the server killed while pages load, the server
# back, the server's packets dropped while idle, the core killed, and a restarted nerolan-cli
# adopting the running tunnel. Each change is awaited up to its deadline (a functional bound, with
# a little room for a busy machine): verification 10 s, traffic 10 s, idle 30 s, recovery 10 s,
# the core's exit 2 s.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.bash"
source "$(dirname "$0")/lab.bash"
lab_skip() { echo "SKIP: $*"; exit 77; }
fail() { lab_fail "$@"; }

ROOM=3  # seconds beyond each deadline

lab_init
TRAFFIC_PID=""
trap 'code=$?; [[ -z "$TRAFFIC_PID" ]] || kill "$TRAFFIC_PID" 2>/dev/null; rm -rf "$WORK"; set +e; (exit $code); lab_cleanup' EXIT
lab_start_site
lab_start_server
echo hello >"$LAB/site/index.html"

lab_start_ip_echo
export NEROLAN_PS_TUN_ROUTES=1  # the stand-in PowerShell routes into the tunnel, as Windows would
lab_start_cli

silence() { ip -n "$SERVER" route add blackhole 198.18.1.2/32; }  # the server's answers vanish
unsilence() { ip -n "$SERVER" route del blackhole 198.18.1.2/32; }
cause() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["data"]["cause"])' "$EVENT"; }
expect_cause() {  # TEXT
  local text
  text=$(cause)
  [[ "$text" == *"$1"* ]] || fail "the cause reads '$text', expected '$1'"
  [[ "$text" != *"started"* ]] || fail "a start-up line given as the cause: $text"
}

# A wrong REALITY key: up, never verified, no link with the core's REALITY failure as the cause.
other_key=$("$NEROLAN_REAL_XRAY" x25519 | sed -n 's/^Password (PublicKey): //p')
expect_call xray_connect "{\"profile\":$(reality_profile "$other_key")}" null
lab_wait_state no_link $((10 + ROOM))
expect_cause "REALITY"
expect_call xray_disconnect '{}' null
lab_wait_state disconnected 5

# A silent server at the connect: up, never verified, no link with its cause; then back.
silence
expect_call xray_connect "{\"profile\":$(reality_profile "$LAB_PUBLIC_KEY")}" null
call connection_state
[[ "$ANSWER" == *'"state":"connecting"'* ]] || fail "not connecting before a verification: $ANSWER"
lab_wait_state no_link $((10 + ROOM))
expect_cause "198.18.1.1:443"
unsilence
lab_wait_state connected $((10 + ROOM))
[[ "$EVENT" == *'"publicIp":"198.18.2.1"'* ]] || fail "connected without the tunnel's address: $EVENT"

# The server killed while pages load: no link with the refused dial; back once it runs again.
ip netns exec "$CLIENT" bash -c 'while :; do curl -s -m 3 -o /dev/null http://198.18.2.2:8080/; sleep 1; done' &
TRAFFIC_PID=$!
kill "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
lab_wait_state no_link $((10 + ROOM))
expect_cause "connection refused"
lab_start_server
lab_wait_state connected $((10 + ROOM))
kill "$TRAFFIC_PID"
wait "$TRAFFIC_PID" 2>/dev/null || true
TRAFFIC_PID=""

# Idle, the server's packets dropped: no link; back when they pass again.
silence
lab_wait_state no_link $((30 + ROOM))
unsilence
lab_wait_state connected $((10 + ROOM))

# The core killed: an error with its end, and nothing left routed into a tunnel that is gone.
core=$(pgrep -f "$LAB_DATA/runtime.json")
kill -KILL "$core"
lab_wait_state error $((2 + ROOM))
expect_cause "signal 9"
! ip -n "$CLIENT" route show | grep -q nerolan-tun || fail "routes into the tunnel stayed: $(ip -n "$CLIENT" route show)"

# Connected again, then nerolan-cli restarted with the tunnel up: the new one adopts it.
expect_call xray_connect "{\"profile\":$(reality_profile "$LAB_PUBLIC_KEY")}" null
lab_wait_state connected $((10 + ROOM))
# nerolan-cli restarted with the tunnel up: the new one adopts it.
core=$(pgrep -f "$LAB_DATA/runtime.json")
lab_stop_cli
lab_start_cli
lab_wait_state connected $((10 + ROOM))
[[ "$EVENT" == *'"server":{"name":"Test","address":"198.18.1.1","port":443}'* ]] || fail "the adopted server: $EVENT"
[[ "$(pgrep -f "$LAB_DATA/runtime.json")" == "$core" ]] || fail "the adopted core is not the one left running"

expect_call xray_disconnect '{}' null
lab_wait_state disconnected 5
! pgrep -f "$LAB_DATA/runtime.json" >/dev/null || fail "the adopted core outlived the disconnect"
lab_stop_cli
echo "connection_watch: ok"
