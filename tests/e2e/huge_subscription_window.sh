#!/usr/bin/env bash
# A subscription of 100 000 servers in the real window under Xvfb, in a network namespace with
# only loopback: the import keeps the first 5000 with a message that names the count, draws
# only the cards near the visible part of the list, and the page goes on answering (a page
# switch, scrolling to the last card); the web process stays alive and below 1.5 GiB. The
# link is stored, and the next start loads the list again from it the same way. Also: the web
# view's URL parser, which the import uses for internationalised hosts, gives their ASCII form.
# Screenshots: build/window-shots/huge-*.png.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"

shots="$BUILD/window-shots"
mkdir -p "$WORK/steps" "$shots"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NEROLAN_DATA_DIR="$WORK/data"
export NEROLAN_PS_LOG="$WORK/ps"
export PATH="$NEROLAN_STANDINS:$PATH"
start_account_service "$WORK/service"
make_test_certificates nerolan-huge-test-ca
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
python3 - "$WORK/subscription.txt" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    for i in range(100000):
        out.write(f"vless://5a1f3e10-0000-4000-8000-{i:012d}@198.51.100.{i % 250 + 1}:{1000 + i % 50000}"
                  f"?security=tls&sni=s{i}.example.com#Server%20{i}\n")
EOF
start_subscription_server "$WORK/subscription.txt"

# Resident memory of the program and every process below it, in KiB.
tree_rss() {  # PID
  local pid=$1 total child
  total=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  for child in $(pgrep -P "$pid"); do total=$((total + $(tree_rss "$child"))); done
  echo "$total"
}

on_step() {  # name window
  shot "$2" "$shots/huge-$1.png"
  if [[ "$1" == *-imported ]]; then tree_rss "$app_pid" >"$WORK/rss-$1"; fi
}

run_huge() {  # name script
  local log="$WORK/$1.log"
  NEROLAN_TEST_SCRIPT="$(page_helpers 120000 300)
const cards = () => \$\$('.premium-location-card');
const count = () => Number(\$('.network-stats strong')?.textContent);
$2" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT=1 "$APP" >"$log" 2>&1 &
  app_pid=$!
  end_at_exit "$app_pid"
  follow_steps "$log" "$WORK/$1.json" 300 on_step
  wait "$app_pid" || fail "$1: the program ended with code $?"
  reaped "$app_pid"
}

after_import='
const drawn = cards().length;
const list = $(".premium-server-list");
list.scrollTop = list.scrollHeight;
list.dispatchEvent(new Event("scroll"));
const last = await until("the last card", () => cards().find((card) => card.dataset.serverId.endsWith(":4999")));
const lastText = last.textContent;
nav(2);
await until("the statistics page", () => $(".statistics-page"));
nav(0);
await until("the home page again", () => $(".premium-server-list"));
'

run_huge first "
await signInIfAsked();
nav(3);
const input = await until('the link box', () => \$('.settings-subscription-controls input'));
type(input, '$SUBSCRIPTION_URL');
\$('.settings-subscription-controls .primary').click();
const message = (await until('the message', () => \$('.app-error'))).textContent;
await until('5000 servers', () => count() === 5000);
await step('first-imported');
$after_import
const stored = (await window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({ cmd: 'load_subscription_url', args: {} }))).value;
// The interface gives internationalised hosts their ASCII form through this parser of the web view.
const idna = new URL('http://пример.рф/').hostname;
return { message, drawn, lastText, stored, idna };
"

run_huge second "
await signInIfAsked();
await until('5000 servers from the stored link', () => count() === 5000);
await step('second-imported');
$after_import
return { drawn, lastText };
"

python3 - "$WORK/first.json" "$WORK/second.json" "$SUBSCRIPTION_URL" "$WORK/rss-first-imported" "$WORK/rss-second-imported" <<'EOF' || fail "the huge subscription: $(cat "$WORK/first.json" "$WORK/second.json")"
import json, sys
first, second = (json.load(open(path)) for path in sys.argv[1:3])
assert first["message"] == "В подписке 100\u00a0000 серверов: оставлены первые 5\u00a0000, остальные пропущены.", first
for run in (first, second):
    assert 0 < run["drawn"] < 100, run
    assert run["lastText"].startswith("VPN Server") and "Server 4999" in run["lastText"], run
assert first["stored"] == sys.argv[3], first
assert first["idna"] == "xn--e1afmkfd.xn--p1ai", first
for path in sys.argv[4:6]:
    kib = int(open(path).read())
    assert 0 < kib < 1.5 * 1024 * 1024, f"{path}: {kib} KiB"
EOF
echo "huge subscription window test passed; screenshots: $shots/huge-*.png"
