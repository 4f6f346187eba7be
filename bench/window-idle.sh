#!/usr/bin/env bash
# The program's window at rest and its probes as the interface drives them, under Xvfb in a
# network namespace holding only loopback (and a veth pair behind which silent servers lie),
# with the stand-ins for Xray and PowerShell:
# - a probe cycle over 20, 100 and 300 servers, half of them silent: the time from the list's
#   arrival until every answering server's figure on screen shows in the server panel (long lists
#   are drawn as a window of cards), against the goal
#   of 0.3 s after its answer (the answers come in well under a millisecond here);
# - connected, visible home page with someone at the window (a pointer move every second keeps
#   the ambient motion playing): CPU (% of one core) and wake-ups (context switches per second)
#   of the program with its web processes, against a minimal WebKitGTK window showing a static
#   page;
# - connected, visible, idle home page (left alone: the ambient motion rests 20 s after the last
#   sign of someone at the window): the same figures, and the resident memory's slope;
# - the same idle home page with 5 000 servers (half silent): the same figures;
# - the bridge requests the page sends for its probes, per 5 s cycle, at rest with 300 and with
#   5 000 servers, against the goal of one;
# - connected, window hidden in the tray, 300 servers: the same figures, against the goals. The
#   run has a session bus of its own with a bare tray host on it (tests/e2e/tray_watcher.py), so
#   that the close button hides the window into the tray; the run fails unless the page reports
#   itself hidden and no window of the program is viewable through that whole period.
# The Xray stand-in the program starts is not counted.
# NEROLAN_BENCH_IDLE_SECONDS sets each measuring period (60 s unless given);
# NEROLAN_BENCH_MEMORY_SECONDS how long the idle home page stays on screen while its resident
# memory is sampled (the measuring period unless given; the slope wants an hour: 3600).
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "window-idle: skipped: the silent servers need a network namespace (root)"; exit 0; }
: "${NEROLAN_CLI:?run through scripts/bench}"
export NEROLAN_STANDINS="${NEROLAN_STANDINS:-$(cd "$(dirname "$0")/../tests/standins" && pwd)}"
source "$(dirname "$0")/../tests/e2e/lib.bash"
if [[ "${1:-}" != --on-screen && "${1:-}" != --in-namespace ]]; then
  cmake --build "$BUILD" --target nerolan-e2e >/dev/null
fi
run_on_virtual_screen 1920x1080 --loopback-only --session-bus -- "$@"
period=${NEROLAN_BENCH_IDLE_SECONDS:-60}
memory_period=${NEROLAN_BENCH_MEMORY_SECONDS:-$period}
resting_period=$((memory_period > period ? memory_period : period))

# Silent servers lie behind a gateway whose hardware address nobody owns: their packets leave
# through one end of a veth pair and the other end drops them, without a word back.
ip link add nlsilent0 type veth peer name nlsilent1
ip addr add 198.18.60.1/24 dev nlsilent0
ip link set nlsilent0 up
ip link set nlsilent1 up
ip neigh replace 198.18.60.2 lladdr 02:00:5e:00:53:01 dev nlsilent0 nud permanent
ip route add 198.18.61.0/24 via 198.18.60.2 dev nlsilent0
ip route add 198.18.64.0/18 via 198.18.60.2 dev nlsilent0

use_window_connection_standins
export XDG_RUNTIME_DIR="$WORK/runtime" NO_AT_BRIDGE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The tray host: with it the close button hides the window instead of minimising it.
/usr/bin/python3 "$(dirname "$0")/../tests/e2e/tray_watcher.py" >"$WORK/watcher.log" 2>&1 &
end_at_exit $!
wait_until grep -qs '^ready' "$WORK/watcher.log" || fail "the tray host did not start"
make_test_certificates nerolan-bench-ca
export NEROLAN_TEST_CA_FILE="$WORK/ca.pem"
start_account_service "$WORK/account"

# The answering servers (bench/answering_servers.py), each port on every loopback address.
/usr/bin/python3 "$(dirname "$0")/answering_servers.py" >"$WORK/ports" &
end_at_exit $!
wait_until test -s "$WORK/ports" || fail "the answering servers did not start"
read -ra ports <"$WORK/ports"
subscription() {  # COUNT FILE: COUNT servers, every other one silent; each list's own ids
  local i uuid lines=()
  uuid=5a1f3e10-0000-4000-8000-$(printf %012d "$1")
  for ((i = 0; i < $1; i++)); do
    local k=$((i / 2))
    if ((i % 2 == 0)); then
      lines+=("vless://$uuid@127.1.$((k / 250)).$((k % 250 + 1)):${ports[$((k % 150))]}?security=tls&sni=a.example#live-$i")
    else
      lines+=("vless://$uuid@198.18.$((64 + k / 250)).$((k % 250 + 1)):443?security=tls&sni=a.example#dead-$i")
    fi
  done
  printf '%s\n' "${lines[@]}" | base64 -w 76 >"$2"
}
subscription 20 "$WORK/sub.txt"
start_subscription_server "$WORK/sub.txt"

# NEROLAN_BENCH_PAGE_STYLE (diagnosis only): a style sheet laid over the page, to see what a
# change of the look would save.
page_style=$(python3 -c 'import json, os; print(json.dumps(os.environ.get("NEROLAN_BENCH_PAGE_STYLE", "")))')
helpers="$(page_helpers 30000 0)
document.head.append(Object.assign(document.createElement('style'), { textContent: $page_style }));"'
const cards = () => $$(".premium-location-card");
// Long lists are drawn as a window of cards: the answering servers whose cards exist (those on
// screen and near it) are the ones whose figures can show.
const liveCards = () => cards().filter((c) => /live-/.test(c.textContent));
const allShown = () => liveCards().length > 0 && liveCards().every((c) => /\d+ ms$/.test(c.textContent));
const listed = (count) => $(".network-stats strong")?.textContent === String(count) && cards().length > 0;
// Imports the served list and answers how long after its cards appeared every answering
// server on screen showed a figure.
const importAndTime = async (count) => {
  nav(3);
  const input = await until("the link box", () => $(".settings-subscription-controls input"));
  type(input, "'"$SUBSCRIPTION_URL"'?" + count);
  $(".settings-subscription-controls .primary").click();
  await until(count + " servers", () => listed(count), 30000, 5);
  const since = performance.now();
  await until("every answering figure of " + count, allShown, 30000, 5);
  return performance.now() - since;
};
await signInIfAsked();
// The bridge requests the page sends, by command (its probes among them).
const sent = {};
const bridgeHandler = window.webkit.messageHandlers.nerolan;
const bridgePost = bridgeHandler.postMessage.bind(bridgeHandler);
bridgeHandler.postMessage = (text) => {
  try { const cmd = JSON.parse(text).cmd; sent[cmd] = (sent[cmd] ?? 0) + 1; } catch {}
  return bridgePost(text);
};
const sentSince = (before) => Object.fromEntries(Object.entries(sent).map(([cmd, n]) => [cmd, n - (before[cmd] ?? 0)]).filter(([, n]) => n > 0));
'
script="$helpers"'
const cycle = {};
for (const count of [20, 100, 300]) {
  await step("list-" + count);
  cycle[count] = await importAndTime(count);
  await sleep(6000);
}
nav(0);
cards()[0].click();
await press(true);
// Each measurement runs outside while the page only waits (the step itself is over at once).
await step("playing");
for (const end = performance.now() + '"$(((period + 10) * 1000))"'; performance.now() < end; ) {
  document.dispatchEvent(new Event("pointermove"));
  await sleep(1000);
}
await step("visible");
let before = { ...sent };
let began = performance.now();
await sleep('"$(((resting_period + 30) * 1000))"');
const requests = { visible: { sent: sentSince(before), seconds: (performance.now() - began) / 1000 } };
// The same at rest with 5 000 servers: imported, then the home page left alone.
await step("list-5000");
await importAndTime(5000);
nav(0);
await step("visible-5000");
before = { ...sent };
began = performance.now();
await sleep('"$(((period + 30) * 1000))"');
requests.visible5000 = { sent: sentSince(before), seconds: (performance.now() - began) / 1000 };
// Back to the 300 servers for the hidden period.
await step("list-300");
await importAndTime(300);
nav(0);
$(".window-close").click();
await until("the page to be hidden", () => document.visibilityState === "hidden", 10000);
await step("hidden");
await sleep('"$(((period + 10) * 1000))"');
return { cycle, requests, hiddenAtEnd: document.visibilityState === "hidden" };
'

# Per process of the tree (a process and every descendant): "PID TICKS 0 RSS-KIB", and per
# thread "PID/TID 0 SWITCHES 0 PROCESS:THREAD TICKS" (THREAD "main" for a process's main
# thread). Threads that come and go within a period are not counted.
# The Xray stand-in (a child of the program, on its runtime.json) is not the program: left out.
tree_pids() {
  local pid=$1 child
  grep -qa runtime.json "/proc/$pid/cmdline" 2>/dev/null && return
  echo "$pid"
  for child in $(pgrep -P "$pid"); do tree_pids "$child"; done
}
tree_usage() {  # PID
  local pid
  for pid in $(tree_pids "$1"); do
    [[ -r /proc/$pid/stat ]] || continue
    echo "$pid $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0) 0" \
      "$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)"
    local task
    # A thread or process may end while it is read: the error redirections come before the
    # input redirections, which bash applies (and complains about) in order.
    for task in /proc/"$pid"/task/*; do  # each thread's switches, as thread PID/TID
      # The thread's name may hold spaces: its ticks are read after the name's closing bracket.
      echo "$pid/${task##*/} 0 $(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$task/status" 2>/dev/null || echo 0) 0" \
        "$(tr ' ' _ 2>/dev/null <"/proc/$pid/comm"):$( ((${task##*/} == pid)) && echo main || tr ' ' _ 2>/dev/null <"$task/comm")" \
        "$(sed 's/.*) //' "$task/stat" 2>/dev/null | awk '{ print $12 + $13 }' || echo 0)"
    done
  done
}
measure() {  # NAME PID [SETTLE]: CPU % and wake-ups per second over $period (processes there at both ends), memory slope
  local start end
  sleep "${3:-5}"  # settle
  tree_usage "$2" >"$WORK/$1.before"
  start=$EPOCHREALTIME
  sleep "$period"
  tree_usage "$2" >"$WORK/$1.after"
  end=$EPOCHREALTIME
  python3 - "$WORK/$1.before" "$WORK/$1.after" "$start" "$end" "$1" "$(getconf CLK_TCK)" >>"$WORK/usage" <<'PY'
import sys
read = lambda f: {l.split()[0]: list(map(float, l.split()[1:4])) for l in open(f) if l.strip()}
names = {l.split()[0]: l.split()[4] for l in open(sys.argv[2]) if len(l.split()) > 4}
before, after = read(sys.argv[1]), read(sys.argv[2])
secs, hz = float(sys.argv[4]) - float(sys.argv[3]), float(sys.argv[6])
both = before.keys() & after.keys()
cpu = sum(after[p][0] - before[p][0] for p in both) / hz / secs * 100
wake = sum(after[p][1] - before[p][1] for p in both) / secs
rss0, rss1 = sum(before[p][2] for p in both) / 1024, sum(after[p][2] for p in both) / 1024
print(f"{sys.argv[5]} {cpu:.2f} {wake:.0f} {(rss1 - rss0) / (secs / 60):.2f} {rss1:.0f}")
busiest = sorted(((after[p][1] - before[p][1]) / secs, names[p]) for p in both if p in names)[-6:]
ticks = lambda f: {l.split()[0]: float(l.split()[5]) for l in open(f) if len(l.split()) > 5}
t0, t1 = ticks(sys.argv[1]), ticks(sys.argv[2])
hungriest = sorted(((t1[p] - t0[p]) / hz / secs * 100, names[p]) for p in t0.keys() & t1.keys() if p in names)[-6:]
with open(sys.argv[2] + ".threads", "w") as out:
    out.write(", ".join(f"{name} {rate:.1f}/s" for rate, name in reversed(busiest) if rate > 0))
    out.write("; CPU: " + ", ".join(f"{name} {pct:.2f} %" for pct, name in reversed(hungriest) if pct > 0))
PY
  cp "$WORK/$1.after.threads" "$WORK/$1.threads"
}

# The resident memory of the program and its web processes (MiB) every minute (every 5 s in
# a run shorter than ten minutes) over $memory_period, once the motion has come to rest:
# "SECONDS MIB" lines.
trace_memory() {  # PID
  local every=$((memory_period >= 600 ? 60 : 5)) started=$SECONDS
  sleep 25
  while :; do
    echo "$((SECONDS - started - 25)) $(tree_usage "$1" | awk 'NF == 4 { kib += $4 } END { printf "%.1f", kib / 1024 }')" >>"$WORK/memory"
    ((SECONDS - started - 25 + every <= memory_period)) || break
    sleep "$every"
  done
}

# Whether a window of the program is viewable (the hidden stage fails if one ever is).
viewable_window() { xdotool search --onlyvisible --name '^Nerolan$' >/dev/null 2>&1; }
watch_hidden() {  # SECONDS: notes in $WORK/shown each time a window of the program is viewable
  local end=$((SECONDS + $1))
  while ((SECONDS < end)); do
    viewable_window && date +%T >>"$WORK/shown"
    sleep 1
  done
}

measuring=()
on_step() {
  local app
  app=$(pgrep -f -n "$APP")  # once: a second pgrep running beside it would match the first
  case "$1" in
    list-*) subscription "${1#list-}" "$WORK/sub.txt" ;;
    visible-5000)
      measure "$1" "$app" 25 &  # once the ambient motion has come to rest
      measuring+=($!)
      ;;
    visible)
      grep -q '^registered ' "$WORK/watcher.log" || fail "the tray icon did not register with the tray host"
      measure "$1" "$app" 25 &  # once the ambient motion has come to rest
      measuring+=($!)
      trace_memory "$app" &
      measuring+=($!)
      ;;
    hidden)
      viewable_window && fail "the close button left the window shown"
      watch_hidden $((period + 5)) &
      measuring+=($!)
      ;;&
    playing | hidden)
      measure "$1" "$app" &
      measuring+=($!)
      ;;
  esac
}
run_page_script idle "$script" on_step $((3 * 20 + 3 * period + resting_period + 240))
# A job bash has already reaped (its table of finished jobs is bounded, which a long run can
# overflow) is "not a child" (127) and is done; any other failure fails the run.
for pid in "${measuring[@]}"; do wait "$pid" || (($? == 127)); done
[[ ! -s "$WORK/shown" ]] || fail "a window of the program was viewable while hidden in the tray, at $(tr '\n' ' ' <"$WORK/shown")"
/usr/bin/python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1]))["hiddenAtEnd"] else 1)' "$WORK/idle.json" ||
  fail "the page was no longer hidden at the end of the hidden period"

# The floor: a minimal WebKitGTK window showing a static page, measured the same way.
cat >"$WORK/static.py" <<'PY'
import gi
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2
window = Gtk.Window(title="static"); window.set_default_size(1280, 800)
view = WebKit2.WebView(); window.add(view)
view.load_html("<html><body style='background:#0b0819;color:#eee'><h1>Nerolan</h1><p>static</p></body></html>", None)
window.connect("destroy", Gtk.main_quit); window.show_all(); Gtk.main()
PY
/usr/bin/python3 "$WORK/static.py" >"$WORK/static.log" 2>&1 &
static=$!
end_at_exit "$static"
measure static "$static"
kill "$static"

python3 - "$WORK/idle.json" "$WORK/usage" "$period" "$WORK" "$WORK/memory" <<'PY'
import json, sys
cycle = json.load(open(sys.argv[1]))["cycle"]
usage = {line.split()[0]: list(map(float, line.split()[1:])) for line in open(sys.argv[2])}
period = sys.argv[3]
print("| probes as the interface drives them: list shown until every answering figure shows | s | goal s | ratio |")
print("|---|---|---|---|")
for count in ("20", "100", "300"):
    s = cycle[count] / 1000
    print(f"| {count} servers, half silent | {s:.2f} | 0.3 | {s / 0.3:.1f} |")
fcpu, fwake = usage["static"][0], usage["static"][1]
print()
print(f"| window at rest, {period} s each | CPU % of a core | wake-ups/s | floor: static page CPU % / wake-ups/s | goal |")
print("|---|---|---|---|---|")
vis, hid, play = usage["visible"], usage["hidden"], usage["playing"]
print(f"| connected, visible home page, someone at the window (motion playing) | {play[0]:.2f} | {play[1]:.0f} | {fcpu:.2f} / {fwake:.0f} | |")
print(f"| connected, visible, idle home page (motion at rest), 300 servers | {vis[0]:.2f} | {vis[1]:.0f} | {fcpu:.2f} / {fwake:.0f} | CPU under 5 |")
big = usage["visible-5000"]
print(f"| visible, idle home page (motion at rest), 5 000 servers | {big[0]:.2f} | {big[1]:.0f} | {fcpu:.2f} / {fwake:.0f} | CPU under 10 |")
print(f"| connected, hidden in the tray, 300 servers | {hid[0]:.2f} | {hid[1]:.0f} | {fcpu:.2f} / {fwake:.0f} | at most 0.1 % and 5/s above the floor |")
samples = [tuple(map(float, line.split())) for line in open(sys.argv[5]) if len(line.split()) == 2]
def slope(points):  # least squares, MiB per minute
    if len(points) < 2: return 0.0
    n = len(points); mt = sum(t for t, _ in points) / n; mm = sum(m for _, m in points) / n
    den = sum((t - mt) ** 2 for t, _ in points)
    return sum((t - mt) * (m - mm) for t, m in points) / den * 60 if den else 0.0
half = [p for p in samples if p[0] >= samples[-1][0] / 2]
print(f"| resident memory, idle home page, {samples[-1][0] / 60:.0f} min | {samples[0][1]:.0f} MiB at rest, {samples[-1][1]:.0f} MiB at the end"
      f" (most {max(m for _, m in samples):.0f}) | slope {slope(samples):+.2f} MiB/min over the whole, {slope(half):+.2f} over the second half | | |")
requests = json.load(open(sys.argv[1]))["requests"]
print()
print("| bridge requests of the probes, at rest | per 5 s cycle | floor (goal) | all requests per s |")
print("|---|---|---|---|")
for key, label in (("visible", "300 servers"), ("visible5000", "5 000 servers")):
    r = requests[key]
    probes = sum(n for cmd, n in r["sent"].items() if cmd.startswith("ping_server"))
    print(f"| {label} | {probes / (r['seconds'] / 5):.2f} | 1 | {sum(r['sent'].values()) / r['seconds']:.2f} ({', '.join(f'{c} {n}' for c, n in sorted(r['sent'].items()))}) |")
for name in ("playing", "visible", "visible-5000", "hidden"):
    print(f"(busiest threads by wake-ups, then by CPU, {name}: {open(sys.argv[4] + '/' + name + '.threads').read()})")
PY
