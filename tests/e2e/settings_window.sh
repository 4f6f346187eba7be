#!/usr/bin/env bash
# The settings page in the real window under Xvfb, inside a network namespace that has only
# loopback (the account stand-in tests/support/account_service.py signs the user in).
#
# Run 1, Russian, nothing stored: the page's look as WebKit computes it (grid, toggles,
# dropdown, rows, update row), both ends of the page in Russian and, after choosing English
# from the language menu, in English; the own toggles stored; the update check ends in a
# state the row can show; the reset returns to Russian and the defaults. Last, with
# "minimize to tray" off, the title bar's close button ends the program by itself.
# Run 2, after that restart: the page shows the stored toggles again.
# Screenshots: build/window-shots/settings-*.png.
set -euo pipefail

case "${1:-}" in
  "")
    exec unshare --net bash "$0" --namespace ;;
  --namespace)
    ip link set lo up
    exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --display ;;
esac

build="$(cd "$(dirname "$NEROLAN_CLI")" && pwd)"
app="$build/nerolan-e2e"
support="$(cd "$(dirname "$0")/../support" && pwd)"
shots="$build/window-shots"
work="$(mktemp -d)"
service_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/service" "$work/steps" "$shots"
export NEROLAN_DATA_DIR="$work/data"
export NEROLAN_PS_LOG="$work/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
# Without compositing the web view paints every change at once, also under Xvfb.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log" >&2; tail -30 "$log" >&2; }; done
  exit 1
}

python3 "$support/account_service.py" "$work/service" >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do [[ -f "$work/service/port" ]] && break; sleep 0.05; done
[[ -f "$work/service/port" ]] || fail "the account stand-in did not start"
export NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$work/service/port")"

shot() {  # window file
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# Runs the program with a page script until it prints its result. Each step the page
# reports is photographed (steps named *-small also at the minimum size 1200 x 720).
# With "ends-itself" the program must then end on its own with code 0; otherwise the test
# ends it through the quit file.
run_app() {  # name script [ends-itself]
  local name="$1" script="$2" ending="${3:-}" log="$work/$1.log" window="" seen=0
  rm -f "$work/quit"
  : >"$log"
  NEROLAN_TEST_SCRIPT="$helpers
$script" NEROLAN_TEST_STEP_DIR="$work/steps" NEROLAN_TEST_QUIT_FILE="$work/quit" "$app" >"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1 1800); do
    if grep -q '^NEROLAN_TEST_ERROR' "$log"; then fail "$name: the page script failed: $(grep '^NEROLAN_TEST_ERROR' "$log")"; fi
    local steps
    mapfile -t steps < <(grep '^NEROLAN_TEST_STEP ' "$log" | cut -d' ' -f2)
    while ((seen < ${#steps[@]})); do
      local current=${steps[$seen]}
      [[ -n "$window" ]] || window="$(timeout 20 xdotool search --sync --name '^Nerolan$' | head -1)"
      shot "$window" "$shots/$current.png"
      if [[ "$current" == *-small ]]; then
        xdotool windowsize "$window" 1200 720
        sleep 0.8
        shot "$window" "$shots/$current-1200x720.png"
        xdotool windowsize "$window" 1280 800
        sleep 0.4
      fi
      touch "$work/steps/$current.done"
      seen=$((seen + 1))
    done
    if grep -q '^NEROLAN_TEST_RESULT ' "$log"; then
      grep '^NEROLAN_TEST_RESULT ' "$log" | head -1 | cut -d' ' -f2- >"$work/$name.json"
      break
    fi
    sleep 0.1
  done
  [[ -f "$work/$name.json" ]] || fail "$name: no answer from the page"
  if [[ "$ending" == ends-itself ]]; then
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "$name: the close button left the program running"
  else
    touch "$work/quit"
  fi
  wait "$app_pid" || fail "$name: the program ended with $?"
  app_pid=""
}

helpers="
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (what, test, ms = 15000) => {
  for (let waited = 0; waited < ms; waited += 50) {
    const value = test();
    if (value) return value;
    await sleep(50);
  }
  throw new Error('timed out waiting for ' + what);
};
const \$ = (selector) => document.querySelector(selector);
const \$\$ = (selector) => [...document.querySelectorAll(selector)];
const step = async (name) => { await sleep(500); await window.webkit.messageHandlers.nerolanTestStep.postMessage(name); };
const type = (element, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(element, value);
  element.dispatchEvent(new Event('input', { bubbles: true }));
};
await until('the sign-in page or the main layout', () => \$('.auth-form') || \$('.app .main-nav'));
if (\$('.auth-form')) {
  type(\$('.auth-form input[autocomplete=username]'), 'alice');
  type(\$('.auth-form input[type=password]'), 'right-pass');
  await sleep(50);
  \$('.auth-primary').click();
}
await until('the main layout', () => \$('.app .main-nav'));
\$\$('.main-nav button')[3].click();
const settings = await until('the settings page', () => \$('.settings-premium-page'));
const rowOf = (title) => \$\$('.settings-premium-row').find((row) => row.querySelector('strong').textContent === title);
const pressed = (title) => rowOf(title).querySelector('.settings-toggle').getAttribute('aria-pressed') === 'true';
const toBottom = () => { settings.scrollTop = settings.scrollHeight; };
const toTop = () => { settings.scrollTop = 0; };
"

# ---- run 1: Russian, nothing stored
run_app first "
const style = (element) => getComputedStyle(element);
const box = (element) => element.getBoundingClientRect();
const onToggle = \$('.settings-toggle.enabled');
const offToggle = \$('.settings-toggle:not(.enabled)');
const infoIcon = \$('.settings-info-row .settings-row-icon');
const look = {
  columns: style(\$('.app')).gridTemplateColumns,
  grid: style(\$('.settings-premium-grid')).gridTemplateColumns.split(' ').map((width) => Math.round(parseFloat(width))),
  cards: \$\$('.settings-premium-card').length,
  title: style(\$('.settings-premium-heading h1')).fontSize,
  blur: style(\$('.settings-premium-card')).webkitBackdropFilter || style(\$('.settings-premium-card')).backdropFilter,
  toggle: [box(onToggle).width, box(onToggle).height],
  knobs: [onToggle, offToggle].map((toggle) => Math.round(box(toggle.firstChild).left - box(toggle).left - toggle.clientLeft)),
  select: box(\$('.nero-select')).width,
  infoIcon: [box(infoIcon).width, box(infoIcon).height],
  updateButton: box(\$('.settings-update-button')).width >= 154,
  signOut: style(\$('.settings-logout-copy strong')).color,
  pageScrolls: settings.scrollHeight > settings.clientHeight,
  documentScrolls: document.scrollingElement.scrollHeight > innerHeight,
};
await step('settings-ru-top-small');
toBottom();
await step('settings-ru-bottom');
toTop();
\$\$('.nero-select-trigger')[0].click();
const menu = await until('the language menu', () => \$('.nero-select-menu'));
await sleep(400); // the opening animation moves it
const trigger = \$\$('.nero-select-trigger')[0];
const menuAbove = Math.round(box(trigger).top - box(menu).bottom);
const menuOnTop = document.elementFromPoint(box(menu).left + 20, box(menu).top + 20)?.closest('.nero-select-menu') === menu;
await step('settings-ru-language-menu');
[...menu.querySelectorAll('button')].find((button) => button.textContent === 'English').click();
await until('English', () => \$('.settings-premium-heading h1').textContent === 'Settings');
await step('settings-en-top-small');
rowOf('Minimize to tray').querySelector('.settings-toggle').click();
rowOf('Sound notifications').querySelector('.settings-toggle').click();
await sleep(100);
const stored = ['nerolan_minimize_to_tray', 'nerolan_notifications_enabled', 'nerolan_sound_notifications', 'nerolan_connect_notifications', 'nerolan_language'].map((key) => localStorage.getItem(key));
toBottom();
const ends = ['Update check failed', 'You have the latest version'];
\$('.settings-update-row button').click();
await until('the update check to end', () => ends.includes(\$('.settings-update-state').textContent), 30000);
const update = { state: \$('.settings-update-state').textContent, error: \$('.settings-update-error')?.textContent ?? null };
toBottom(); // the error line below the update row made the page longer
await step('settings-en-bottom');
\$('.settings-reset-button').click();
await until('Russian', () => \$('.settings-premium-heading h1').textContent === 'Настройки');
const afterReset = ['nerolan_minimize_to_tray', 'nerolan_notifications_enabled', 'nerolan_sound_notifications', 'nerolan_connect_notifications', 'nerolan_language', 'nerolan_theme'].map((key) => localStorage.getItem(key));
toTop();
rowOf('Сворачивать в трей').querySelector('.settings-toggle').click();
rowOf('Уведомлять о подключении').querySelector('.settings-toggle').click();
await sleep(100);
// The close button, once the result is out: the program must end by itself.
setTimeout(() => \$('.window-close').click(), 400);
return { look, menuAbove, menuOnTop, stored, update, afterReset, trayAtClose: localStorage.getItem('nerolan_minimize_to_tray') };
" ends-itself

python3 - "$work/first.json" <<'EOF' || fail "the first run answered $(cat "$work/first.json")"
import json, sys
r = json.load(open(sys.argv[1]))
look = r["look"]
# Two columns beside the sidebar, two equal card columns with a 14 px gap, seven cards.
assert look["columns"] == "260px 1020px", look
assert len(look["grid"]) == 2 and look["grid"][0] == look["grid"][1] and look["grid"][0] > 400, look
assert look["cards"] == 7 and look["title"] == "27px" and look["blur"].startswith("blur(18px)"), look
assert look["toggle"] == [42, 23] and look["knobs"] == [20, 3], look
assert look["select"] == 142 and look["infoIcon"] == [30, 30] and look["updateButton"], look
assert look["signOut"] == "rgb(255, 145, 164)", look
assert look["pageScrolls"] is True and look["documentScrolls"] is False, look
# The menu opens 7 px above its trigger and nothing covers it.
assert r["menuAbove"] == 7 and r["menuOnTop"] is True, r
assert r["stored"] == ["false", None, "true", None, "en"], r["stored"]
assert r["update"]["state"] in ("Update check failed", "You have the latest version"), r["update"]
assert (r["update"]["error"] is not None) == (r["update"]["state"] == "Update check failed"), r["update"]
assert r["afterReset"] == ["true", "true", "false", "true", "ru", "dark"], r["afterReset"]
assert r["trayAtClose"] == "false", r
EOF

# ---- run 2: the stored toggles come back
run_app second "
return ['Сворачивать в трей', 'Показывать уведомления', 'Звуковые уведомления', 'Уведомлять о подключении'].map(pressed);
"
[[ "$(cat "$work/second.json")" == "[false,true,false,false]" ]] || fail "the second run shows $(cat "$work/second.json")"

count=$(ls "$shots"/settings-*.png | wc -l)
((count >= 7)) || fail "only $count settings screenshots in $shots"
echo "settings window test passed; screenshots: $shots/settings-*.png"
