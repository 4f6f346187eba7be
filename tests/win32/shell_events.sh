#!/usr/bin/env bash
# The connection's state reaches the page as events: a connect in a program folder without
# wintun.dll moves the state to "connecting" and then to "error" with the cause, and each move
# comes to the page as {"event":"connection-state","data":STATE} (from the connection's thread,
# handed to the window's thread and the web view), in the order of their sequence numbers,
# before the command's own answer, with the Russian cause intact; connection_state then
# answers the last event's state. window.close ends the program with code 0.
source "$(dirname "$0")/shell_lib.bash"

make_program events
origin="http://nerolan.localhost"
profile='{"name":"Амстердам","address":"203.0.113.7","port":8443,"id":"5a1f3e10-0000-4000-8000-000000000001",
"network":"tcp","security":"reality","serverName":"www.example.com","publicKey":"ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g",
"shortId":"ab","fingerprint":"","flow":"xtls-rprx-vision","host":"","path":"","serviceName":"","alpn":[]}'
profile="$(tr -d '\n' <<<"$profile")"
cat >"$script" <<STEPS
message $origin/index.html {"id":1,"cmd":"xray_connect","args":{"profile":$profile}}
waitfile $windir\\cue-answered
message $origin/index.html {"id":2,"cmd":"connection_state","args":{}}
waitfile $windir\\cue-state
message $origin/index.html {"id":3,"cmd":"window.close","args":{}}
STEPS
start_program

wait_for 30 grep -q '^answer {"id":1,' "$log" || fail "the connect was not answered"
cue cue-answered
wait_for 30 grep -q '^answer {"id":2,' "$log" || fail "connection_state was not answered"
cue cue-state
code="$(exit_code 30)"
[[ "$code" == 0 ]] || fail "window.close ended the program with $code"

cause="В установленном Nerolan отсутствует wintun.dll.

Ожидаемый ресурс:
$(winepath -w "$dir/program/wintun.dll")"
python3 - "$log" "$cause" <<'PY' || fail "the page's messages: $(grep '^answer ' "$log")"
import json, sys
log, cause = sys.argv[1], sys.argv[2]
with open(log, encoding="utf-8") as f:
    messages = [json.loads(line[len("answer "):]) for line in f if line.startswith("answer ")]
events = [m for m in messages if m.get("event") == "connection-state"]
answer = next(i for i, m in enumerate(messages) if m.get("id") == 1)
state = next(m for m in messages if m.get("id") == 2)
assert messages[answer] == {"id": 1, "ok": False, "error": cause}, messages[answer]
assert [e["data"]["state"] for e in events] == ["connecting", "error"], events
first, last = events[0]["data"], events[1]["data"]
assert last["sequence"] == first["sequence"] + 1, (first, last)
server = {"name": "Амстердам", "address": "203.0.113.7", "port": 8443}
assert first["server"] == server and first["cause"] is None, first
assert last["server"] == server and last["cause"] == cause, last
# The page heard of both moves before the command's answer.
assert all(messages.index(e) < answer for e in events), messages
assert state == {"id": 2, "ok": True, "value": last}, (state, last)
PY
echo "shell_events: ok"
