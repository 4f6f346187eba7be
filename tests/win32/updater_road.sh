#!/usr/bin/env bash
# The updater of the Windows program, the whole road under Wine: the test build
# nerolan-e2e.exe (with the WebView2 loader double) checks a manifest on a loopback HTTPS
# server, downloads the package it names and verifies it with libsodium against a key made
# here with minisign. A tampered package (one byte changed, the original signature) is refused
# and nothing starts; after the manifest names the true package, the next check and install
# start it as the installer (the stand-in records its run), and the program ends with code 0
# before the installer goes on. The page sees the progress events of each download.
# Needs what shell_lib.bash needs, and NEROLAN_TEST_INSTALLER (the stand-in installer),
# NEROLAN_TEST_TRUST_CA (the tool that trusts the test CA), NEROLAN_TEST_HTTPS_FIXTURE and
# NEROLAN_TEST_CA_FILE (from scripts/test-win32).
source "$(dirname "$0")/shell_lib.bash"

make_program updater
origin="http://nerolan.localhost"
files="$dir/files"
mkdir -p "$files"

# The update key and the packages: the true one signed, a tampered copy with its signature.
minisign -G -W -p "$dir/update.pub" -s "$dir/update.key" >/dev/null
package="Nerolan_9.1.0_x64-setup.exe"
cp "$NEROLAN_TEST_INSTALLER" "$files/$package"
minisign -S -s "$dir/update.key" -m "$files/$package" -x "$dir/package.minisig" -t "Nerolan 9.1.0" >/dev/null
cp "$files/$package" "$files/tampered-$package"
size="$(stat -c %s "$files/$package")"
printf '\x01' | dd of="$files/tampered-$package" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$files/$package" "$files/tampered-$package" && fail "the tampered copy is the same"
signature="$(base64 -w0 "$dir/package.minisig")"

server_pid=""
# The downloads go to the user's local application data, which the other tests leave alone.
trap 'stop_programs; rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/com.nerolan.desktop"
      [[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null || true' EXIT
python3 "$(dirname "$0")/../support/https_server.py" "$NEROLAN_TEST_HTTPS_FIXTURE/trusted.pem" \
  "$NEROLAN_TEST_HTTPS_FIXTURE/trusted.key" "$files" >"$dir/ports" &
server_pid=$!
wait_for 10 test -s "$dir/ports" || fail "the update server did not start"
read -r port _ <"$dir/ports"
wine "$NEROLAN_TEST_TRUST_CA" || fail "cannot trust the test CA"

manifest() {  # PACKAGE_FILE: the manifest names it, with the true package's signature
  printf '{"version":"9.1.0","notes":"Road test","pub_date":"2026-12-17T10:00:00Z","platforms":{"windows-x86_64":{"url":"https://127.0.0.1:%s/files/%s","signature":"%s"}}}' \
    "$port" "$1" "$signature" >"$files/latest.json.new"
  mv "$files/latest.json.new" "$files/latest.json"
}
manifest "tampered-$package"

cat >"$script" <<STEPS
message $origin/index.html {"id":1,"cmd":"updater.check","args":{}}
messagefile $origin/index.html $windir\\install-1.json
messagefile $origin/index.html $windir\\check-2.json
messagefile $origin/index.html $windir\\install-2.json
STEPS
marker="$dir/installer-runs.txt"
export NEROLAN_TEST_UPDATE_URL="https://127.0.0.1:$port/files/latest.json"
export NEROLAN_TEST_UPDATE_PUBKEY="$(base64 -w0 "$dir/update.pub")"
export NEROLAN_TEST_INSTALLER_MARKER="$windir\\installer-runs.txt"
export NEROLAN_TEST_INSTALLER_AWAIT_PARENT=1
start_program

answer_of() {  # ID: the answer's line, once there
  wait_for 60 bash -c "grep -q '^answer {.*\"id\":$1[,}]' '$log'" || fail "no answer $1"
  grep "^answer {.*\"id\":$1[,}]" "$log" | head -1 | sed 's/^answer //'
}
rid_of() { python3 -c 'import json,sys; a=json.loads(sys.argv[1]); assert a["ok"], a; print(a["value"]["rid"])' "$1"; }

# The check finds 9.1.0; installing the tampered package fails on its signature.
check="$(answer_of 1)"
[[ "$check" == *'"version":"9.1.0"'* ]] || fail "check: $check"
printf '{"id":2,"cmd":"updater.download_and_install","args":{"rid":%s,"channel":7}}' "$(rid_of "$check")" >"$dir/install-1.json"
refused="$(answer_of 2)"
[[ "$refused" == *'"ok":false'* && "$refused" == *"does not match its signature"* ]] || fail "tampered: $refused"
! exited || fail "the program ended after a refused update"

# The manifest now names the true package: the next install starts it and the program ends.
manifest "$package"
echo '{"id":3,"cmd":"updater.check","args":{}}' >"$dir/check-2.json"
check="$(answer_of 3)"
printf '{"id":4,"cmd":"updater.download_and_install","args":{"rid":%s,"channel":8}}' "$(rid_of "$check")" >"$dir/install-2.json"
code="$(exit_code 60)"
[[ "$code" == 0 ]] || fail "the program ended with $code after starting the installer"
wait_for 60 bash -c "grep -q '^arg ' '$marker' 2>/dev/null" || fail "the installer did not run"

# One installer ran, the true package as the updater keeps it, after the program had ended.
[[ "$(grep -c '^installer ran$' "$marker")" == 1 ]] || fail "installers: $(cat "$marker")"
grep -qx 'parent ended' "$marker" || fail "the installer ran before the program ended: $(cat "$marker")"
started="$(sed -n 's/^arg //p' "$marker")"
[[ "$(wc -l <<<"$started")" == 1 && "$started" == *'\nerolan-update-9.1.0-'[0-9]*'.exe' ]] || fail "installer arguments: $started"
cmp -s "$(winepath -u "$started" 2>/dev/null)" "$files/$package" || fail "the started file is not the true package"

# Progress on each download's channel: its length announced, pieces that add up to it, and
# "Finished" only for the package that verified; every message before the operation's answer.
python3 - "$log" "$size" <<'PY' || fail "progress events (log above)"
import json, sys
log, size = sys.argv[1], int(sys.argv[2])
lines = []
for l in open(log, encoding="utf-8"):
    if l.startswith("answer "):
        m = json.loads(l[len("answer "):])
        lines.extend(m if isinstance(m, list) else [m])  # channel messages come in arrays
def events(channel):
    return [m["message"] for m in lines if m.get("channel") == channel]
def answered_at(request):
    return next(i for i, m in enumerate(lines) if m.get("id") == request)
for channel, request, verified in ((7, 2, False), (8, 4, True)):
    seen = events(channel)
    assert seen and seen[0] == {"event": "Started", "data": {"contentLength": size}}, seen[:1]
    progress = [e for e in seen[1:] if e["event"] == "Progress"]
    assert sum(e["data"]["chunkLength"] for e in progress) == size, progress
    assert [e["event"] for e in seen[1:]] == ["Progress"] * len(progress) + (["Finished"] if verified else []), seen
    last = max(i for i, m in enumerate(lines) if m.get("channel") == channel)
    if not verified:
        assert last < answered_at(request), "a message after the answer"
PY
echo "updater_road: ok"
