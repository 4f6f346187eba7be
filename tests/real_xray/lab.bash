# A small network of namespaces around the real Xray core, shared by the real tunnel test and
# the benchmarks. Source it, then call lab_init; everything it makes is removed on exit.
#
#   client 198.18.1.2 --- 198.18.1.1 server 198.18.2.1 --- 198.18.2.2 site
#
# "server" runs a real Xray server: VLESS with REALITY over TCP on port 443, VLESS with TLS over
# WebSocket (path "/tunnel") on 8443 and over gRPC (service "nerolan") on 9443, with a
# certificate for "vpn.nerolan.test" from a test authority of its own. It forwards nothing, so
# "site" (a web server on port 8080 serving $LAB/site) is reachable only through the core.
# "client" runs nerolan-cli (lab_start_cli) with the real core as its companion.
#
# Needs: NEROLAN_CLI, NEROLAN_REAL_XRAY, NEROLAN_STANDINS; lab_skip MESSAGE is called (and must
# exit) when the machine cannot run it.

lab_fail() { echo "FAIL: $*" >&2; exit 1; }

LAB_NAMESPACES=()
LAB_PIDS=()
CLI_PID=""

lab_cleanup() {
  local code=$? pid ns
  if [[ -n "$CLI_PID" ]]; then
    exec {CLI[1]}>&- 2>/dev/null || true
    wait "$CLI_PID" 2>/dev/null || true
  fi
  for pid in "${LAB_PIDS[@]+"${LAB_PIDS[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  # Whatever still runs inside the lab's own namespaces was started by it.
  for ns in "${LAB_NAMESPACES[@]+"${LAB_NAMESPACES[@]}"}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"  # what lab_start_ip_echo put there
  done
  [[ -z "${LAB:-}" ]] || rm -rf "$LAB"
  exit "$code"
}

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# A server certificate from the lab's authority: $LAB/FILE.pem and $LAB/FILE.key, for the
# subject alternative name SAN ("DNS:name" or "IP:address").
lab_certificate() {  # FILE COMMON-NAME SAN
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$2" \
    -keyout "$LAB/$1.key" -out "$LAB/$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" >"$LAB/$1.ext"
  openssl x509 -req -in "$LAB/$1.csr" -CA "$LAB/ca.pem" -CAkey "$LAB/ca.key" -CAcreateserial -days 2 \
    -extfile "$LAB/$1.ext" -out "$LAB/$1.pem" 2>/dev/null
}

lab_init() {
  : "${NEROLAN_CLI:?NEROLAN_CLI must name the built nerolan-cli}"
  : "${NEROLAN_REAL_XRAY:?NEROLAN_REAL_XRAY must name the real Xray core}"
  : "${NEROLAN_STANDINS:?NEROLAN_STANDINS must name the stand-ins folder}"
  [[ $(id -u) -eq 0 ]] || lab_skip "the real tunnel needs root for its network namespaces"
  [[ -c /dev/net/tun ]] || lab_skip "no /dev/net/tun on this machine"
  [[ -x "$NEROLAN_REAL_XRAY" ]] || lab_fail "$NEROLAN_REAL_XRAY is missing: run scripts/install-deps"

  LAB=$(mktemp -d)
  trap lab_cleanup EXIT
  local tag="nl$$$RANDOM" ns
  CLIENT="$tag-client" SERVER="$tag-server" SITE="$tag-site"
  for ns in "$CLIENT" "$SERVER" "$SITE"; do
    ip netns add "$ns" 2>/dev/null || lab_skip "network namespaces cannot be made here"
    LAB_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
  ip -n "$CLIENT" link add c0 type veth peer name s0 netns "$SERVER"
  ip -n "$SERVER" link add s1 type veth peer name w0 netns "$SITE"
  ip -n "$CLIENT" addr add 198.18.1.2/24 dev c0
  ip -n "$SERVER" addr add 198.18.1.1/24 dev s0
  ip -n "$SERVER" addr add 198.18.2.1/24 dev s1
  ip -n "$SITE" addr add 198.18.2.2/24 dev w0
  local pair dev
  for pair in "$CLIENT c0" "$SERVER s0" "$SERVER s1" "$SITE w0"; do
    read -r ns dev <<<"$pair"
    ip -n "$ns" link set "$dev" up
  done
  in_ns "$SERVER" sysctl -qw net.ipv4.ip_forward=0

  # A test authority that only the lab trusts, and the server's certificate from it.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Nerolan Test CA" \
    -keyout "$LAB/ca.key" -out "$LAB/ca.pem" 2>/dev/null
  lab_certificate server vpn.nerolan.test DNS:vpn.nerolan.test

  local keys
  keys=$("$NEROLAN_REAL_XRAY" x25519)
  LAB_PRIVATE_KEY=$(sed -n 's/^PrivateKey: //p' <<<"$keys")
  LAB_PUBLIC_KEY=$(sed -n 's/^Password (PublicKey): //p' <<<"$keys")
  [[ ${#LAB_PUBLIC_KEY} -eq 43 ]] || lab_fail "xray x25519 printed no keys: $keys"
  LAB_USER_ID=$("$NEROLAN_REAL_XRAY" uuid)
  LAB_SHORT_ID=6ba85179e30d4fc2
  lab_write_server_config
  mkdir -p "$LAB/site"
}

lab_write_server_config() {
  local tls="{\"certificates\": [{\"certificateFile\": \"$LAB/server.pem\", \"keyFile\": \"$LAB/server.key\"}]}"
  cat >"$LAB/server.json" <<JSON
{
  "log": {"loglevel": "warning", "error": "$LAB/server-error.log", "access": "$LAB/server-access.log"},
  "inbounds": [
    {"listen": "198.18.1.1", "port": 443, "protocol": "vless",
     "settings": {"clients": [{"id": "$LAB_USER_ID", "flow": "xtls-rprx-vision"}], "decryption": "none"},
     "streamSettings": {"network": "tcp", "security": "reality",
       "realitySettings": {"dest": "127.0.0.1:8443", "serverNames": ["vpn.nerolan.test"],
                           "privateKey": "$LAB_PRIVATE_KEY", "shortIds": ["$LAB_SHORT_ID"]}}},
    {"listen": "0.0.0.0", "port": 8443, "protocol": "vless",
     "settings": {"clients": [{"id": "$LAB_USER_ID"}], "decryption": "none"},
     "streamSettings": {"network": "ws", "security": "tls", "tlsSettings": $tls, "wsSettings": {"path": "/tunnel"}}},
    {"listen": "198.18.1.1", "port": 9443, "protocol": "vless",
     "settings": {"clients": [{"id": "$LAB_USER_ID"}], "decryption": "none"},
     "streamSettings": {"network": "grpc", "security": "tls", "tlsSettings": $tls,
                        "grpcSettings": {"serviceName": "nerolan"}}}
  ],
  "outbounds": [{"protocol": "freedom"}]
}
JSON
}

lab_wait_port() {  # lab_wait_port NS ADDRESS PORT PID
  local _
  for _ in $(seq 100); do
    in_ns "$1" bash -c "exec 3<>/dev/tcp/$2/$3" 2>/dev/null && return 0
    kill -0 "$4" 2>/dev/null || lab_fail "the process that should listen on $2:$3 ended"
    sleep 0.1
  done
  lab_fail "nothing listens on $2:$3"
}

lab_start_server() {  # sets SERVER_PID
  ip netns exec "$SERVER" "$NEROLAN_REAL_XRAY" run -c "$LAB/server.json" >"$LAB/server.out" 2>&1 &
  SERVER_PID=$!
  LAB_PIDS+=("$SERVER_PID")
  lab_wait_port "$SERVER" 198.18.1.1 9443 "$SERVER_PID"
}

lab_start_site() {  # serves $LAB/site on 198.18.2.2:8080 and logs each request to $LAB/site.log
  ip netns exec "$SITE" /usr/bin/python3 -m http.server 8080 --bind 198.18.2.2 --directory "$LAB/site" \
    >/dev/null 2>"$LAB/site.log" &
  LAB_PIDS+=($!)
  lab_wait_port "$SITE" 198.18.2.2 8080 $!
}

# The IP-echo service's name (from the program's configuration) reaches a stand-in on "site"
# (tests/support/ip_echo_server.py, its folder $LAB/echo), so that the core's verification of a
# connection goes through the tunnel to it. In the client's namespace the system's authorities
# are the lab's one alone (ip netns exec puts /etc/netns/CLIENT/ssl over /etc/ssl), so that
# nerolan-cli trusts the stand-in as the service. Call before lab_start_cli.
lab_start_ip_echo() {
  local host
  host=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["services"]["ipEchoHost"])' \
    "$(dirname "${BASH_SOURCE[0]}")/../../context/nerolan.conf.json")
  lab_certificate echo echo "DNS:$host"
  mkdir -p "$LAB/echo" "/etc/netns/$CLIENT/ssl/certs"
  printf '127.0.0.1 localhost\n198.18.2.2 %s\n' "$host" >"/etc/netns/$CLIENT/hosts"
  cp "$LAB/ca.pem" "/etc/netns/$CLIENT/ssl/certs/ca-certificates.crt"
  ip netns exec "$SITE" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../support/ip_echo_server.py" \
    "$LAB/echo.pem" "$LAB/echo.key" "$LAB/echo" 198.18.2.2 >"$LAB/echo.port" 2>"$LAB/echo.log" &
  LAB_PIDS+=($!)
  lab_wait_port "$SITE" 198.18.2.2 443 $!
}

# What a window in "client" signs in and imports from: the subscription server, serving
# $LAB/subscription.txt (write it first) over HTTPS on 127.0.0.1 with a certificate from the
# lab's authority, its port in $LAB/sub.port; and the account stand-in, its folder $LAB/account.
lab_start_window_services() {
  local support _
  support="$(dirname "${BASH_SOURCE[0]}")/../support"
  lab_certificate sub sub IP:127.0.0.1
  mkdir -p "$LAB/account"
  ip netns exec "$CLIENT" /usr/bin/python3 "$support/subscription_server.py" "$LAB/sub.pem" "$LAB/sub.key" \
    "$LAB/subscription.txt" >"$LAB/sub.port" 2>"$LAB/sub.log" &
  LAB_PIDS+=($!)
  ip netns exec "$CLIENT" /usr/bin/python3 "$support/account_service.py" "$LAB/account" >"$LAB/account.log" 2>&1 &
  LAB_PIDS+=($!)
  for _ in $(seq 100); do [[ -s "$LAB/sub.port" && -s "$LAB/account/port" ]] && break; sleep 0.05; done
  [[ -s "$LAB/sub.port" && -s "$LAB/account/port" ]] || lab_fail "the subscription or account stand-in did not start"
}

# nerolan-cli in "client" with the real core as its companion and the stand-in powershell.exe for
# the Windows route scripts; the test authority is trusted by the core it starts, and only there.
lab_prepare_client() {  # the resource folder (with a placeholder wintun.dll) and the companion folder
  mkdir -p "$LAB/resources" "$LAB/companion"
  : >"$LAB/resources/wintun.dll"
  ln -sf "$NEROLAN_REAL_XRAY" "$LAB/companion/xray"
}

lab_start_cli() {
  LAB_DATA="$LAB/data"
  mkdir -p "$LAB_DATA"
  lab_prepare_client
  coproc CLI {
    exec ip netns exec "$CLIENT" env NEROLAN_DATA_DIR="$LAB_DATA" NEROLAN_RESOURCE_DIR="$LAB/resources" \
      NEROLAN_COMPANION_DIR="$LAB/companion" NEROLAN_PS_LOG="$LAB/ps" PATH="$NEROLAN_STANDINS:/usr/bin:$PATH" \
      SSL_CERT_FILE="$LAB/ca.pem" SSL_CERT_DIR="$LAB/no-certs" "$NEROLAN_CLI" --stdin 2>"$LAB/cli.err"
  }
  LAB_REQUEST_ID=0
}

lab_stop_cli() {
  exec {CLI[1]}>&-
  wait "$CLI_PID" || lab_fail "nerolan-cli exited $?: $(cat "$LAB/cli.err")"
  CLI_PID=""
}

call() {  # call CMD [ARGS-JSON]: sets ANSWER to the answer line
  local args=${2:-}
  [[ -n "$args" ]] || args='{}'
  LAB_REQUEST_ID=$((LAB_REQUEST_ID + 1))
  printf '{"id":%d,"cmd":"%s","args":%s}\n' "$LAB_REQUEST_ID" "$1" "$args" >&"${CLI[1]}"
  while IFS= read -r -t 60 ANSWER <&"${CLI[0]}"; do
    [[ "$ANSWER" == '{"event":'* ]] || return 0
    printf '%s\n' "$ANSWER" >>"$LAB/events"  # a connection-state event among the answers
  done
  lab_fail "no answer to $1"
}

# Waits up to SECONDS for the connection to be in STATE, by the CLI's event lines (the newest
# event already read counts); sets EVENT to the event line.
lab_wait_state() {  # lab_wait_state STATE SECONDS
  local wanted="{\"event\":\"connection-state\",\"data\":{\"state\":\"$1\"" deadline=$((SECONDS + $2)) line
  EVENT=$(tail -n 1 "$LAB/events" 2>/dev/null || true)
  [[ "$EVENT" == "$wanted"* ]] && return 0
  while ((SECONDS < deadline)); do
    IFS= read -r -t $((deadline - SECONDS)) line <&"${CLI[0]}" || break
    printf '%s\n' "$line" >>"$LAB/events"
    EVENT=$line
    [[ "$line" == "$wanted"* ]] && return 0
  done
  lab_fail "the connection was not $1 within $2 s; the last events: $(tail -n 4 "$LAB/events")"
}

expect_call() {  # expect_call CMD ARGS EXPECTED-VALUE-JSON
  call "$1" "$2"
  [[ "$ANSWER" == "{\"id\":$LAB_REQUEST_ID,\"ok\":true,\"value\":$3}" ]] ||
    lab_fail "$1 answered $ANSWER, expected the value $3"
}

profile() {  # profile PORT NETWORK SECURITY PUBLIC-KEY FLOW PATH SERVICE-NAME
  printf '{"name":"Test","address":"198.18.1.1","port":%d,"id":"%s","network":"%s","security":"%s",' \
    "$1" "$LAB_USER_ID" "$2" "$3"
  printf '"serverName":"vpn.nerolan.test","publicKey":"%s","shortId":"%s","fingerprint":"","flow":"%s",' \
    "$4" "$LAB_SHORT_ID" "$5"
  printf '"host":"","path":"%s","serviceName":"%s","alpn":[]}' "$6" "$7"
}
reality_profile() { profile 443 tcp reality "$1" xtls-rprx-vision "" ""; }

tun_present() { in_ns "$CLIENT" test -e /sys/class/net/nerolan-tun; }
core_running() { pgrep -f "$LAB_DATA/runtime.json" >/dev/null; }

route_into_tunnel() {
  ip -n "$CLIENT" route add 0.0.0.0/1 dev nerolan-tun
  ip -n "$CLIENT" route add 128.0.0.0/1 dev nerolan-tun
}
