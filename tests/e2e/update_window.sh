#!/usr/bin/env bash
# The start-up update dialog in the real window, inside a network namespace that has only
# loopback: after signing in (tests/support/account_service.py) the dialog finds version 0.6.0
# in a manifest on a loopback HTTPS server (tests/support/https_server.py, a certificate of a
# test authority trusted through NEROLAN_TEST_CA_FILE), signed with a minisign key made here
# (NEROLAN_TEST_UPDATE_URL, NEROLAN_TEST_UPDATE_PUBKEY). The install button downloads the
# package, which the server sends slowly, so the progress bar moves; the signature verifies, and
# on Linux the install step ends the dialog in its error state with the Linux install error.
# Then the settings page's update row checks by hand, offers the same version and fails its
# install the same way. Photographed: build/window-shots/update-*.png, settings-update-*.png.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
here="$(cd "$(dirname "$0")" && pwd)"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

shots="$BUILD/window-shots"
mkdir -p "$WORK/served" "$WORK/steps" "$shots"
export NEROLAN_DATA_DIR="$WORK/data"
export NEROLAN_PS_LOG="$WORK/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

quiet() { "$@" >/dev/null 2>&1 || fail "$* failed"; }
make_test_certificates nerolan-update-test-ca

# The release: a 4 MB package signed with a key of this run.
package="Nerolan_0.6.0_amd64.bin"
head -c 4000000 /dev/urandom >"$WORK/served/$package"
quiet minisign -G -W -p "$WORK/update.pub" -s "$WORK/update.sec"
quiet minisign -S -s "$WORK/update.sec" -m "$WORK/served/$package" -x "$WORK/package.minisig" \
  -t "timestamp:1765000000	file:$package"

python3 "$SUPPORT/https_server.py" "$WORK/server.pem" "$WORK/server.key" "$WORK/served" >"$WORK/ports" 2>"$WORK/update-server.log" &
end_at_exit $!
wait_until test -s "$WORK/ports" || fail "the update server did not start"
read -r port _ <"$WORK/ports"
python3 - "$WORK/served/latest.json" "https://127.0.0.1:$port/slow/$package" "$(base64 -w0 "$WORK/package.minisig")" <<'PY'
import json, sys
json.dump({"version": "0.6.0", "notes": "  Faster connect and a new server list.  ", "pub_date": "2026-12-01T10:00:00Z",
           "platforms": {"linux-x86_64": {"url": sys.argv[2], "signature": sys.argv[3]}}}, open(sys.argv[1], "w"))
PY

start_account_service "$WORK/service"
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
export NEROLAN_TEST_UPDATE_URL="https://127.0.0.1:$port/files/latest.json"
export NEROLAN_TEST_UPDATE_PUBKEY="$(base64 -w0 "$WORK/update.pub")"

page_script "$WORK/app.js" "$(page_helpers 30000 0)" "$here/update_window.js"
script="$(cat "$WORK/app.js")"

# The page reports each step once it has painted it (step() waits for that).
photograph_step() { shot "$2" "$shots/$1.png"; }  # name window
run_page_script app "$script" photograph_step 180
result="$(cat "$WORK/app.json")"

python3 - "$result" <<'PY' || fail "the dialog: $result"
import json, sys
r = json.loads(sys.argv[1])
assert r["offered"]["title"].endswith(" 0.6.0"), r["offered"]
assert r["offered"]["notes"] == "Faster connect and a new server list.", r["offered"]
assert len(r["offered"]["buttons"]) == 2, r["offered"]
percents = [float(w.rstrip("%")) for w in r["widths"] if w]
moving = [p for p in percents if 0 < p < 100]
assert len(set(moving)) >= 3, ("the bar did not move", percents)
assert percents == sorted(percents), ("the bar went back", percents)
linux = "Installing updates is not supported on Linux: the update was downloaded and verified, but not installed"
assert r["error"] == linux, r
assert r["row"] == {"overlay": True, "state": "Не удалось проверить обновления", "error": linux}, r["row"]
PY
# The package was checked and then deleted; nothing of it is left.
[[ -z "$(ls -A "$NEROLAN_DATA_DIR/updates" 2>/dev/null)" ]] || fail "a package was left: $(ls "$NEROLAN_DATA_DIR/updates")"
[[ "$(stat -c %a "$NEROLAN_DATA_DIR/updates")" == 700 ]] || fail "the update folder is not owner-only"
for name in update-available update-downloading update-error settings-update-available settings-update-error; do
  [[ -s "$shots/$name.png" ]] || fail "no screenshot $name"
done
echo "screenshots: $shots/update-*.png"
