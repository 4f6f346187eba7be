#!/usr/bin/env bash
# Sounds, notifications and the statistics page in the real window under Xvfb, against the
# stand-ins for Xray and PowerShell, a loopback HTTPS subscription server, the loopback
# account stand-in and a stand-in notification server on a private session bus.
#
# 1. Storage is filled with a week of traffic and a connection history whose names try
#    formula injection and markup, one with a stored date that does not read.
# 2. Russian, sounds on: connect to a server named with markup, then disconnect. Each
#    change plays its sound from a blob: URL at volume 0.55 until the audio element's
#    "ended" event (WebKitGTK refuses media straight from the program's own scheme), and
#    the notification server gets "Nerolan Connected" / "Nerolan Disconnected" with the
#    server's markup escaped. The statistics page is photographed.
# 3. English: the statistics page is photographed again.
# Screenshots: build/sound-*.png, each also at the smallest window, 1200 x 720.
#
# It runs in its own network namespace with only loopback, where the IP-echo service's name
# reaches a stand-in.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
here="$(cd "$(dirname "$0")" && pwd)"
run_on_virtual_screen 1600x1000 --loopback-only --session-bus -- "$@"

export WEBKIT_DISABLE_COMPOSITING_MODE=1
use_window_connection_standins

# ---- the notification server
/usr/bin/python3 "$SUPPORT/fake_notification_server.py" "$WORK/notifications.jsonl" >"$WORK/notifier.log" 2>&1 &
end_at_exit $!
wait_until grep -q ready "$WORK/notifier.log" || fail "the notification server did not start"

# ---- a test authority, a certificate for 127.0.0.1 and the IP-echo service, the subscription
# server, and the IP-echo service (the tunnel carries traffic: no "no connection" notice)
make_test_certificates nerolan-sound-test-ca "$(ip_echo_host)"
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
start_ip_echo_service "$WORK/echo" 198.51.100.5

# One server, named "London <b>Fast</b> & 'Co'".
printf '%s' "vless://5a1f3e10-0000-4000-8000-000000000002@203.0.113.6:443?type=ws&security=tls&sni=cdn.example.com&path=%2Fws#London%20%3Cb%3EFast%3C%2Fb%3E%20%26%20'Co'" \
  | base64 -w 76 >"$WORK/subscription.txt"
start_subscription_server "$WORK/subscription.txt"
link="$SUBSCRIPTION_URL"

start_account_service "$WORK/account"

page_prefix() {  # page_helpers, then the constants of the runs
  page_helpers --record-alerts 20000 0
  printf "const link = '%s';\n" "$link"
}
photograph_step() {  # name window: also at the smallest window the program allows
  shot "$2" "$BUILD/sound-$1.png"
  shot_at_smallest "$2" "$BUILD/sound-$1-1200x720.png"
}

run_app() {  # name: runs sound_window.NAME.js
  page_script "$WORK/$1.js" "$(page_prefix)" "$here/sound_window.pages.js" "$here/sound_window.$1.js"
  run_page_script "$1" "$(cat "$WORK/$1.js")" photograph_step
}

# ---- run 1: the stored statistics
run_app seed

# ---- run 2: Russian; connect and disconnect with sounds and notifications
run_app russian

python3 - "$WORK/russian.json" "$WORK/notifications.jsonl" <<'EOF' || fail "the Russian run answered $(cat "$WORK/russian.json"); notifications: $(cat "$WORK/notifications.jsonl" 2>/dev/null)"
import json, sys
r = json.load(open(sys.argv[1]))
played = r["played"][:2]  # the third is the direct play below
assert len(played) == 2, r["played"]
for sound in played:
    assert sound["src"].startswith("blob:nerolan://localhost/"), sound
    assert sound["volume"] == 0.55 and sound["ended"] and sound["error"] is None, sound
    assert 0.3 < sound["duration"] < 1.0, sound
assert played[0]["src"] != played[1]["src"], played  # the connect and the disconnect sound
notes = [json.loads(line) for line in open(sys.argv[2])]
assert [n["summary"] for n in notes] == ["Nerolan Connected", "Nerolan Disconnected"], notes
assert all(n["app"] == "Nerolan" for n in notes), notes
body = notes[0]["body"]
assert "London &lt;b&gt;Fast&lt;/b&gt; &amp; &apos;Co&apos;" in body and "<" not in body, body
assert notes[1]["body"] == "VPN connection closed", notes
assert len(r["wavs"]) == 2 and all(url.startswith("/assets/nerolan-") for url in r["wavs"]), r["wavs"]
print("the connect sound played straight from " + r["wavs"][0] + ": " + r["direct"])
rows = r["stats"]["rows"]
assert len(rows) == 5 and "London <b>Fast</b>" in rows[0] and "Завершено" in rows[0], rows
assert "—" in rows[2] and "00:10:00" in rows[2], rows  # the stored date that does not read
assert r["stats"]["blur"].startswith("blur(18px)"), r["stats"]
assert r["alerts"] == [], r["alerts"]
EOF

# ---- run 3: English
run_app english
python3 - "$WORK/english.json" <<'EOF' || fail "the English run answered $(cat "$WORK/english.json")"
import json, sys
r = json.load(open(sys.argv[1]))
rows = r["stats"]["rows"]
assert len(rows) == 5 and "Completed" in rows[0], rows
assert r["stats"]["pageScrolls"] is False, r["stats"]
EOF

echo "sound and statistics window test passed; screenshots: $BUILD/sound-*.png"
