#!/usr/bin/env bash
# The settings page in the real window under Xvfb, inside a network namespace that has only
# loopback (the account stand-in tests/support/account_service.py signs the user in).
#
# Run 1, Russian, nothing stored: the page's look as WebKit computes it (grid, toggles,
# dropdown, rows, update row), both ends of the page in Russian and, after choosing English
# from the language menu, in English; the own toggles stored; the update check, which cannot
# reach the release address from this namespace, fails and says why; the reset returns to
# Russian and the defaults. Last, with "minimize to tray" off, the title bar's close button
# ends the program by itself.
# Run 2, after that restart: the page shows the stored toggles again.
# Screenshots: build/window-shots/settings-*.png.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

shots="$BUILD/window-shots"
mkdir -p "$WORK/steps" "$shots"
export NEROLAN_DATA_DIR="$WORK/data"
export NEROLAN_PS_LOG="$WORK/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
# Without compositing the web view paints every change at once, also under Xvfb.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

start_account_service "$WORK/service"

# Each step the page reports is photographed (steps named *-small also at the minimum size
# 1200 x 720).
photograph_step() {  # name window
  shot "$2" "$shots/$1.png"
  if [[ "$1" == *-small ]]; then shot_at_smallest "$2" "$shots/$1-1200x720.png"; fi
}

# Runs the program with a page script until it prints its result, photographing its steps.
# With "ends-itself" the program must then end on its own with code 0; otherwise the test
# ends it through the quit file.
run_app() {  # name script [ends-itself]
  local name="$1" script="$2" ending="${3:-}" log="$WORK/$1.log"
  rm -f "$WORK/quit"
  : >"$log"
  NEROLAN_TEST_SCRIPT="$helpers
$script" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT_FILE="$WORK/quit" "$APP" >"$log" 2>&1 &
  app_pid=$!
  end_at_exit "$app_pid"
  follow_steps "$log" "$WORK/$name.json" 180 photograph_step
  if [[ "$ending" == ends-itself ]]; then
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "$name: the close button left the program running"
  else
    touch "$WORK/quit"
  fi
  wait "$app_pid" || fail "$name: the program ended with $?"
  reaped "$app_pid"
}

helpers="$(page_helpers 15000 500)
await signInIfAsked();
nav(3);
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

python3 - "$WORK/first.json" <<'EOF' || fail "the first run answered $(cat "$WORK/first.json")"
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
# Only loopback is up: the release address does not resolve.
assert r["update"] == {"state": "Update check failed", "error": "the update manifest could not be fetched: Couldn't resolve host name"}, r["update"]
assert r["afterReset"] == ["true", "true", "false", "true", "ru", "dark"], r["afterReset"]
assert r["trayAtClose"] == "false", r
EOF

# ---- run 2: the stored toggles come back
run_app second "
return ['Сворачивать в трей', 'Показывать уведомления', 'Звуковые уведомления', 'Уведомлять о подключении'].map(pressed);
"
[[ "$(cat "$WORK/second.json")" == "[false,true,false,false]" ]] || fail "the second run shows $(cat "$WORK/second.json")"

count=$(ls "$shots"/settings-*.png | wc -l)
((count >= 7)) || fail "only $count settings screenshots in $shots"
echo "settings window test passed; screenshots: $shots/settings-*.png"
