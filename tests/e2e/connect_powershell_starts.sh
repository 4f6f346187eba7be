#!/usr/bin/env bash
# The PowerShell runs a connect waits for, counted by the stand-in: the direct routes run while
# Xray starts (their run answers only once Xray's interface is there), so the connect waits for
# one run after the core (the TUN routes) without the kill switch, and for two with it in force
# (the kill switch's rules in one run, then the TUN routes).
set -euo pipefail
source "$(dirname "$0")/lib.bash"

use_connection_standins
mkdir -p "$NEROLAN_PS_LOG"
export NEROLAN_PS_SCENARIO="$WORK/scenario.json"
cat >"$NEROLAN_PS_SCENARIO" <<JSON
[{"match": "\"\$prefix|\$ifIndex|\$gateway\"", "stdout": "203.0.113.7/32|7|192.168.1.1\n",
  "await": {"file": "$NEROLAN_IFTABLE_FILE", "contains": "nerolan-tun", "seconds": 10}}]
JSON

coproc CLI { isolated "$NEROLAN_CLI" --stdin; }
at_exit 'exec {CLI[1]}>&-'
end_companions_at_exit

expect_call() {
  local answer
  printf '%s\n' "$1" >&"${CLI[1]}"
  cli_answer answer || fail "no answer to $1"
  [[ "$answer" == "$2" ]] || fail "$1 answered $answer, expected $2"
}

# The kinds of the scripts run since the count $1, one word each, in the order they started.
runs_since() {
  local script
  for script in $(ls "$NEROLAN_PS_LOG" | sort | tail -n +$(($1 + 1))); do
    script=$(cat "$NEROLAN_PS_LOG/$script")
    case "$script" in
      *'"$prefix|$ifIndex|$gateway"'*) echo direct-routes ;;
      *Get-NetIPInterface*) echo tun-routes ;;
      *ConvertFrom-Json*) echo route-removal ;;
      *"New-NetFirewallRule -DisplayName 'Nerolan KS - TUN'"*) echo kill-switch-rules ;;
      *) echo other ;;
    esac
  done | sort | tr '\n' ' '
}
count() { ls "$NEROLAN_PS_LOG" | wc -l; }

profile='{"name":"A","address":"203.0.113.7","port":8443,"id":"5a1f3e10-0000-4000-8000-000000000001",
"network":"tcp","security":"reality","serverName":"www.example.com","publicKey":"ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g",
"shortId":"ab","fingerprint":"","flow":"","host":"","path":"","serviceName":"","alpn":[]}'
profile=$(tr -d '\n' <<<"$profile")
connect="{\"id\":1,\"cmd\":\"xray_connect\",\"args\":{\"profile\":$profile}}"

# Connects and checks the kinds of the scripts the connect ran; CASE says which connect it is.
connect_runs() {  # expected case
  local before runs
  before=$(count)
  expect_call "$connect" '{"id":1,"ok":true,"value":null}'
  runs=$(runs_since "$before")
  [[ "$runs" == "$1" ]] || fail "a connect $2 ran: $runs"
}

connect_runs "direct-routes tun-routes " "without the kill switch"

expect_call '{"id":2,"cmd":"set_kill_switch","args":{"enabled":true,"serverAddress":"203.0.113.7"}}' '{"id":2,"ok":true,"value":null}'
expect_call '{"id":3,"cmd":"xray_disconnect"}' '{"id":3,"ok":true,"value":null}'

connect_runs "direct-routes kill-switch-rules tun-routes " "with the kill switch"

expect_call '{"id":4,"cmd":"emergency_reset_kill_switch"}' '{"id":4,"ok":true,"value":null}'
expect_call '{"id":5,"cmd":"xray_disconnect"}' '{"id":5,"ok":true,"value":null}'
echo "connect_powershell_starts: ok"
