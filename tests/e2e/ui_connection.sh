#!/usr/bin/env bash
# The interface in the real window under Xvfb, against the stand-ins for Xray and PowerShell
# and a loopback HTTPS server that serves a Base64 subscription (its test authority is
# trusted through NEROLAN_TEST_CA_FILE, which only the test build reads).
#
# Run 1, Russian: import the link from the settings page, select a server, connect, switch
# to another server, disconnect. Run 2, English, on the same data: the stored link and the
# last server come back at start, then import again, select, connect, switch, disconnect.
# Each step leaves a screenshot ui-<step>.png in the build folder (the connected ones also
# ui-<step>-1200x720.png, at the smallest window). The first run signs in to
# the loopback account stand-in (tests/support/account_service.py); the second finds the
# token in the credential store.
#
# It runs in its own network namespace with only loopback: the interface probes servers
# and may look up the public address, and none of that may leave this machine.
set -euo pipefail

if [[ "${1:-}" == --inside-namespace ]]; then
  ip link set lo up
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" --inside-display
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
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$account_pid" ]] && kill "$account_pid" 2>/dev/null || true
  pkill -f "$work/data/runtime.json" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log" >&2; tail -30 "$log" >&2; }; done
  exit 1
}

# Without compositing the web view paints each change at once, so a screenshot shows the
# state the page has just reported.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# ---- the stand-ins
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

# ---- a test authority, a certificate for 127.0.0.1, and the subscription server
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 2 -subj "/CN=nerolan-ui-test-ca" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/server.ext" 2>/dev/null
export NEROLAN_TEST_CA_FILE="$work/ca.pem"

uuid=5a1f3e10-0000-4000-8000-00000000000
body="vless://${uuid}1@203.0.113.5:8443?type=grpc&security=reality&sni=www.example.com&pbk=ViUa4VBZXQH0dCMYx2SvTCEggf73GmX9d1Xn10ysS3g&sid=ab&serviceName=svc&flow=xtls-rprx-vision#Frankfurt%20Premium
vmess://ignored
vless://${uuid}2@203.0.113.6:443?type=ws&security=tls&sni=cdn.example.com&path=%2Fws#London%20%3Cb%3EFast%3C%2Fb%3E
vless://${uuid}3@203.0.113.7:2053?security=tls&sni=nl.example.com&alpn=h2,http/1.1#Amsterdam"
printf '%s' "$body" | base64 -w 76 >"$work/subscription.txt"

python3 "$support/subscription_server.py" "$work/server.pem" "$work/server.key" "$work/subscription.txt" \
  >"$work/server.port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/server.port" ]] && break; sleep 0.05; done
port="$(cat "$work/server.port")"
[[ -n "$port" ]] || fail "the subscription server did not start"
link="https://127.0.0.1:$port/sub"

mkdir -p "$work/account"
python3 "$support/account_service.py" "$work/account" >"$work/account.log" 2>&1 &
account_pid=$!
for _ in $(seq 1 100); do [[ -f "$work/account/port" ]] && break; sleep 0.05; done
[[ -f "$work/account/port" ]] || fail "the account stand-in did not start"
export NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$work/account/port")"

# ---- the page script's helpers
helpers='
// Message boxes are recorded (the window would otherwise wait for a click) and reported.
const alerts = [];
window.alert = (text) => alerts.push(String(text));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (what, test, ms = 20000) => {
  for (let waited = 0; waited < ms; waited += 50) {
    const value = test();
    if (value) return value;
    await sleep(50);
  }
  throw new Error("timed out waiting for " + what + "; message boxes: " + JSON.stringify(alerts) + "; button: " + document.querySelector(".connect-button")?.outerHTML.slice(0, 200));
};
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const ask = (cmd, args = {}) => window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({ cmd, args }));
const step = async (name) => { await sleep(900); await window.webkit.messageHandlers.nerolanTestStep.postMessage(name); };
const nav = (index) => $$(".main-nav button")[index].click();
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const cards = () => $$(".premium-location-card");
const connected = () => $(".protect-card").classList.contains("connected");
const busy = () => $(".connect-button").getAttribute("aria-busy") === "true";
const press = async (want) => {
  $(".connect-button").click();
  await until("the connect button to turn busy", busy);
  await until("the connect button to finish", () => !busy() && connected() === want);
};
const importLink = async (link) => {
  nav(3);
  const input = await until("the link box", () => $(".settings-subscription-controls input"));
  type(input, link);
  await step(lang + "-link");
  $(".settings-subscription-controls .primary").click();
  await until("three servers on the home page", () => cards().length === 3);
};
// Select, connect, switch, disconnect; the outside test checks the back end at each step.
const drive = async (first, second) => {
  cards()[first].click();
  await until("the selection", () => cards()[first].classList.contains("active"));
  await step(lang + "-selected");
  await press(true);
  const afterConnect = (await ask("xray_status")).value;
  await step(lang + "-connected");
  cards()[second].click();
  await until("the new selection", () => cards()[second].classList.contains("active"));
  await press(true);
  await step(lang + "-switched");
  await press(false);
  const afterDisconnect = (await ask("xray_status")).value;
  await step(lang + "-disconnected");
  return { afterConnect, afterDisconnect };
};
const texts = () => ({
  nav: $$(".main-nav button").map((button) => button.textContent),
  connect: $(".connect-button").textContent,
  cards: cards().map((card) => card.textContent),
  markupInCards: $$(".premium-server-list b").length,
  protect: $(".protect-card").textContent,
});
await until("the sign-in page or the main layout", () => $(".auth-form") || $(".app .main-nav"));
if ($(".auth-form")) {
  type($(".auth-form input[autocomplete=username]"), "alice");
  type($(".auth-form input[type=password]"), "right-pass");
  await sleep(50);
  $(".auth-primary").click();
}
await until("the main layout", () => $(".app .main-nav"));
'

# A screenshot of the window: the screen cut to the window (faster than grabbing the window).
shot() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# Runs the program with a page script; at each step takes a screenshot, runs the step's
# check, and lets the page go on.
run_app() {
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
      shot "$window" "$build/ui-$current.png"
      if [[ "$current" == *-connected ]]; then  # also at the smallest window
        timeout 5 xdotool windowsize --sync "$window" 1200 720 || true
        sleep 1.2
        shot "$window" "$build/ui-$current-1200x720.png"
        xdotool windowsize "$window" 1280 800
        sleep 0.4
      fi
      check_step "$current"
      echo "$(date +%T) step $current"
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

running_address() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["outbounds"][0]["settings"]["vnext"][0]["address"])' \
    "$NEROLAN_DATA_DIR/runtime.json"
}

xray_runs() { pgrep -f "$NEROLAN_DATA_DIR/runtime.json" >/dev/null; }

# What the back end must show at each step: ru selects the second server and switches to the
# third; en selects the first and switches to the second.
check_step() {
  case "$1" in
    ru-connected) [[ "$(running_address)" == 203.0.113.6 ]] && xray_runs || fail "ru: not connected to 203.0.113.6" ;;
    ru-switched) [[ "$(running_address)" == 203.0.113.7 ]] && xray_runs || fail "ru: not switched to 203.0.113.7" ;;
    en-connected) [[ "$(running_address)" == 203.0.113.5 ]] && xray_runs || fail "en: not connected to 203.0.113.5" ;;
    en-switched) [[ "$(running_address)" == 203.0.113.6 ]] && xray_runs || fail "en: not switched to 203.0.113.6" ;;
    *-disconnected) ! xray_runs || fail "$1: xray still runs" ;;
  esac
}

# ---- run 1: Russian
run_app russian "const lang = 'ru';
const style = (selector) => getComputedStyle(\$(selector));
const homeLook = {
  columns: style('.app').gridTemplateColumns,
  rows: style('.app').gridTemplateRows,
  zoom: style('.dashboard').zoom,
  button: style('.connect-button').width,
  halo: style('.connect-halo').width,
  blur: style('.app-titlebar').webkitBackdropFilter || style('.app-titlebar').backdropFilter,
  scrolls: document.scrollingElement.scrollHeight > innerHeight,
};
await step('ru-start');
await importLink('$link');
const settingsColumns = (nav(3), await until('the settings page', () => \$('.security-layout')), style('.app').gridTemplateColumns);
nav(0);
await until('the home page', () => \$('.right-panel'));
await step('ru-imported');
const imported = texts();
const flow = await drive(1, 2);
const after = texts();
localStorage.setItem('nerolan_language', 'en');
return { homeLook, settingsColumns, imported, flow, after, lastServer: localStorage.getItem('nerolan:lastServerId') };"

python3 - "$work/russian.json" <<'EOF' || fail "the Russian run answered $(cat "$work/russian.json")"
import json, sys
r = json.load(open(sys.argv[1]))
# The default window of 1280 x 800: three columns under a 34 px title bar, the home page drawn
# at zoom 0.84 with the compact connect button and halo, nothing scrolls; two columns elsewhere.
look = r["homeLook"]
assert look["columns"] == "260px 660px 360px" and look["rows"] == "34px 766px", look
px = lambda text: round(float(text.removesuffix("px")))  # zoom leaves fractions
assert look["zoom"] == "0.84" and px(look["button"]) == 170 and px(look["halo"]) == 214, look
assert look["blur"] == "blur(16px)" and look["scrolls"] is False, look
assert r["settingsColumns"] == "260px 1020px", r["settingsColumns"]
i = r["imported"]
assert i["nav"] == ["Главная", "Безопасность", "Статистика", "Настройки"], i["nav"]
assert len(i["cards"]) == 3 and "Frankfurt Premium" in i["cards"][0] and "Germany" in i["cards"][0], i["cards"]
assert "London <b>Fast</b>" in i["cards"][1] and i["markupInCards"] == 0, i
assert "Защита выключена" in i["protect"], i["protect"]
assert r["flow"] == {"afterConnect": True, "afterDisconnect": False}, r["flow"]
assert r["lastServer"] == "203.0.113.7:2053:5a1f3e10-0000-4000-8000-000000000003:2", r["lastServer"]
EOF

# ---- run 2: English, on the same data
run_app english "const lang = 'en';
await until('the stored subscription', () => cards().length === 3);
const restoredActive = cards().findIndex((card) => card.classList.contains('active'));
await step('en-restored');
nav(3);
const saved = (await until('the link box', () => \$('.settings-subscription-head .saved'))).textContent;
await step('en-settings');
await importLink('$link');
const flow = await drive(0, 1);
return { restoredActive, saved, texts: texts(), flow };"

python3 - "$work/english.json" <<'EOF' || fail "the English run answered $(cat "$work/english.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["restoredActive"] == 2, r["restoredActive"]
assert r["saved"] == "Saved", r["saved"]
t = r["texts"]
assert t["nav"] == ["Home", "Security", "Statistics", "Settings"], t["nav"]
assert "Protection disabled" in t["protect"], t["protect"]
assert r["flow"] == {"afterConnect": True, "afterDisconnect": False}, r["flow"]
EOF

echo "interface window test passed; screenshots: $build/ui-*.png"
