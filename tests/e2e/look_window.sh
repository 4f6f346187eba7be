#!/usr/bin/env bash
# The look of every page in the real window under Xvfb, at the first window size (1280 x 800)
# and the smallest (1200 x 720), in Russian and English, in a network namespace with only
# loopback and the stand-ins for Xray and PowerShell.
#
# At each size and language the page script looks for text that leaves its box: text cut by
# an element that clips (overflow other than visible) or by the window, unless an element on
# the way asks for an ellipsis or can be scrolled to it, and text that runs past its own
# block. The sign-in page, with and without its error line, must not scroll at all. Besides:
# the server cards' status line, the security hero's state, the statistics mini-charts and
# server rows, and the embedded Inter faces, as WebKit computes them.
#
# Run 1, Russian, nothing stored: the sign-in page at both sizes, then sign in and store a
# connection history with long server names. Run 2: import a subscription with long names,
# connect, and go through the four pages at both sizes in Russian, then in English; sign out
# and see the English sign-in page at both sizes.
# Screenshots: build/window-shots/look-*.png.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

shots="$BUILD/window-shots"
mkdir -p "$WORK/steps" "$shots"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
use_window_connection_standins
start_account_service "$WORK/service"
make_test_certificates nerolan-look-test-ca "$(ip_echo_host)"
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
start_ip_echo_service "$WORK/echo" 198.51.100.5  # the tunnel carries traffic: the connected look
uuid=5a1f3e10-0000-4000-8000-00000000000
cat >"$WORK/subscription.txt" <<EOF
vless://${uuid}1@203.0.113.5:443?security=tls&sni=de.example.com#Frankfurt%20am%20Main%20Premium%20DE-1
vless://${uuid}2@203.0.113.6:443?security=tls&sni=nl.example.com#Amsterdam%20Premium%20Backbone%20NL-2
vless://${uuid}3@203.0.113.7:443?security=tls&sni=se.example.com#Stockholm%20Nordic%20Edge%20Gateway%20SE-3
vless://${uuid}4@203.0.113.8:443?security=tls&sni=x.example.com#%D0%9D%D0%BE%D0%B2%D0%BE%D1%81%D0%B8%D0%B1%D0%B8%D1%80%D1%81%D0%BA%20%D0%A6%D0%B5%D0%BD%D1%82%D1%80%D0%B0%D0%BB%D1%8C%D0%BD%D1%8B%D0%B9
EOF
start_subscription_server "$WORK/subscription.txt"

# A step "size-WxH" sets the window to that size; any other step is photographed.
on_step() {  # name window
  if [[ "$1" == size-* ]]; then
    local size=${1#size-}
    timeout 5 xdotool windowsize --sync "$2" "${size%x*}" "${size#*x}" || true
    sleep 1.2
  else
    shot "$2" "$shots/look-$1.png"
  fi
}

helpers="$(page_helpers 20000 300)
const style = (element, pseudo) => getComputedStyle(element, pseudo);
const CLIPS = ['hidden', 'clip', 'auto', 'scroll'];
const scrollable = (el, s) =>
  (['auto', 'scroll'].includes(s.overflowY) && el.scrollHeight > el.clientHeight + 1) ||
  (['auto', 'scroll'].includes(s.overflowX) && el.scrollWidth > el.clientWidth + 1);
const blockOf = (el) => { while (el.parentElement && style(el).display.startsWith('inline')) el = el.parentElement; return el; };
// WebKit gives the boxes inside an element with CSS zoom (the home page is drawn at 0.84 or
// 0.8) in that element's unzoomed pixels: scaled by the zoom of the element and its
// ancestors, they are in the window's pixels.
const zoomOf = (el) => { let z = 1; for (; el; el = el.parentElement) z *= parseFloat(style(el).zoom) || 1; return z; };
const scaled = (rect, z) => ({ left: rect.left * z, right: rect.right * z, top: rect.top * z, bottom: rect.bottom * z });
const describe = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
// Every text that leaves its box, as 'where: text'.
const overflowing = () => {
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (!text || node.parentElement.closest('svg, style, script')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const raw = range.getBoundingClientRect();
    if (raw.width === 0 || raw.height === 0) continue;
    const r = scaled(raw, zoomOf(node.parentElement));
    let fault = null;
    let ellipsis = false;
    let inScroller = false;
    for (let el = node.parentElement; el && el !== document.documentElement; el = el.parentElement) {
      const s = style(el);
      if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) { fault = 'hidden'; break; }
      if (s.textOverflow === 'ellipsis') ellipsis = true;
      if (CLIPS.includes(s.overflowX) || CLIPS.includes(s.overflowY)) {
        const z = zoomOf(el);
        const b = scaled(el.getBoundingClientRect(), z);
        const left = b.left + el.clientLeft * z;
        const top = b.top + el.clientTop * z;
        const out = r.left < left - 1 || r.right > left + el.clientWidth * z + 1 || r.top < top - 1 || r.bottom > top + el.clientHeight * z + 1;
        if (scrollable(el, s)) { inScroller = true; break; }
        if (out && !ellipsis) { fault = 'cut by ' + describe(el); break; }
      }
    }
    if (fault === 'hidden') continue;
    if (!fault && !inScroller && (r.right > innerWidth + 1 || r.bottom > innerHeight + 1 || r.left < -1 || r.top < -1)) fault = 'outside the window';
    if (!fault && !ellipsis) {
      const block = blockOf(node.parentElement);
      const b = scaled(block.getBoundingClientRect(), zoomOf(block));
      if (r.right > b.right + 1 || r.left < b.left - 1) fault = 'runs past ' + describe(block);
    }
    if (fault) found.push(describe(node.parentElement) + ' ' + fault + ': ' + text.slice(0, 60));
  }
  return found;
};
const settle = () => sleep(450); // pages fade in and the panel's list is measured
const interFaces = async () => {
  await document.fonts.ready;
  return [...document.fonts].filter((face) => face.family.replace(/\"/g, '') === 'Inter' && face.status === 'loaded').map((face) => face.weight).sort();
};
const signInPage = async (label) => {
  const page = await until('the sign-in page', () => \$('.auth-page'));
  await settle();
  const note = \$('.auth-secure-note').getBoundingClientRect();
  return {
    label,
    scrolls: page.scrollHeight > page.clientHeight || document.scrollingElement.scrollHeight > innerHeight,
    noteShown: note.bottom <= page.getBoundingClientRect().bottom,
    overflow: overflowing(),
  };
};
const signInPageBothWays = async (lang, size) => {
  const plain = await signInPage(lang + ' ' + size);
  await step(lang + '-signin-' + size);
  type(\$('.auth-form input[autocomplete=username]'), 'alice');
  type(\$('.auth-form input[type=password]'), 'wrong-pass');
  await sleep(50);
  \$('.auth-primary').click();
  await until('the refusal', () => \$('.auth-error'));
  const refused = await signInPage(lang + ' ' + size + ' with the error');
  await step(lang + '-signin-error-' + size);
  return [plain, refused];
};
"

run_look() {  # name script
  local log="$WORK/$1.log"
  NEROLAN_TEST_SCRIPT="$helpers
$2" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT=1 "$APP" >"$log" 2>&1 &
  local pid=$!
  end_at_exit "$pid"
  follow_steps "$log" "$WORK/$1.json" 300 on_step
  wait "$pid" || fail "$1: the program ended with code $?"
  reaped "$pid"
}

# ---- run 1: the Russian sign-in page, then a stored history with long names
run_look first "
const pages = [];
for (const size of ['1280x800', '1200x720']) {
  await step('size-' + size);
  pages.push(...await signInPageBothWays('ru', size));
}
await step('size-1280x800');
await signInIfAsked();
const now = Date.now();
const record = (index, server, country, city, minutes) => ({
  id: 'h' + index, server, country, city, connectedAt: new Date(now - index * 3600e3).toISOString(), durationSeconds: minutes * 60,
});
localStorage.setItem('nerolan_connection_history', JSON.stringify([
  record(1, 'Frankfurt am Main Premium DE-1', 'Germany', 'Frankfurt am Main Premium DE-1', 42),
  record(2, 'Amsterdam Premium Backbone NL-2', 'Netherlands', 'Amsterdam Premium Backbone NL-2', 15),
  record(3, 'Stockholm Nordic Edge Gateway SE-3', 'Sweden', 'Stockholm Nordic Edge Gateway SE-3', 7),
  record(4, 'Frankfurt am Main Premium DE-1', 'Germany', 'Frankfurt am Main Premium DE-1', 3),
]));
localStorage.setItem('nerolan_total_connections', '4');
localStorage.setItem('nerolan_total_session_seconds', '123456');
localStorage.setItem('nerolan_total_traffic', JSON.stringify({ downloadedBytes: 987654321098, uploadedBytes: 123456789012 }));
return { pages };
"

# ---- run 2: every page at both sizes in both languages, then the English sign-in page
run_look second "
await signInIfAsked();
nav(3);
const input = await until('the link box', () => \$('.settings-subscription-controls input'));
type(input, '$SUBSCRIPTION_URL');
\$('.settings-subscription-controls .primary').click();
await until('four servers', () => \$\$('.premium-location-card').length === 4);
await press(true);
const checks = {};
const pages = [];
const faces = await interFaces();
const walk = async (lang) => {
  for (const size of ['1280x800', '1200x720']) {
    await step('size-' + size);
    for (const [index, name, selector] of [[0, 'home', '.dashboard'], [1, 'security', '.security-page'], [2, 'statistics', '.statistics-page'], [3, 'settings', '.settings-premium-page']]) {
      nav(index);
      const page = await until(name, () => \$(selector));
      await settle();
      pages.push({ label: [lang, size, name].join(' '), overflow: overflowing() });
      if (name === 'home') {
        // The servers here answer no probe (nothing but loopback): every card says so.
        const line = \$('.premium-location-card .location-left small');
        checks[lang + ' ' + size + ' status line'] = [line.className, style(line).fontSize, style(line).color];
      }
      if (name === 'security') {
        const state = \$('.security-connection-copy b');
        checks[lang + ' ' + size + ' security state'] = [style(state).fontSize, style(state).color];
      }
      if (name === 'statistics') {
        const line = \$('.mini-chart i');
        checks[lang + ' ' + size + ' mini-chart'] = {
          line: [style(line).height, style(line).boxShadow],
          dots: [style(line, '::before').width, style(line, '::before').height, style(line, '::before').boxShadow.split('px, ').length],
        };
        checks[lang + ' ' + size + ' server name width'] = Math.round(\$('.statistics-server-name').getBoundingClientRect().width);
      }
      await step([lang, name, size].join('-'));
      if (name === 'settings') {
        page.scrollTop = page.scrollHeight;
        await settle();
        pages.push({ label: [lang, size, 'settings bottom'].join(' '), overflow: overflowing() });
        await step([lang, 'settings-bottom', size].join('-'));
        page.scrollTop = 0;
      }
    }
  }
};
await walk('ru');
\$\$('.nero-select-trigger')[0].click();
const menu = await until('the language menu', () => \$('.nero-select-menu'));
[...menu.querySelectorAll('button')].find((button) => button.textContent === 'English').click();
await until('English', () => \$('.settings-premium-heading h1').textContent === 'Settings');
await walk('en');
nav(0);
await until('the home page', () => \$('.connect-button'));
await press(false);
nav(3);
(await until('the sign-out row', () => \$('.settings-logout-row'))).click();
for (const size of ['1280x800', '1200x720']) {
  await step('size-' + size);
  pages.push(...await signInPageBothWays('en', size));
}
return { faces, checks, pages };
"

python3 - "$WORK/first.json" "$WORK/second.json" <<'EOF' || fail "the look is wrong (see above)"
import json, sys
first, second = (json.load(open(path)) for path in sys.argv[1:3])
faults = []
for page in first["pages"] + second["pages"]:
    for text in page.get("overflow", []):
        faults.append(f"{page['label']}: {text}")
    if page.get("scrolls"):
        faults.append(f"{page['label']}: the sign-in page scrolls")
    if page.get("noteShown") is False:
        faults.append(f"{page['label']}: the secure-authorization note is cut")
if second["faces"] != ["400", "600", "700", "800", "900"]:
    faults.append(f"the embedded Inter faces loaded: {second['faces']}")
for key, value in second["checks"].items():
    if key.endswith(" status line") and value != ["server-offline", "7px", "rgba(191, 184, 206, 0.6)"]:
        faults.append(f"{key}: the server card's status line is {value}")
    if key.endswith(" security state") and value != ["14px", "rgb(66, 232, 170)"]:
        faults.append(f"{key}: the protected state is {value}")
    if key.endswith(" mini-chart") and (value["line"] != ["2px", "none"] or value["dots"] != ["4px", "4px", 5]):
        faults.append(f"{key}: {value}")
for lang in ("ru", "en"):
    wide, narrow = (second["checks"][f"{lang} {size} server name width"] for size in ("1280x800", "1200x720"))
    if wide < narrow:
        faults.append(f"{lang}: server names get {wide} px at 1280 x 800 but {narrow} px at 1200 x 720")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF
echo "look window test passed; screenshots: $shots/look-*.png"
