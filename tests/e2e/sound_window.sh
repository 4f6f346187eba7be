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
# It runs in its own network namespace with only loopback.
set -euo pipefail

if [[ "${1:-}" == --inside-namespace ]]; then
  ip link set lo up
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash "$0" --inside-display
elif [[ "${1:-}" != --inside-display ]]; then
  exec unshare --map-root-user --net bash "$0" --inside-namespace
fi

build="$(cd "$(dirname "$NEROLAN_CLI")" && pwd)"
app="$build/nerolan-e2e"
support="$(cd "$(dirname "$0")/../support" && pwd)"
work="$(mktemp -d)"
app_pid=""
server_pid=""
account_pid=""
notifier_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$account_pid" ]] && kill "$account_pid" 2>/dev/null || true
  [[ -n "$notifier_pid" ]] && kill "$notifier_pid" 2>/dev/null || true
  pkill -f "$work/data/runtime.json" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log" >&2; tail -30 "$log" >&2; }; done
  exit 1
}

export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NEROLAN_DATA_DIR="$work/data"
export NEROLAN_RESOURCE_DIR="$work/resources"
export NEROLAN_COMPANION_DIR="$work/empty"
export NEROLAN_IFTABLE_FILE="$work/iftable.json"
export NEROLAN_PS_LOG="$work/ps"
export NEROLAN_SCHTASKS_STATE="$work/tasks.json"
export PATH="$NEROLAN_STANDINS:$PATH"
mkdir -p "$NEROLAN_DATA_DIR" "$NEROLAN_RESOURCE_DIR" "$NEROLAN_COMPANION_DIR" "$work/steps"
touch "$NEROLAN_RESOURCE_DIR/wintun.dll"
echo '[{"alias":"eth0","description":"Wired","up":true,"inBytes":5,"outBytes":6}]' >"$NEROLAN_IFTABLE_FILE"

# ---- the notification server
/usr/bin/python3 "$support/fake_notification_server.py" "$work/notifications.jsonl" >"$work/notifier.log" 2>&1 &
notifier_pid=$!
for _ in $(seq 1 100); do grep -q ready "$work/notifier.log" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/notifier.log" || fail "the notification server did not start"

# ---- a test authority, a certificate for 127.0.0.1, and the subscription server
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 2 -subj "/CN=nerolan-sound-test-ca" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/server.ext" 2>/dev/null
export NEROLAN_TEST_CA_FILE="$work/ca.pem"

# One server, named "London <b>Fast</b> & 'Co'".
printf '%s' "vless://5a1f3e10-0000-4000-8000-000000000002@203.0.113.6:443?type=ws&security=tls&sni=cdn.example.com&path=%2Fws#London%20%3Cb%3EFast%3C%2Fb%3E%20%26%20'Co'" \
  | base64 -w 76 >"$work/subscription.txt"
python3 "$support/subscription_server.py" "$work/server.pem" "$work/server.key" "$work/subscription.txt" \
  >"$work/server.port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/server.port" ]] && break; sleep 0.05; done
[[ -s "$work/server.port" ]] || fail "the subscription server did not start"
link="https://127.0.0.1:$(cat "$work/server.port")/sub"

mkdir -p "$work/account"
python3 "$support/account_service.py" "$work/account" >"$work/account.log" 2>&1 &
account_pid=$!
for _ in $(seq 1 100); do [[ -f "$work/account/port" ]] && break; sleep 0.05; done
[[ -f "$work/account/port" ]] || fail "the account stand-in did not start"
export NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$work/account/port")"

helpers='
const alerts = [];
window.alert = (text) => alerts.push(String(text));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (what, test, ms = 20000) => {
  for (let waited = 0; waited < ms; waited += 50) {
    const value = test();
    if (value) return value;
    await sleep(50);
  }
  throw new Error("timed out waiting for " + what + "; message boxes: " + JSON.stringify(alerts));
};
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const step = async (name) => { await sleep(700); await window.webkit.messageHandlers.nerolanTestStep.postMessage(name); };
const nav = (index) => $$(".main-nav button")[index].click();
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const signIn = async () => {
  await until("the sign-in page or the main layout", () => $(".auth-form") || $(".app .main-nav"));
  if ($(".auth-form")) {
    type($(".auth-form input[autocomplete=username]"), "alice");
    type($(".auth-form input[type=password]"), "right-pass");
    await sleep(50);
    $(".auth-primary").click();
  }
  await until("the main layout", () => $(".app .main-nav"));
};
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

shot() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

run_app() {  # name script
  local name=$1 script=$2 log="$work/$1.log" window="" seen=0
  NEROLAN_TEST_SCRIPT="$helpers$script" NEROLAN_TEST_STEP_DIR="$work/steps" NEROLAN_TEST_QUIT=1 \
    "$app" >"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 1200); do
    if grep -q '^NEROLAN_TEST_ERROR' "$log"; then fail "the page script failed: $(grep '^NEROLAN_TEST_ERROR' "$log")"; fi
    local steps
    mapfile -t steps < <(grep '^NEROLAN_TEST_STEP ' "$log" | cut -d' ' -f2)
    while ((seen < ${#steps[@]})); do
      local current=${steps[$seen]}
      [[ -n "$window" ]] || window="$(xdotool search --name '^Nerolan$' | head -1)"
      shot "$window" "$build/sound-$current.png"
      # and at the smallest window the program allows
      timeout 5 xdotool windowsize --sync "$window" 1200 720 || true
      sleep 1.2
      shot "$window" "$build/sound-$current-1200x720.png"
      xdotool windowsize "$window" 1280 800
      sleep 0.4
      touch "$work/steps/$current.done"
      seen=$((seen + 1))
    done
    if grep -q '^NEROLAN_TEST_RESULT ' "$log"; then
      wait "$app_pid" || fail "$name ended with code $?"
      app_pid=""
      grep '^NEROLAN_TEST_RESULT ' "$log" | head -1 | cut -d' ' -f2- >"$work/$name.json"
      return
    fi
    sleep 0.1
  done
  fail "$name did not finish"
}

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
const connected = () => \$('.protect-card').classList.contains('connected');
const busy = () => \$('.connect-button').getAttribute('aria-busy') === 'true';
const press = async (want) => {
  \$('.connect-button').click();
  await until('the connect button to finish', () => !busy() && connected() === want);
};
await signIn();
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

python3 - "$work/russian.json" "$work/notifications.jsonl" <<'EOF' || fail "the Russian run answered $(cat "$work/russian.json"); notifications: $(cat "$work/notifications.jsonl" 2>/dev/null)"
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
await signIn();
return { stats: await statistics('statistics-en') };"
python3 - "$work/english.json" <<'EOF' || fail "the English run answered $(cat "$work/english.json")"
import json, sys
r = json.load(open(sys.argv[1]))
rows = r["stats"]["rows"]
assert len(rows) == 5 and "Completed" in rows[0], rows
assert r["stats"]["pageScrolls"] is False, r["stats"]
EOF

echo "sound and statistics window test passed; screenshots: $build/sound-*.png"
