#!/usr/bin/env bash
# The start-up update dialog in the real window, inside a network namespace that has only
# loopback: after signing in (tests/support/account_service.py) the dialog finds version 0.6.0
# in a manifest on a loopback HTTPS server (tests/support/update_server.py, a certificate of a
# test authority trusted through NEROLAN_TEST_CA_FILE), signed with a minisign key made here
# (NEROLAN_TEST_UPDATE_URL, NEROLAN_TEST_UPDATE_PUBKEY). The install button downloads the
# package, which the server sends slowly, so the progress bar moves; the signature verifies, and
# on Linux the install step ends the dialog in its error state with the Linux install error.
# Then the settings page's update row checks by hand, offers the same version and fails its
# install the same way. Photographed: build/window-shots/update-*.png, settings-update-*.png.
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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/service" "$work/served" "$work/steps" "$shots"
export NEROLAN_DATA_DIR="$work/data"
export NEROLAN_PS_LOG="$work/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log" >&2; tail -30 "$log" >&2; }; done
  exit 1
}

# A test authority and a certificate for 127.0.0.1.
quiet() { "$@" >/dev/null 2>&1 || fail "$* failed"; }
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 2 -subj /CN=nerolan-update-test-ca
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj /CN=127.0.0.1
quiet openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/server.ext"

# The release: a 4 MB package signed with a key of this run.
package="Nerolan_0.6.0_amd64.bin"
head -c 4000000 /dev/urandom >"$work/served/$package"
quiet minisign -G -W -p "$work/update.pub" -s "$work/update.sec"
quiet minisign -S -s "$work/update.sec" -m "$work/served/$package" -x "$work/package.minisig" \
  -t "timestamp:1765000000	file:$package"

python3 "$support/update_server.py" "$work/server.pem" "$work/server.key" "$work/served" >"$work/ports" 2>"$work/update-server.log" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$work/ports" ]] && break; sleep 0.05; done
read -r port _ <"$work/ports" || fail "the update server did not start"
python3 - "$work/served/latest.json" "https://127.0.0.1:$port/slow/$package" "$(base64 -w0 "$work/package.minisig")" <<'PY'
import json, sys
json.dump({"version": "0.6.0", "notes": "  Faster connect and a new server list.  ", "pub_date": "2026-12-01T10:00:00Z",
           "platforms": {"linux-x86_64": {"url": sys.argv[2], "signature": sys.argv[3]}}}, open(sys.argv[1], "w"))
PY

python3 "$support/account_service.py" "$work/service" >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [[ -f "$work/service/port" ]] && break; sleep 0.05; done
[[ -f "$work/service/port" ]] || fail "the account stand-in did not start"

export NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$work/service/port")"
export NEROLAN_TEST_CA_FILE="$work/ca.pem"
export NEROLAN_TEST_UPDATE_URL="https://127.0.0.1:$port/files/latest.json"
export NEROLAN_TEST_UPDATE_PUBKEY="$(base64 -w0 "$work/update.pub")"
export NEROLAN_TEST_STEP_DIR="$work/steps"

script="
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (what, test, ms = 30000) => {
  for (let waited = 0; waited < ms; waited += 20) {
    const value = test();
    if (value) return value;
    await sleep(20);
  }
  throw new Error('timed out waiting for ' + what);
};
const step = (name) => window.webkit.messageHandlers.nerolanTestStep.postMessage(name);
const type = (element, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(element, value);
  element.dispatchEvent(new Event('input', { bubbles: true }));
};
await until('the sign-in form', () => document.querySelector('.auth-form'));
type(document.querySelector('.auth-form input[autocomplete=username]'), 'alice');
type(document.querySelector('.auth-form input[type=password]'), 'right-pass');
await sleep(50);
document.querySelector('.auth-primary').click();
const modal = await until('the update dialog', () => document.querySelector('.nero-auto-update-modal'));
const offered = {
  title: modal.querySelector('h2').textContent,
  notes: modal.querySelector('.nero-auto-update-notes')?.textContent ?? null,
  buttons: [...modal.querySelectorAll('.nero-auto-update-actions button')].map((b) => b.textContent.trim()),
};
await step('update-available');
const widths = [];
const sampler = setInterval(() => {
  const fill = document.querySelector('.nero-auto-update-progress-fill');
  if (fill && widths[widths.length - 1] !== fill.style.width) widths.push(fill.style.width);
}, 10);
document.querySelector('.nero-auto-update-now').click();
await until('the bar under way', () => {
  const fill = document.querySelector('.nero-auto-update-progress-fill');
  const percent = fill ? parseFloat(fill.style.width) : 0;
  return percent >= 15 && percent <= 60;
});
await step('update-downloading');
const error = await until('the error state', () => document.querySelector('.nero-auto-update-modal .settings-update-error'));
clearInterval(sampler);
await sleep(300);
await step('update-error');
const dialog = { offered, widths, error: error.textContent, title: document.querySelector('.nero-auto-update-modal h2').textContent };

// The settings row: a check by hand offers the same version; its install fails the same way.
document.querySelector('.nero-auto-update-later').click();
await until('the dialog gone', () => !document.querySelector('.nero-auto-update-modal'));
document.querySelectorAll('.main-nav button')[3].click();
(await until('the update row', () => document.querySelector('.settings-update-row .settings-update-button'))).click();
await until('the row offering 0.6.0', () => document.querySelector('.settings-update-state')?.textContent === '0.6.0');
document.querySelector('.settings-update-row').scrollIntoView({ block: 'center' });
await sleep(300);
await step('settings-update-available');
document.querySelector('.settings-update-button.install').click();
const overlay = !!(await until('the download overlay', () => document.querySelector('.nero-update-overlay')));
const rowError = await until('the row error', () => document.querySelector('.settings-update-error'));
document.querySelector('.settings-update-row').scrollIntoView({ block: 'center' });
await sleep(300);
await step('settings-update-error');
const row = { overlay, state: document.querySelector('.settings-update-state').textContent, error: rowError.textContent };
return { ...dialog, row };
"

: >"$work/app.log"
NEROLAN_TEST_SCRIPT="$script" NEROLAN_TEST_QUIT=1 "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
window=""
taken=()
while kill -0 "$app_pid" 2>/dev/null; do
  while read -r name; do
    [[ " ${taken[*]} " == *" $name "* ]] && continue
    [[ -n "$window" ]] || window="$(timeout 20 xdotool search --sync --name '^Nerolan$' | head -1)"
    sleep 0.3
    read -r x y w h < <(xwininfo -id "$window" | awk -F: '
      /Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /Width/ {w=$2} /Height/ {h=$2}
      END {gsub(/ /,"",x); gsub(/ /,"",y); gsub(/ /,"",w); gsub(/ /,"",h); print x, y, w, h}')
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/$name.png"
    taken+=("$name")
    touch "$work/steps/$name.done"
  done < <(sed -n 's/^NEROLAN_TEST_STEP //p' "$work/app.log")
  grep -q '^NEROLAN_TEST_\(RESULT\|ERROR\)' "$work/app.log" && break
  sleep 0.05
done
wait "$app_pid" || fail "the program ended with $?"
grep -q '^NEROLAN_TEST_ERROR' "$work/app.log" && fail "the page script failed: $(grep '^NEROLAN_TEST_ERROR' "$work/app.log")"
result="$(sed -n 's/^NEROLAN_TEST_RESULT //p' "$work/app.log" | head -1)"
[[ -n "$result" ]] || fail "no answer from the page"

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
