#!/usr/bin/env bash
# Bulk transfer and request latency through the real tunnel (nerolan-cli connected with the real
# core, REALITY over TCP and TLS over gRPC) against the floor of the same core, configuration and
# server entered through a SOCKS inbound instead of the TUN device (what the tunnel costs beyond
# the proxy itself is ours), beside the same transfers between the namespaces routed directly.
# In network namespaces of its own (root only).
set -euo pipefail
source "${NEROLAN_LAB:?run through scripts/bench}"
lab_skip() { echo "tunnel: skipped: $*"; exit 0; }
size_mib=${NEROLAN_BENCH_MIB:-64}
requests=${NEROLAN_BENCH_REQUESTS:-40}

lab_init
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$LAB/site/bulk.bin"
echo ok >"$LAB/site/small.txt"
lab_start_site
lab_start_server
lab_start_cli

url=http://198.18.2.2:8080
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure LABEL [CURL-OPTION...]: sets MIBS (best of three bulk downloads, MiB/s) and MS (median
# request time, ms). A download that does not finish within 120 s is a figure too (its bytes
# over the time), counted in STALLED and named below the table.
STALLED=()
measure() {
  local label=$1 bulk
  shift
  bulk=$(for _ in 1 2 3; do
    in_ns "$CLIENT" curl -sS "$@" --max-time 120 -o /dev/null -w '%{speed_download} %{size_download}\n' \
      "$url/bulk.bin" || true
  done)
  MIBS=$(sort -g <<<"$bulk" | tail -n1 | awk '{ printf "%.1f", $1 / 1048576 }')
  local short
  short=$(awk -v size="$((size_mib * 1024 * 1024))" '$2 < size { n++ } END { print n + 0 }' <<<"$bulk")
  ((short == 0)) || STALLED+=("$short of 3 $label did not finish in 120 s")
  local list=() _
  for _ in $(seq "$requests"); do list+=("$url/small.txt"); done
  MS=$(in_ns "$CLIENT" curl -sS "$@" --max-time 60 -o /dev/null -w '%{time_total}\n' "${list[@]}" |
    median | awk '{ printf "%.2f", $1 * 1000 }')
}

# The same configuration as the connect wrote it, entered through a SOCKS inbound on loopback.
socks_config() {  # RUNTIME-JSON OUT
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config["inbounds"] = [{"tag": "socks-in", "listen": "127.0.0.1", "port": 10808, "protocol": "socks",
                       "settings": {"udp": False}}]
json.dump(config, open(sys.argv[2], "w"))
PY
}

rows=()
for transport in "reality-tcp|$(reality_profile "$LAB_PUBLIC_KEY")" "tls-grpc|$(profile 9443 grpc tls "" "" "" nerolan)"; do
  name=${transport%%|*}
  expect_call xray_connect "{\"profile\":${transport#*|}}" null
  route_into_tunnel
  measure "$name through the tunnel"
  rows+=("$name $MIBS $MS")
  socks_config "$LAB_DATA/runtime.json" "$LAB/socks-$name.json"
  expect_call xray_disconnect '{}' null
done
lab_stop_cli

# The floor of each transport: the same core and server through SOCKS, no TUN device.
declare -A socks_mibs socks_ms
for row in "${rows[@]}"; do
  read -r name _ <<<"$row"
  # The test authority, as the connected core had it.
  ip netns exec "$CLIENT" env SSL_CERT_FILE="$LAB/ca.pem" SSL_CERT_DIR="$LAB/no-certs" \
    "$NEROLAN_REAL_XRAY" run -c "$LAB/socks-$name.json" >"$LAB/socks-$name.out" 2>&1 &
  socks_pid=$!
  LAB_PIDS+=("$socks_pid")
  lab_wait_port "$CLIENT" 127.0.0.1 10808 "$socks_pid"
  measure "$name through SOCKS" --socks5-hostname 127.0.0.1:10808
  socks_mibs[$name]=$MIBS socks_ms[$name]=$MS
  kill "$socks_pid"
  wait "$socks_pid" 2>/dev/null || true
done

# The floor: the server forwards, the namespaces route to each other directly.
in_ns "$SERVER" sysctl -qw net.ipv4.ip_forward=1
ip -n "$CLIENT" route add 198.18.2.0/24 via 198.18.1.1
ip -n "$SITE" route add 198.18.1.0/24 via 198.18.2.1
measure "directly"
floor_mibs=$MIBS floor_ms=$MS

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }
printf '| through the tunnel | bulk MiB/s | floor: SOCKS MiB/s | ratio | direct MiB/s | request ms (median of %d) | floor: SOCKS ms | ratio | direct ms |\n' "$requests"
printf '|---|---|---|---|---|---|---|---|---|\n'
for row in "${rows[@]}"; do
  read -r name mibs ms <<<"$row"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$mibs" "${socks_mibs[$name]}" \
    "$(ratio "$mibs" "${socks_mibs[$name]}")" "$floor_mibs" "$ms" "${socks_ms[$name]}" \
    "$(ratio "$ms" "${socks_ms[$name]}")" "$floor_ms"
done
echo "(bulk: ${size_mib} MiB, best of three; a ratio below 1 for bulk and above 1 for requests is what the TUN path adds)"
for stalled in "${STALLED[@]}"; do echo "(stalled bulk downloads: $stalled)"; done
