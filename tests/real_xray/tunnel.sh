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
: "${NEROLAN_CLI:?NEROLAN_CLI must name the built nerolan-cli}"
: "${NEROLAN_REAL_XRAY:?NEROLAN_REAL_XRAY must name the real Xray core}"
: "${NEROLAN_STANDINS:?NEROLAN_STANDINS must name the stand-ins folder}"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[[ $(id -u) -eq 0 ]] || skip "the real tunnel needs root for its network namespaces"
[[ -c /dev/net/tun ]] || skip "no /dev/net/tun on this machine"
[[ -x "$NEROLAN_REAL_XRAY" ]] || fail "$NEROLAN_REAL_XRAY is missing: run scripts/install-deps"

WORK=$(mktemp -d)
tag="nl$$$RANDOM"
CLIENT="$tag-client" SERVER="$tag-server" SITE="$tag-site"
made_namespaces=()
started_pids=()
CLI_PID=""

cleanup() {
  local code=$?
  if [[ -n "$CLI_PID" ]]; then
    exec {CLI[1]}>&- 2>/dev/null || true
    wait "$CLI_PID" 2>/dev/null || true
  fi
  local pid ns
  for pid in "${started_pids[@]+"${started_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  # Whatever still runs inside this test's own namespaces was started by it.
  for ns in "${made_namespaces[@]+"${made_namespaces[@]}"}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$WORK"
  exit "$code"
}
trap cleanup EXIT

for ns in "$CLIENT" "$SERVER" "$SITE"; do
  ip netns add "$ns" 2>/dev/null || skip "network namespaces cannot be made here"
  made_namespaces+=("$ns")
  ip -n "$ns" link set lo up
done
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# client 198.18.1.2 -- 198.18.1.1 server 198.18.2.1 -- 198.18.2.2 site (the server forwards nothing)
ip -n "$CLIENT" link add c0 type veth peer name s0 netns "$SERVER"
ip -n "$SERVER" link add s1 type veth peer name w0 netns "$SITE"
ip -n "$CLIENT" addr add 198.18.1.2/24 dev c0
ip -n "$SERVER" addr add 198.18.1.1/24 dev s0
ip -n "$SERVER" addr add 198.18.2.1/24 dev s1
ip -n "$SITE" addr add 198.18.2.2/24 dev w0
for pair in "$CLIENT c0" "$SERVER s0" "$SERVER s1" "$SITE w0"; do
  read -r ns dev <<<"$pair"
  ip -n "$ns" link set "$dev" up
done
in_ns "$SERVER" sysctl -qw net.ipv4.ip_forward=0

# The site: a page, and a log of who asked for it.
mkdir -p "$WORK/site"
token="nerolan-page-$RANDOM$RANDOM"
echo "$token" >"$WORK/site/page.txt"
ip netns exec "$SITE" /usr/bin/python3 -m http.server 8080 --bind 198.18.2.2 --directory "$WORK/site" \
  >/dev/null 2>"$WORK/site.log" &
started_pids+=($!)

# A test authority that only this test trusts, and the server's certificate from it.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Nerolan Test CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=vpn.nerolan.test" \
  -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:vpn.nerolan.test\nextendedKeyUsage=serverAuth\n' >"$WORK/server.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/server.ext" -out "$WORK/server.pem" 2>/dev/null

keys=$("$NEROLAN_REAL_XRAY" x25519)
private_key=$(sed -n 's/^PrivateKey: //p' <<<"$keys")
public_key=$(sed -n 's/^Password (PublicKey): //p' <<<"$keys")
other_public_key=$("$NEROLAN_REAL_XRAY" x25519 | sed -n 's/^Password (PublicKey): //p')
[[ ${#public_key} -eq 43 && ${#other_public_key} -eq 43 ]] || fail "xray x25519 printed no keys: $keys"
user_id=$("$NEROLAN_REAL_XRAY" uuid)
short_id=6ba85179e30d4fc2

tls_settings="{\"certificates\": [{\"certificateFile\": \"$WORK/server.pem\", \"keyFile\": \"$WORK/server.key\"}]}"
cat >"$WORK/server.json" <<JSON
{
  "log": {"loglevel": "info", "error": "$WORK/server-error.log", "access": "$WORK/server-access.log"},
  "inbounds": [
    {"listen": "198.18.1.1", "port": 443, "protocol": "vless",
     "settings": {"clients": [{"id": "$user_id", "flow": "xtls-rprx-vision"}], "decryption": "none"},
     "streamSettings": {"network": "tcp", "security": "reality",
       "realitySettings": {"dest": "127.0.0.1:8443", "serverNames": ["vpn.nerolan.test"],
                           "privateKey": "$private_key", "shortIds": ["$short_id"]}}},
    {"listen": "0.0.0.0", "port": 8443, "protocol": "vless",
     "settings": {"clients": [{"id": "$user_id"}], "decryption": "none"},
     "streamSettings": {"network": "ws", "security": "tls", "tlsSettings": $tls_settings,
                        "wsSettings": {"path": "/tunnel"}}},
    {"listen": "198.18.1.1", "port": 9443, "protocol": "vless",
     "settings": {"clients": [{"id": "$user_id"}], "decryption": "none"},
     "streamSettings": {"network": "grpc", "security": "tls", "tlsSettings": $tls_settings,
                        "grpcSettings": {"serviceName": "nerolan"}}}
  ],
  "outbounds": [{"protocol": "freedom"}]
}
JSON
start_server() {
  ip netns exec "$SERVER" "$NEROLAN_REAL_XRAY" run -c "$WORK/server.json" >"$WORK/server.out" 2>&1 &
  SERVER_PID=$!
  started_pids+=("$SERVER_PID")
  for _ in $(seq 100); do
    in_ns "$SERVER" bash -c 'exec 3<>/dev/tcp/198.18.1.1/9443' 2>/dev/null && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || fail "the Xray server ended: $(cat "$WORK/server.out")"
    sleep 0.1
  done
  fail "the Xray server never listened: $(cat "$WORK/server.out")"
}
start_server
for _ in $(seq 50); do
  in_ns "$SITE" bash -c 'exec 3<>/dev/tcp/198.18.2.2/8080' 2>/dev/null && break
  sleep 0.1
done

fetch() {  # fetch QUERY: the page as the client sees it
  in_ns "$CLIENT" curl -sS --max-time 8 "http://198.18.2.2:8080/page.txt?$1"
}
if fetch direct >/dev/null 2>&1; then fail "the site is reachable without the tunnel"; fi

# The client: nerolan-cli with the real core as its companion and the stand-in powershell.exe
# for the Windows route scripts; the test authority is trusted by the core it starts only.
DATA="$WORK/data"
mkdir -p "$WORK/resources" "$WORK/companion" "$DATA"
: >"$WORK/resources/wintun.dll"
ln -s "$NEROLAN_REAL_XRAY" "$WORK/companion/xray"
coproc CLI {
  exec ip netns exec "$CLIENT" env NEROLAN_DATA_DIR="$DATA" NEROLAN_RESOURCE_DIR="$WORK/resources" \
    NEROLAN_COMPANION_DIR="$WORK/companion" NEROLAN_PS_LOG="$WORK/ps" PATH="$NEROLAN_STANDINS:$PATH" \
    SSL_CERT_FILE="$WORK/ca.pem" SSL_CERT_DIR="$WORK/no-certs" "$NEROLAN_CLI" --stdin 2>"$WORK/cli.err"
}
CLI_PID=$CLI_PID

request_id=0
call() {  # call CMD [ARGS-JSON]: sets ANSWER to the answer line
  local args=${2:-}
  [[ -n "$args" ]] || args='{}'
  request_id=$((request_id + 1))
  printf '{"id":%d,"cmd":"%s","args":%s}\n' "$request_id" "$1" "$args" >&"${CLI[1]}"
  IFS= read -r -t 60 ANSWER <&"${CLI[0]}" || fail "no answer to $1"
}
expect_call() {  # expect_call CMD ARGS EXPECTED-OK-VALUE-JSON
  call "$1" "$2"
  [[ "$ANSWER" == "{\"id\":$request_id,\"ok\":true,\"value\":$3}" ]] || fail "$1 answered $ANSWER, expected the value $3"
}

profile() {  # profile PORT NETWORK SECURITY PUBLIC-KEY FLOW PATH SERVICE-NAME
  printf '{"name":"Test","address":"198.18.1.1","port":%d,"id":"%s","network":"%s","security":"%s",' \
    "$1" "$user_id" "$2" "$3"
  printf '"serverName":"vpn.nerolan.test","publicKey":"%s","shortId":"%s","fingerprint":"","flow":"%s",' \
    "$4" "$short_id" "$5"
  printf '"host":"","path":"%s","serviceName":"%s","alpn":[]}' "$6" "$7"
}
reality_profile() { profile 443 tcp reality "$1" xtls-rprx-vision "" ""; }

tun_present() { in_ns "$CLIENT" test -e /sys/class/net/nerolan-tun; }
core_running() { pgrep -f "$DATA/runtime.json" >/dev/null; }

expect_nothing_left() {  # after a disconnect or a failed connect
  local what=$1
  for _ in $(seq 50); do
    core_running || break
    sleep 0.1
  done
  ! core_running || fail "$what: the core is still running"
  ! tun_present || fail "$what: nerolan-tun is still there"
  [[ ! -e "$DATA/nerolan-routes.json" ]] || fail "$what: the route state file is still there"
  expect_call xray_status '{}' false
}

route_into_tunnel() {
  ip -n "$CLIENT" route add 0.0.0.0/1 dev nerolan-tun
  ip -n "$CLIENT" route add 128.0.0.0/1 dev nerolan-tun
}

# --- a real tunnel for each transport --------------------------------------------------

while IFS='|' read -r name port network security flow path service; do
  key=""
  [[ "$security" == reality ]] && key=$public_key
  expect_call xray_connect "{\"profile\":$(profile "$port" "$network" "$security" "$key" "$flow" "$path" "$service")}" null
  expect_call xray_status '{}' true
  tun_present || fail "$name: connected, but there is no nerolan-tun"
  grep -q "\"network\": \"$network\"" "$DATA/runtime.json" || fail "$name: runtime.json is not for $network"
  route_into_tunnel
  page=$(fetch "$name" 2>&1) || fail "$name: no page through the tunnel: $page; core log: $(tail -5 "$DATA/xray-error.log")"
  [[ "$page" == "$token" ]] || fail "$name: the page read '$page'"
  seen=$(grep "GET /page.txt?$name " "$WORK/site.log" || true)
  [[ "$seen" == "198.18.2.1 "* ]] || fail "$name: the site saw '$seen', not the server's address"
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
[[ "$ANSWER" == "{\"id\":$request_id,\"ok\":false,\"error\":\"Xray запустился, но интерфейс nerolan-tun не появился за 3 секунды.\"}" ]] ||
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
  ! grep -q "GET /page.txt?$1 " "$WORK/site.log" || fail "$1: the site was reached"
  call xray_error_log
  [[ "$ANSWER" == *"$3"* ]] || fail "$1: the error log lacks '$3': ${ANSWER: -600}"
  expect_call xray_disconnect '{}' null
  expect_nothing_left "$1"
  echo "tunnel $1: refused as expected"
}
expect_failing_tunnel wrong-reality-key "$(reality_profile "$other_public_key")" "REALITY: processed invalid connection"
kill "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
expect_failing_tunnel stopped-server "$(profile 9443 grpc tls "" "" "" nerolan)" "connection refused"

exec {CLI[1]}>&-
wait "$CLI_PID" || fail "nerolan-cli exited $?: $(cat "$WORK/cli.err")"
CLI_PID=""
echo "real tunnel: ok"
