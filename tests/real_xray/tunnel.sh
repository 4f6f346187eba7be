#!/usr/bin/env bash
# A real tunnel through the real Xray core, in network namespaces that this test makes and
# removes. "server" runs an Xray server (VLESS with REALITY over TCP, VLESS with TLS over
# WebSocket and over gRPC); "site" serves a page and is reachable only through "server";
# "client" runs nerolan-cli with the real core as its companion. For each transport: the
# connect brings nerolan-tun up, the two half-default routes go into it, the page arrives and
# the site saw the server's address; the disconnect removes the interface and every process.
# A malformed or wrong REALITY key and a stopped server end with the program's texts and
# leave nothing behind. Needs root; skips (exit 77) without it or without namespaces.
set -euo pipefail
source "$(dirname "$0")/lab.bash"
lab_skip() { echo "SKIP: $*"; exit 77; }
fail() { lab_fail "$@"; }

lab_init
other_public_key=$("$NEROLAN_REAL_XRAY" x25519 | sed -n 's/^Password (PublicKey): //p')
[[ ${#other_public_key} -eq 43 ]] || fail "xray x25519 printed no second key"
token="nerolan-page-$RANDOM$RANDOM"
echo "$token" >"$LAB/site/page.txt"
lab_start_site
lab_start_server

fetch() {  # fetch QUERY: the page as the client sees it
  in_ns "$CLIENT" curl -sS --max-time 8 "http://198.18.2.2:8080/page.txt?$1"
}
if fetch direct >/dev/null 2>&1; then fail "the site is reachable without the tunnel"; fi

# Latency probes while connected: the client's default route goes out through c0 to the server,
# where 198.18.3.1 answers on port 7000 (and logs whom it saw) and refuses on port 7001, and
# 198.18.3.9 is silent. The tunnel's routes cover all three, and the core inside it would accept
# every connect at once; the probes must go around it.
ip -n "$SERVER" addr add 198.18.3.1/32 dev s0
ip -n "$CLIENT" route add default via 198.18.1.1 dev c0
ip netns exec "$SERVER" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(); s.bind(("198.18.3.1", 7000)); s.listen(64)
while True:
    c, peer = s.accept(); print(peer[0], flush=True); c.close()
' >"$LAB/probed.log" 2>&1 &
LAB_PIDS+=($!)
lab_wait_port "$SERVER" 198.18.3.1 7000 $!
# The port check above was a connect too: once its line is in, only later lines count.
for _ in $(seq 50); do [[ -s "$LAB/probed.log" ]] && break; sleep 0.1; done
probed_before=$(wc -l <"$LAB/probed.log")
probed_since() { tail -n +$((probed_before + 1)) "$LAB/probed.log"; }
expect_connected_probes() {
  expect_call get_physical_adapter '{}' '"c0"'
  expect_call ping_server '{"address":"198.18.3.9","port":7000}' null
  expect_call ping_server '{"address":"198.18.3.1","port":7001}' null
  call ping_server '{"address":"198.18.3.1","port":7000}'
  [[ "$ANSWER" =~ ^\{\"id\":$LAB_REQUEST_ID,\"ok\":true,\"value\":[0-9]+\}$ ]] ||
    fail "a probe of an answering server while connected answered $ANSWER"
  # As the page probes: five at once in one call, all of them around the tunnel as well.
  call ping_server '{"address":"198.18.3.1","port":7000,"count":5}'
  [[ "$ANSWER" =~ ^\{\"id\":$LAB_REQUEST_ID,\"ok\":true,\"value\":\[[0-9]+(,[0-9]+){4}\]\}$ ]] ||
    fail "five probes of an answering server while connected answered $ANSWER"
  for _ in $(seq 20); do [[ -n "$(probed_since)" ]] && break; sleep 0.1; done
  [[ "$(probed_since | sort -u)" == "198.18.1.2" ]] ||
    fail "the answering server saw the probe from '$(probed_since)', not from the client's own address"
}
lab_start_cli

expect_nothing_left() {  # after a disconnect or a failed connect
  local what=$1
  for _ in $(seq 50); do
    core_running || break
    sleep 0.1
  done
  ! core_running || fail "$what: the core is still running"
  ! tun_present || fail "$what: nerolan-tun is still there"
  [[ ! -e "$LAB_DATA/nerolan-routes.json" ]] || fail "$what: the route state file is still there"
  expect_call xray_status '{}' false
}

# --- a real tunnel for each transport --------------------------------------------------

while IFS='|' read -r name port network security flow path service; do
  key=""
  [[ "$security" == reality ]] && key=$LAB_PUBLIC_KEY
  expect_call xray_connect "{\"profile\":$(profile "$port" "$network" "$security" "$key" "$flow" "$path" "$service")}" null
  expect_call xray_status '{}' true
  tun_present || fail "$name: connected, but there is no nerolan-tun"
  grep -q "\"network\": \"$network\"" "$LAB_DATA/runtime.json" || fail "$name: runtime.json is not for $network"
  route_into_tunnel
  page=$(fetch "$name" 2>&1) || fail "$name: no page through the tunnel: $page; core log: $(tail -5 "$LAB_DATA/xray-error.log")"
  [[ "$page" == "$token" ]] || fail "$name: the page read '$page'"
  seen=$(grep "GET /page.txt?$name " "$LAB/site.log" || true)
  [[ "$seen" == "198.18.2.1 "* ]] || fail "$name: the site saw '$seen', not the server's address"
  if [[ "$name" == reality-tcp ]]; then
    expect_connected_probes
    echo "tunnel $name: probes leave through c0"
  fi
  expect_call xray_disconnect '{}' null
  expect_nothing_left "$name"
  ! ip -n "$CLIENT" route show | grep -q nerolan-tun || fail "$name: routes into the tunnel outlived it"
  echo "tunnel $name: ok"
done <<'CASES'
reality-tcp|443|tcp|reality|xtls-rprx-vision||
tls-ws|8443|ws|tls||/tunnel|
tls-grpc|9443|grpc|tls|||nerolan
CASES

# --- failures ----------------------------------------------------------------------------

# A key that is not a key: the core refuses the file, so the interface never comes.
call xray_connect "{\"profile\":$(reality_profile not-a-key)}"
[[ "$ANSWER" == "{\"id\":$LAB_REQUEST_ID,\"ok\":false,\"error\":\"Xray запустился, но интерфейс nerolan-tun не появился за 3 секунды.\"}" ]] ||
  fail "a malformed REALITY key answered $ANSWER"
expect_nothing_left "malformed REALITY key"

# A well-formed key of another server, then a stopped server: the core brings its interface up
# before it ever reaches the server, so the connect succeeds; the traffic fails and the core's
# error log, read through xray_error_log, says why.
expect_failing_tunnel() {  # expect_failing_tunnel NAME PROFILE LOG-TEXT
  expect_call xray_connect "{\"profile\":$2}" null
  route_into_tunnel
  local page
  if page=$(fetch "$1" 2>&1); then fail "$1: a page came through: $page"; fi
  ! grep -q "GET /page.txt?$1 " "$LAB/site.log" || fail "$1: the site was reached"
  # The core logs the cause once its retries give up, which may come after the fetch failed.
  for _ in $(seq 50); do
    call xray_error_log
    [[ "$ANSWER" == *"$3"* ]] && break
    sleep 0.2
  done
  [[ "$ANSWER" == *"$3"* ]] || fail "$1: the error log lacks '$3': ${ANSWER: -600}"
  expect_call xray_disconnect '{}' null
  expect_nothing_left "$1"
  echo "tunnel $1: refused as expected"
}
expect_failing_tunnel wrong-reality-key "$(reality_profile "$other_public_key")" "REALITY: processed invalid connection"
kill "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
expect_failing_tunnel stopped-server "$(profile 9443 grpc tls "" "" "" nerolan)" "connection refused"

lab_stop_cli
echo "real tunnel: ok"
