#!/usr/bin/env bash
# The stand-in programs of the end-to-end runs: xray and powershell.exe.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
: "${NEROLAN_STANDINS:?NEROLAN_STANDINS must name the stand-in folder}"
XRAY="$NEROLAN_STANDINS/xray"
PS="$NEROLAN_STANDINS/powershell.exe"

# --- xray -------------------------------------------------------------------------------

# A configuration like the program writes, with the stream settings given as JSON.
write_config() {
  local file=$1 stream=$2
  cat >"$file" <<JSON
{
  "inbounds": [{"protocol": "tun", "settings": {"desc": "Nerolan", "mtu": 1500, "name": "nerolan-tun"}, "tag": "tun-in"}],
  "log": {"access": "$WORK/data/xray-access.log", "error": "$WORK/data/xray-error.log", "loglevel": "debug"},
  "outbounds": [
    {"protocol": "vless", "settings": {"vnext": [{"address": "203.0.113.5", "port": 443,
      "users": [{"encryption": "none", "id": "11111111-2222-3333-4444-555555555555"}]}]},
     "streamSettings": $stream, "tag": "proxy"},
    {"protocol": "freedom", "tag": "direct"},
    {"protocol": "blackhole", "tag": "block"}
  ]
}
JSON
}

mkdir -p "$WORK/data"
export NEROLAN_IFTABLE_FILE="$WORK/iftable.json"
echo '[{"alias":"eth0","description":"Wired","up":true,"inBytes":5,"outBytes":6}]' >"$NEROLAN_IFTABLE_FILE"

has_row() { python3 -c 'import json,sys; sys.exit(0 if any(r["alias"] == sys.argv[2] for r in json.load(open(sys.argv[1]))) else 1)' "$NEROLAN_IFTABLE_FILE" "$1"; }
lacks_row() { ! has_row "$1"; }

expect_exit 64 "$XRAY" run "$WORK/config.json"
expect_exit 64 "$XRAY" -c "$WORK/config.json" run

expect_bad_config() {
  local why=$1 out code=0
  out=$("$XRAY" run -c "$2" 2>&1) || code=$?
  [[ $code -eq 23 ]] || fail "$why: exited $code, expected 23 ($out)"
  expect_contains "$out" "Failed to start: "
  [[ -z "${3:-}" ]] || expect_contains "$out" "$3"
  lacks_row nerolan-tun || fail "$why: the interface appeared"
}

write_config "$WORK/ok.json" '{"network": "tcp", "security": "none"}'
expect_bad_config "relative path" ok.json
expect_bad_config "missing file" "$WORK/absent.json"
printf '\xef\xbb\xbf' | cat - "$WORK/ok.json" >"$WORK/bom.json"
expect_bad_config "byte-order mark" "$WORK/bom.json"
echo '{"inbounds": [' >"$WORK/broken.json"
expect_bad_config "broken JSON" "$WORK/broken.json"
while IFS='|' read -r why stream; do
  write_config "$WORK/bad.json" "$stream"
  expect_bad_config "$why" "$WORK/bad.json"
done <<'CASES'
unknown security|{"network": "tcp", "security": "tlsx"}
security with a blank|{"network": "tcp", "security": " tls"}
unknown network|{"network": "carrier-pigeon", "security": "none"}
REALITY without its settings|{"network": "tcp", "security": "reality"}
REALITY key that is not a key|{"network": "tcp", "security": "reality", "realitySettings": {"publicKey": "pk"}}
REALITY short id that is not hex|{"network": "tcp", "security": "reality", "realitySettings": {"publicKey": "ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g", "shortId": "xyz"}}
unknown fingerprint|{"network": "tcp", "security": "tls", "tlsSettings": {"fingerprint": "netscape"}}
removed transport|{"network": "h2", "security": "none"}
CASES
sed 's/"encryption": "none"/"encryption": "aes-128-gcm"/' "$WORK/ok.json" >"$WORK/enc.json"
expect_bad_config "user encryption" "$WORK/enc.json"
python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); c["outbounds"][0]["settings"]=["vnext"]; print(json.dumps(c))' \
  "$WORK/ok.json" >"$WORK/type.json"
expect_bad_config "settings of the wrong type" "$WORK/type.json" "invalid config"

# Security and network names are known in any case; the interface lives as long as the process.
write_config "$WORK/good.json" '{"network": "WS", "security": "REALITY", "realitySettings": {"publicKey": "ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g"}, "wsSettings": {}}'
"$XRAY" run -c "$WORK/good.json" >/dev/null 2>&1 &
xray_pid=$!
wait_until has_row nerolan-tun || fail "the TUN row never appeared"
has_row eth0 || fail "the other rows were lost"
expect_contains "$(cat "$WORK/data/xray-error.log")" "started"
kill -TERM "$xray_pid"
code=0
wait "$xray_pid" || code=$?
[[ $code -eq 0 ]] || fail "xray exited $code after SIGTERM"
lacks_row nerolan-tun || fail "the TUN row stayed after SIGTERM"
has_row eth0 || fail "the other rows were lost on exit"

# SIGINT ends it the same way; the no-tun mode runs without an interface.
"$XRAY" run -c "$WORK/good.json" >/dev/null 2>&1 &
xray_pid=$!
wait_until has_row nerolan-tun || fail "the TUN row never appeared"
kill -INT "$xray_pid"
wait "$xray_pid" || true
lacks_row nerolan-tun || fail "the TUN row stayed after SIGINT"

NEROLAN_XRAY_MODE=no-tun "$XRAY" run -c "$WORK/good.json" >/dev/null 2>&1 &
xray_pid=$!
sleep 0.5
kill -0 "$xray_pid" || fail "no-tun mode ended early"
lacks_row nerolan-tun || fail "no-tun mode created the interface"
kill -TERM "$xray_pid"
wait "$xray_pid" || true

# --- powershell.exe ---------------------------------------------------------------------

run_ps() { "$PS" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "$1"; }

expect_exit 64 "$PS" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command
expect_exit 64 "$PS" -noprofile -NonInteractive -ExecutionPolicy Bypass -Command 'Write-Output 1'
expect_exit 64 "$PS" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command 'a' 'b'

export NEROLAN_PS_LOG="$WORK/ps-log"
first=$'$ErrorActionPreference = \'Stop\'\nRemove-NetRoute -Confirm:$false\n'
expect_output "" run_ps "$first"
route=$'$prefixes = @(\'203.0.113.5/32\', \'203.0.113.6/32\')\n$tunAlias = \'nerolan-tun\'\nWrite-Output "$prefix|$ifIndex|$gateway"'
expect_output $'203.0.113.5/32|7|192.168.1.1\n203.0.113.6/32|7|192.168.1.1' run_ps "$route"
[[ "$(cat "$NEROLAN_PS_LOG/0001.ps1")" == "${first%$'\n'}" ]] || fail "first script not recorded as sent"
[[ "$(cat "$NEROLAN_PS_LOG/0002.ps1")" == "$route" ]] || fail "second script not recorded as sent"

listing=$(run_ps $'\nGet-NetFirewallProfile -Profile Domain,Private,Public |\nSelect-Object Name,\nConvertTo-Json -Compress\n')
[[ $(python3 -c 'import json,sys; print(",".join(p["Name"] for p in json.loads(sys.argv[1])))' "$listing") == "Domain,Private,Public" ]] ||
  fail "unexpected firewall listing: $listing"

# Scenario rules: the first match wins, "times" wears a rule out, regular expressions match too.
export NEROLAN_PS_SCENARIO="$WORK/scenario.json"
cat >"$NEROLAN_PS_SCENARIO" <<'JSON'
[
  {"match": "New-NetRoute", "stdout": "refused", "exit": 1, "times": 1},
  {"regex": "New-NetRoute .*0\\.0\\.0\\.0/1", "stdout": "second rule"},
  {"match": "New-NetRoute", "stdout": "third rule", "stderr": "note", "exit": 0}
]
JSON
out=$(run_ps "New-NetRoute -DestinationPrefix '0.0.0.0/1'") && fail "the first rule did not fail the run"
[[ "$out" == "refused" ]] || fail "first rule printed '$out'"
expect_output "second rule" run_ps "New-NetRoute -DestinationPrefix '0.0.0.0/1'"
err=$(run_ps "New-NetRoute -DestinationPrefix '128.0.0.0/1'" 2>&1 >/dev/null)
[[ "$err" == "note" ]] || fail "third rule wrote '$err' to standard error"
expect_output "third rule" run_ps "New-NetRoute -DestinationPrefix '128.0.0.0/1'"
expect_output "" run_ps "Get-NetAdapter"
expect_output $'203.0.113.5/32|7|192.168.1.1\n203.0.113.6/32|7|192.168.1.1' run_ps "$route"
[[ $(ls "$NEROLAN_PS_LOG" | wc -l) -eq 9 ]] || fail "expected nine recorded scripts: $(ls "$NEROLAN_PS_LOG")"

# "await": the run answers once the file holds the text, and fails with 70 when it never does.
cat >"$NEROLAN_PS_SCENARIO" <<JSON
[{"match": "Await-This", "await": {"file": "$WORK/flag", "contains": "go", "seconds": 0.3}, "stdout": "went"}]
JSON
rm -f "$NEROLAN_PS_SCENARIO.used"
expect_exit 70 run_ps "Await-This"
(sleep 0.1; echo go >"$WORK/flag") &
expect_output "went" run_ps "Await-This"
wait
echo "standins: ok"
