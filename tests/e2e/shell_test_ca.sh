#!/usr/bin/env bash
# The test build's NEROLAN_TEST_CA_FILE: with it, the back end's HTTPS requests trust that one
# authority (a subscription from a loopback server whose certificate it issued arrives); without
# it, the same request is refused, since no authority of the system issued that certificate.
set -euo pipefail
if [[ "${1:-}" != --inside-display ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --inside-display
fi
source "$(dirname "$0")/lib.bash"
support="$(cd "$(dirname "$0")/../support" && pwd)"
app="$(cd "$(dirname "$NEROLAN_CLI")" && pwd)/nerolan-e2e"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Nerolan Test CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$WORK/server.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/server.ext" -out "$WORK/server.pem" 2>/dev/null

/usr/bin/python3 "$support/https_server.py" "$WORK/server.pem" "$WORK/server.key" >"$WORK/ports" 2>"$WORK/server.err" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [[ -s "$WORK/ports" ]] && break; sleep 0.05; done
read -r https_port _ <"$WORK/ports" || fail "the HTTPS server did not start: $(cat "$WORK/server.err")"

script="return await window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify(
  {cmd: 'fetch_subscription', args: {url: 'https://127.0.0.1:$https_port/ok'}}));"
fetch_with() {  # fetch_with CA-FILE-OR-EMPTY: the page's answer
  NEROLAN_DATA_DIR="$WORK/data" NEROLAN_TEST_CA_FILE="$1" NEROLAN_TEST_SCRIPT="$script" NEROLAN_TEST_QUIT=1 \
    timeout 60 "$app" 2>"$WORK/app.err" | sed -n 's/^NEROLAN_TEST_RESULT //p'
}

answer_is() {  # answer_is JSON PYTHON-CONDITION-ON-a
  /usr/bin/python3 -c 'import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"
}
trusted=$(fetch_with "$WORK/ca.pem")
answer_is "$trusted" 'a == {"ok": True, "value": "vless://one\nvless://two\n"}' || fail "with the test authority: $trusted"
refused=$(fetch_with "")
answer_is "$refused" 'a["ok"] is False and a["error"]' || fail "without the test authority: $refused"
echo "shell_test_ca: ok"
