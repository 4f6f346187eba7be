#!/usr/bin/env bash
# Bulk transfer and request latency through the real tunnel (nerolan-cli connected with the real
# core, REALITY over TCP and TLS over gRPC) against the same transfers between the namespaces
# routed directly. In network namespaces of its own (root only).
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

# measure: sets MIBS (best of three bulk downloads, MiB/s) and MS (median request time, ms).
measure() {
  MIBS=$(for _ in 1 2 3; do
    in_ns "$CLIENT" curl -sS --max-time 120 -o /dev/null -w '%{speed_download}\n' "$url/bulk.bin"
  done | sort -g | tail -n1 | awk '{ printf "%.0f", $1 / 1048576 }')
  local list=() _
  for _ in $(seq "$requests"); do list+=("$url/small.txt"); done
  MS=$(in_ns "$CLIENT" curl -sS --max-time 60 -o /dev/null -w '%{time_total}\n' "${list[@]}" |
    median | awk '{ printf "%.2f", $1 * 1000 }')
}

rows=()
for transport in "reality-tcp|$(reality_profile "$LAB_PUBLIC_KEY")" "tls-grpc|$(profile 9443 grpc tls "" "" "" nerolan)"; do
  name=${transport%%|*}
  expect_call xray_connect "{\"profile\":${transport#*|}}" null
  route_into_tunnel
  measure
  rows+=("$name $MIBS $MS")
  expect_call xray_disconnect '{}' null
done
lab_stop_cli

# The floor: the server forwards, the namespaces route to each other directly.
in_ns "$SERVER" sysctl -qw net.ipv4.ip_forward=1
ip -n "$CLIENT" route add 198.18.2.0/24 via 198.18.1.1
ip -n "$SITE" route add 198.18.1.0/24 via 198.18.2.1
measure
floor_mibs=$MIBS floor_ms=$MS

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }
printf '| through the tunnel | bulk MiB/s | direct MiB/s | ratio | request ms (median of %d) | direct ms | ratio |\n' "$requests"
printf '|---|---|---|---|---|---|---|\n'
for row in "${rows[@]}"; do
  read -r name mibs ms <<<"$row"
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$mibs" "$floor_mibs" "$(ratio "$mibs" "$floor_mibs")" \
    "$ms" "$floor_ms" "$(ratio "$ms" "$floor_ms")"
done
echo "(bulk: ${size_mib} MiB, best of three; a ratio below 1 for bulk and above 1 for requests is the tunnel's cost)"
