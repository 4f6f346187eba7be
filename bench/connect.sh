#!/usr/bin/env bash
# xray_connect with the real core, from the request to its answer, against the floor of starting
# the same core with the same runtime.json and waiting for its TUN interface. In a network
# namespace of its own (root only).
set -euo pipefail
source "${NEROLAN_LAB:?run through scripts/bench}"
lab_skip() { echo "connect: skipped: $*"; exit 0; }
rounds=${NEROLAN_BENCH_ROUNDS:-7}

lab_init
lab_start_server
lab_start_cli

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

connect_times=()
profile_json=$(reality_profile "$LAB_PUBLIC_KEY")
for _ in $(seq "$rounds"); do
  start=$(now_ms)
  expect_call xray_connect "{\"profile\":$profile_json}" null
  connect_times+=($(($(now_ms) - start)))
  expect_call xray_disconnect '{}' null
done
cp "$LAB_DATA/runtime.json" "$LAB/floor.json"

# The floor: the same core, the same file, a tight look for the interface in the same namespace.
floor_times=()
for _ in $(seq "$rounds"); do
  floor_times+=($(in_ns "$CLIENT" bash -c '
    start=${EPOCHREALTIME/./}
    "$1" run -c "$2" >/dev/null 2>&1 & pid=$!
    until [[ -e /sys/class/net/nerolan-tun ]]; do kill -0 $pid 2>/dev/null || exit 1; done
    echo $(((${EPOCHREALTIME/./} - start) / 1000))
    kill $pid; wait $pid 2>/dev/null || true
    while [[ -e /sys/class/net/nerolan-tun ]]; do sleep 0.01; done' floor "$NEROLAN_REAL_XRAY" "$LAB/floor.json"))
done
lab_stop_cli

connect=$(printf '%s\n' "${connect_times[@]}" | median)
floor=$(printf '%s\n' "${floor_times[@]}" | median)
printf '| measure (median of %d) | ms | floor ms | ratio |\n|---|---|---|---|\n' "$rounds"
printf '| xray_connect answer, REALITY over TCP | %d | %d | %s |\n' "$connect" "$floor" \
  "$(awk -v a="$connect" -v b="$floor" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')"
echo "(all connects: ${connect_times[*]} ms; floor: ${floor_times[*]} ms)"
