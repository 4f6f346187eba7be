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

helpers="$(page_helpers --record-alerts 20000 700)"'
const statistics = async (name) => {
  nav(2);
  await until("the statistics page", () => $(".statistics-page"));
  await step(name);
  for (const scroller of [$(".content"), $(".main-area")]) scroller.scrollTop = scroller.scrollHeight;
  await step(name + "-end");
  const rows = $$(".statistics-history-row").map((row) => row.textContent);
  const look = getComputedStyle($(".statistics-summary-card"));
  return {
    rows,
    blur: look.webkitBackdropFilter || look.backdropFilter,
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
  };
};
'
photograph_step() {  # name window: also at the smallest window the program allows
  shot "$2" "$BUILD/sound-$1.png"
  shot_at_smallest "$2" "$BUILD/sound-$1-1200x720.png"
}

run_app() { run_page_script "$1" "$helpers$2" photograph_step; }  # name script

# ---- run 1: the stored statistics
run_app seed "
const day = (back) => {
  const d = new Date();
  d.setDate(d.getDate() - back);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
};
const GB = 1024 ** 3;
const daily = [6, 5, 4, 3, 2, 1, 0].map((back, i) => ({ date: day(back), downloadedBytes: [0.4, 1.2, 0, 2.6, 0.9, 3.1, 1.7][i] * GB, uploadedBytes: [0.1, 0.3, 0, 0.8, 0.2, 1.0, 0.4][i] * GB }));
const at = (back, hour) => { const d = new Date(); d.setDate(d.getDate() - back); d.setHours(hour, 12, 0, 0); return d.toISOString(); };
const history = [
  { id: '6', country: 'Germany', server: '=HYPERLINK(\"http://evil.example\",\"Frankfurt\")', city: 'Frankfurt, Hesse', connectedAt: at(0, 9), durationSeconds: 3725 },
  { id: '5', country: 'Sweden', server: 'Stockholm <b>Fast</b>', city: 'Stockholm', connectedAt: 'not a date', durationSeconds: 600 },
  { id: '4', country: 'Netherlands', server: 'Amsterdam', city: '', connectedAt: at(1, 22), durationSeconds: 45 },
  { id: '3', country: 'United Kingdom', server: 'A very long server name that keeps going and going', city: 'London', connectedAt: at(3, 7), durationSeconds: 360000 },
];
localStorage.setItem('nerolan_daily_traffic', JSON.stringify(daily));
localStorage.setItem('nerolan_total_traffic', JSON.stringify({ downloadedBytes: 9.9 * GB, uploadedBytes: 2.8 * GB }));
localStorage.setItem('nerolan_total_session_seconds', '367000');
localStorage.setItem('nerolan_total_connections', '27');
localStorage.setItem('nerolan_connection_history', JSON.stringify(history));
localStorage.setItem('nerolan_sound_notifications', 'true');
return true;"

# ---- run 2: Russian; connect and disconnect with sounds and notifications
run_app russian "
const played = [];
const realPlay = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function () {
  const record = { src: this.src, volume: this.volume, ended: false, error: null, duration: null };
  played.push(record);
  this.addEventListener('ended', () => { record.ended = true; record.duration = this.duration; });
  this.addEventListener('error', () => { record.error = this.error ? this.error.code : -1; });
  return realPlay.call(this);
};
const wavs = [];
const realFetch = window.fetch;
window.fetch = function (input, init) {
  const url = String(input && input.url ? input.url : input);
  if (url.endsWith('.wav')) wavs.push(url);
  return realFetch.call(this, input, init);
};
const heard = (index) => until('sound ' + index + ' to end (' + JSON.stringify(played) + ')', () => {
  if (played[index]?.error !== null && played[index]?.error !== undefined) throw new Error('sound ' + index + ' failed: ' + JSON.stringify(played[index]));
  return played[index]?.ended;
});
await signInIfAsked();
nav(3);
const input = await until('the link box', () => \$('.settings-subscription-controls input'));
type(input, '$link');
\$('.settings-subscription-controls .primary').click();
await until('the server on the home page', () => \$\$('.premium-location-card').length === 1);
\$('.premium-location-card').click();
await until('the selection', () => \$('.premium-location-card').classList.contains('active'));
await press(true);
await heard(0);
await press(false);
await heard(1);
// For the log: the same file played straight from the program's scheme.
const direct = await new Promise((resolve) => {
  const audio = new Audio(wavs[0]);
  audio.addEventListener('ended', () => resolve('ended'));
  audio.addEventListener('error', () => resolve('media error ' + (audio.error ? audio.error.code : '?')));
  audio.play().catch(() => {});
  setTimeout(() => resolve('no answer in 5 s'), 5000);
});
const stats = await statistics('statistics-ru');
localStorage.setItem('nerolan_language', 'en');
return { played, wavs, direct, stats, alerts };"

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
run_app english "
await signInIfAsked();
return { stats: await statistics('statistics-en') };"
python3 - "$WORK/english.json" <<'EOF' || fail "the English run answered $(cat "$WORK/english.json")"
import json, sys
r = json.load(open(sys.argv[1]))
rows = r["stats"]["rows"]
assert len(rows) == 5 and "Completed" in rows[0], rows
assert r["stats"]["pageScrolls"] is False, r["stats"]
EOF

echo "sound and statistics window test passed; screenshots: $BUILD/sound-*.png"
