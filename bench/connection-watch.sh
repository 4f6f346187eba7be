#!/usr/bin/env bash
# What watching a connection costs nerolan-cli --stdin: its CPU time (share of one core) and its
# threads' wake-ups (voluntary context switches) a second while connected and idle through the
# real core, against the floor of the same program idle and disconnected, in the same run. In
# network namespaces of its own (root only).
set -euo pipefail
source "${NEROLAN_LAB:?run through scripts/bench}"
lab_skip() { echo "connection-watch: skipped: $*"; exit 0; }
seconds=${NEROLAN_BENCH_SECONDS:-60}

lab_init
lab_start_site
lab_start_server
lab_start_ip_echo
export NEROLAN_PS_TUN_ROUTES=1
lab_start_cli
ticks_per_second=$(getconf CLK_TCK)

# CPU ticks (user + system) and voluntary context switches of every thread of the process.
usage() {
  local ticks switches
  ticks=$(awk '{ print $14 + $15 }' "/proc/$CLI_PID/stat")
  switches=$(cat /proc/"$CLI_PID"/task/*/status | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s }')
  echo "$ticks $switches"
}
measure() {  # prints "CPU% WAKEUPS/S" over $seconds
  local t0 s0 t1 s1
  read -r t0 s0 < <(usage)
  sleep "$seconds"
  read -r t1 s1 < <(usage)
  awk -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v n="$seconds" -v hz="$ticks_per_second" \
    'BEGIN { printf "%.3f %.2f\n", 100 * t / hz / n, s / n }'
}

read -r floor_cpu floor_wakeups < <(measure)
expect_call xray_connect "{\"profile\":$(reality_profile "$LAB_PUBLIC_KEY")}" null
lab_wait_state connected 30
read -r cpu wakeups < <(measure)
requests=$(wc -l <"$LAB/echo/requests")
expect_call xray_disconnect '{}' null
lab_stop_cli

printf '| nerolan-cli --stdin over %d s | %% of a core | wake-ups/s |\n|---|---|---|\n' "$seconds"
printf '| connected, idle, watched | %s | %s |\n' "$cpu" "$wakeups"
printf '| floor: disconnected, idle | %s | %s |\n' "$floor_cpu" "$floor_wakeups"
printf '| difference | %s | %s |\n' "$(awk -v a="$cpu" -v b="$floor_cpu" 'BEGIN { printf "%.3f", a - b }')" \
  "$(awk -v a="$wakeups" -v b="$floor_wakeups" 'BEGIN { printf "%.2f", a - b }')"
echo "(requests to the IP-echo service while connected, the verification included: $requests)"
