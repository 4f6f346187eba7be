#!/usr/bin/env bash
# The test build's NEROLAN_TEST_CA_FILE: with it, the back end's HTTPS requests trust that one
# authority (a subscription from a loopback server whose certificate it issued arrives); without
# it, the same request is refused, since no authority of the system issued that certificate.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

make_test_certificates "Nerolan Test CA"
/usr/bin/python3 "$SUPPORT/https_server.py" "$WORK/server.pem" "$WORK/server.key" >"$WORK/ports" 2>"$WORK/server.err" &
end_at_exit $!
wait_until test -s "$WORK/ports" || fail "the HTTPS server did not start: $(cat "$WORK/server.err")"
read -r https_port _ <"$WORK/ports"

script="return await window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify(
  {cmd: 'fetch_subscription', args: {url: 'https://127.0.0.1:$https_port/ok'}}));"
fetch_with() {  # fetch_with CA-FILE-OR-EMPTY: the page's answer
  NEROLAN_DATA_DIR="$WORK/data" NEROLAN_TEST_CA_FILE="$1" NEROLAN_TEST_SCRIPT="$script" NEROLAN_TEST_QUIT=1 \
    timeout 60 "$APP" 2>"$WORK/app.err" | sed -n 's/^NEROLAN_TEST_RESULT //p'
}

answer_is() {  # answer_is JSON PYTHON-CONDITION-ON-a
  /usr/bin/python3 -c 'import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"
}
trusted=$(fetch_with "$WORK/ca.pem")
answer_is "$trusted" 'a == {"ok": True, "value": "vless://one\nvless://two\n"}' || fail "with the test authority: $trusted"
refused=$(fetch_with "")
answer_is "$refused" 'a["ok"] is False and a["error"]' || fail "without the test authority: $refused"
echo "shell_test_ca: ok"
