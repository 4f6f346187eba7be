#!/usr/bin/env bash
# Quitting leaves Xray running; the next run of the program ends that companion when it
# connects or disconnects, and only it: start, quit, start again, connect succeeds; quit,
# start again, disconnect ends the companion of the earlier run.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

use_connection_standins
end_companions_at_exit
record="$NEROLAN_DATA_DIR/xray-companion.json"

# One run of the program: the requests given, one a line; prints the answers.
# The answers of one run of nerolan-cli --stdin (its connection-state event lines left out).
run() { printf '%s\n' "$@" | isolated "$NEROLAN_CLI" --stdin | grep -v '^{"event":'; }
xray_pid() { pgrep -f "$NEROLAN_DATA_DIR/runtime.json" || true; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() {
  for _ in $(seq 100); do alive "$1" || return 0; sleep 0.05; done
  return 1
}

profile='{"name":"Amsterdam","address":"203.0.113.7","port":8443,"id":"5a1f3e10-0000-4000-8000-000000000001",
"network":"tcp","security":"reality","serverName":"www.example.com","publicKey":"ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g","shortId":"ab",
"fingerprint":"","flow":"","host":"","path":"","serviceName":"","alpn":[]}'
connect="{\"id\":1,\"cmd\":\"xray_connect\",\"args\":{\"profile\":$(tr -d '\n' <<<"$profile")}}"

# First run: connect, then quit. Xray stays, recorded owner-only.
expect_output '{"id":1,"ok":true,"value":null}' run "$connect"
first=$(xray_pid)
[[ -n "$first" ]] || fail "xray is not running after the first run"
[[ "$(stat -c %a "$record")" == 600 ]] || fail "the companion record is not owner-only"
grep -q "\"pid\": $first" "$record" || fail "the record does not name xray $first: $(cat "$record")"

# Second run: the earlier run's Xray is adopted with its server, and a connect finds it held.
answers=$(run '{"id":0,"cmd":"connection_state"}' "$connect")
expect_contains "$answers" '"server":{"name":"Amsterdam","address":"203.0.113.7","port":8443}'
expect_contains "$answers" '{"id":1,"ok":true,"value":null}'
[[ "$answers" != *'"state":"disconnected"'* ]] || fail "the adopted connection reads as disconnected: $answers"
[[ "$(xray_pid)" == "$first" ]] || fail "the adopted xray $first is not the one running"
second=$first
grep -q "\"pid\": $second" "$record" || fail "the record no longer names the adopted xray"

# A record whose id now belongs to another process is never acted on.
sleep 60 &
stranger=$!
end_at_exit "$stranger"
cp "$record" "$WORK/record.saved"
sed -i "s/\"pid\": $second/\"pid\": $stranger/" "$record"
expect_output '{"id":2,"ok":true,"value":null}' run '{"id":2,"cmd":"xray_disconnect"}'
alive "$stranger" || fail "a process that is not our companion was ended"
alive "$second" || fail "an unrecorded xray was ended"
[[ ! -e "$NEROLAN_DATA_DIR/nerolan-routes.json" ]] || fail "the routes of a core that cannot be adopted stayed"
cp "$WORK/record.saved" "$record"

# Third run: the disconnect ends the companion of the earlier run.
expect_output '{"id":2,"ok":true,"value":null}' run '{"id":2,"cmd":"xray_disconnect"}'
gone "$second" || fail "the disconnect left the earlier xray $second running"
[[ ! -e "$record" ]] || fail "the record outlived the disconnect"
[[ -z "$(xray_pid)" ]] || fail "an xray still runs"
echo "companion_restart: ok"
