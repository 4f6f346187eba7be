#!/usr/bin/env bash
# nerolan-cli: one-shot answers, exit codes, and the line mode with request ids.
set -euo pipefail
source "$(dirname "$0")/lib.bash"

export NEROLAN_DATA_DIR="$WORK/data"

expect_output '{"ok":true,"value":false}' "$NEROLAN_CLI" xray_status
expect_exit 0 "$NEROLAN_CLI" xray_status

out=$("$NEROLAN_CLI" ping_server '{"address":"x","port":70000}' || true)
expect_contains "$out" '"ok":false'
expect_contains "$out" 'invalid args `port` for command `ping_server`'
expect_exit 1 "$NEROLAN_CLI" ping_server '{"address":"x","port":70000}'

expect_output '{"ok":false,"error":"command Xray_status not found"}' "$NEROLAN_CLI" Xray_status
expect_exit 2 "$NEROLAN_CLI"
expect_exit 2 "$NEROLAN_CLI" xray_status '{not json'
expect_exit 2 "$NEROLAN_CLI" --bogus

# Line mode: one dispatcher for all requests; each answer carries its id.
answers=$(printf '%s\n' \
  '{"id":1,"cmd":"xray_status"}' \
  '{"id":"two","cmd":"ping_server","args":{"address":"a"}}' \
  'not json' \
  '{"cmd":"nope"}' | "$NEROLAN_CLI" --stdin)
expect_contains "$answers" '{"id":1,"ok":true,"value":false}'
expect_contains "$answers" '{"id":"two","ok":false,"error":"invalid args `port` for command `ping_server`: command ping_server missing required key port"}'
expect_contains "$answers" '{"ok":false,"error":"command nope not found"}'
[[ $(wc -l <<<"$answers") -eq 4 ]] || fail "expected four answers, got: $answers"

# A list's probes with a channel: each server's answers on a line of their own, before the answer
# (no name resolves: nothing leaves the machine); without a channel, the answer alone.
# The input stays open until both are answered: probes still under way when it ends are abandoned.
both_answered() { grep -q '"id":7,"ok"' "$WORK/lists.out" && grep -q '"id":8,"ok"' "$WORK/lists.out"; }
{
  printf '%s\n' \
    '{"id":7,"cmd":"ping_servers","args":{"servers":[{"address":"","port":1},{"address":"","port":2}],"channel":9}}' \
    '{"id":8,"cmd":"ping_servers","args":{"servers":[{"address":"","port":1}]}}'
  wait_for 60 both_answered
} | "$NEROLAN_CLI" --stdin >"$WORK/lists.out"
answers=$(cat "$WORK/lists.out")
dns='"DNS error: Name or service not known"'
python3 - "$answers" "$dns" <<'PY' || fail "ping_servers on --stdin: $answers"
import json, sys
lines = [json.loads(l) for l in sys.argv[1].splitlines()]
dns = json.loads(sys.argv[2])
seven = [l for l in lines if l.get("id") == 7]
assert sorted(l["message"]["index"] for l in seven[:2]) == [0, 1], seven
assert all(l["channel"] == 9 and l["message"]["value"] == dns for l in seven[:2]), seven
assert seven[2:] == [{"id": 7, "ok": True, "value": [dns, dns]}], seven
assert [l for l in lines if l.get("id") == 8] == [{"id": 8, "ok": True, "value": [dns]}], lines
PY

# A request nested 70 000 levels deep (a 140 KB line) among normal ones: refused with its
# id before it is read, and every other request is still answered.
deep="$(head -c 70000 /dev/zero | tr '\0' '[')$(head -c 70000 /dev/zero | tr '\0' ']')"
answers=$(printf '%s\n' \
  '{"id":1,"cmd":"xray_status"}' \
  "{\"id\":2,\"cmd\":\"xray_status\",\"args\":$deep}" \
  '{"id":3,"cmd":"ping_server","args":{"address":"a"}}' \
  "{\"id\":4,\"cmd\":\"xray_status\",\"args\":{\"deep\":$deep}}" \
  '{"id":5,"cmd":"xray_status"}' | "$NEROLAN_CLI" --stdin) || fail "nerolan-cli --stdin ended with $?: $answers"
expect_contains "$answers" '{"id":1,"ok":true,"value":false}'
expect_contains "$answers" '{"id":2,"ok":false,"error":"the request is nested deeper than 64 levels"}'
expect_contains "$answers" '{"id":3,"ok":false,"error":"invalid args `port` for command `ping_server`'
expect_contains "$answers" '{"id":4,"ok":false,"error":"the request is nested deeper than 64 levels"}'
expect_contains "$answers" '{"id":5,"ok":true,"value":false}'
[[ $(wc -l <<<"$answers") -eq 5 ]] || fail "expected five answers, got: $answers"
# One command's arguments alone: nested too deep is a usage error like arguments that are not
# JSON. (60 000 levels: one argument of a command line holds at most 128 KiB.)
deep="$(head -c 60000 /dev/zero | tr '\0' '[')$(head -c 60000 /dev/zero | tr '\0' ']')"
expect_exit 2 "$NEROLAN_CLI" xray_status "$deep"
err=$("$NEROLAN_CLI" xray_status "$deep" 2>&1 >/dev/null || true)
expect_contains "$err" "the request is nested deeper than 64 levels"
echo "cli: ok"
