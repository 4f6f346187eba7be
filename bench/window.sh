#!/usr/bin/env bash
# The program's window under Xvfb (the test build nerolan-e2e), in a network namespace holding
# only loopback (its start-up public-address request and update check stay on this machine):
# time from start to the first painted frame of the start page and resident memory of the
# program with its web processes, against a minimal WebKitGTK window (Python, GTK 3, WebKit2GTK
# 4.1) that loads the same built page from a loopback web server; and xray_status through the
# page's bridge against that minimal window's own message handler, which answers at once.
set -euo pipefail
case "${1:-}" in
  --inside-display) ;;
  --in-namespace)
    ip link set lo up
    exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --inside-display
    ;;
  *)
    unshare=(unshare --net)
    ((EUID == 0)) || unshare=(unshare --map-root-user --net)
    exec "${unshare[@]}" bash "$0" --in-namespace
    ;;
esac
: "${NEROLAN_BUILD_DIR:?run through scripts/bench}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$NEROLAN_BUILD_DIR
cmake --build "$build" --target nerolan-e2e >/dev/null
dist="$root/dist"
[[ -f "$dist/index.html" ]] || { echo "window: no built page in $dist"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Resident memory (MiB) of a process and all its descendants.
tree_rss() {
  local pid=$1 total=0 child
  for child in $(pgrep -P "$pid"); do total=$((total + $(tree_rss "$child"))); done
  echo $((total + $(awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$pid/status" 2>/dev/null || echo 0)))
}

wait_line() {  # wait_line LOG PREFIX: prints the rest of the first line with that prefix
  local _
  for _ in $(seq 600); do
    if grep -q "^$2" "$1"; then grep "^$2" "$1" | head -1 | cut -d' ' -f2-; return; fi
    sleep 0.05
  done
  echo "window: nothing from $1: $(tail -5 "$1")" >&2
  exit 1
}

painted='await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));'
program_script="$painted
const painted = Date.now();
const ask = (cmd, args) => window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({cmd, args}));
// The page's clock is coarse: time many calls together and divide.
const rounds = 500, bareRounds = 20000;
let t = performance.now();
for (let i = 0; i < rounds; i++) await ask('xray_status', {});
const bridge = (performance.now() - t) / rounds;
return {painted, bridge};"

start=$(now_ms)
NEROLAN_DATA_DIR="$work/data" NEROLAN_TEST_SCRIPT="$program_script" NEROLAN_TEST_QUIT_FILE="$work/quit" \
  "$build/nerolan-e2e" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
result=$(wait_line "$work/program.log" "NEROLAN_TEST_RESULT ")
sleep 1  # let the page settle before reading memory
program_rss=$(tree_rss "$program")
touch "$work/quit"
wait "$program" 2>/dev/null || true

# The floor: a bare WebKitGTK window on the same page.
/usr/bin/python3 -m http.server 0 --bind 127.0.0.1 --directory "$dist" >"$work/http.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(ss -ltnp 2>/dev/null | awk -v pid="pid=$!," '$0 ~ pid { split($4, a, ":"); print a[2]; exit }')
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { echo "window: the page server did not start"; exit 1; }
cat >"$work/minimal.py" <<'PY'
import sys, gi
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1"); gi.require_version("JavaScriptCore", "4.1")
from gi.repository import GLib, Gtk, JavaScriptCore, WebKit2

window = Gtk.Window(title="minimal"); window.set_default_size(1280, 800)
manager = WebKit2.UserContentManager()
# The bridge's floor: a handler that answers every message at once with the same JSON text.
manager.register_script_message_handler_with_reply("nerolan", None)
def answer(_manager, _message, reply):
    reply.return_value(JavaScriptCore.Value.new_string(_message.get_context(), '{"ok":true,"value":false}'))
    return True
manager.connect("script-message-with-reply-received::nerolan", answer)
view = WebKit2.WebView.new_with_user_content_manager(manager); window.add(view)
# Once loaded, the page notes the time of its second animation frame; a poll prints it.
# Once loaded, the page notes the time of its second animation frame, then times 500 round
# trips through the handler; a poll prints both.
view.connect("load-changed", lambda v, event: event == WebKit2.LoadEvent.FINISHED and v.run_javascript(
    "requestAnimationFrame(() => requestAnimationFrame(async () => { window.__painted = String(Date.now());"
    " const ask = (cmd, args) => window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({cmd, args}));"
    " const t = performance.now(); for (let i = 0; i < 500; i++) JSON.parse(await ask('xray_status', {}));"
    " window.__bridge = String((performance.now() - t) / 500); }))",
    None, None, None))
printed = set()
def answered(v, result, what):
    text = v.run_javascript_finish(result).get_js_value().to_string()
    if text and what not in printed:
        printed.add(what)
        print(what, text, flush=True)
def poll():
    view.run_javascript("window.__painted || ''", None, answered, "PAINTED")
    view.run_javascript("window.__bridge || ''", None, answered, "BRIDGE")
    return True
GLib.timeout_add(10, poll)
window.connect("destroy", Gtk.main_quit)
view.load_uri(sys.argv[1]); window.show_all(); Gtk.main()
PY
start_floor=$(now_ms)
/usr/bin/python3 "$work/minimal.py" "http://127.0.0.1:$port/index.html" >"$work/minimal.log" 2>&1 &
minimal=$!
pids+=("$minimal")
floor_painted=$(wait_line "$work/minimal.log" "PAINTED ")
sleep 1
floor_rss=$(tree_rss "$minimal")
floor_bridge=$(wait_line "$work/minimal.log" "BRIDGE ")
kill "$minimal"

/usr/bin/python3 - "$result" "$start" "$floor_painted" "$start_floor" "$program_rss" "$floor_rss" "$floor_bridge" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
paint, floor_paint = r["painted"] - int(sys.argv[2]), int(sys.argv[3]) - int(sys.argv[4])
rss, floor_rss = int(sys.argv[5]), int(sys.argv[6])
floor_bridge = float(sys.argv[7])
print("| window | program | minimal WebKitGTK window | ratio |")
print("|---|---|---|---|")
print(f"| start to first painted frame, ms | {paint} | {floor_paint} | {paint / floor_paint:.2f} |")
print(f"| resident memory with web processes, MiB | {rss} | {floor_rss} | {rss / floor_rss:.2f} |")
print(f"| xray_status through the bridge (mean of 500), us | {r['bridge'] * 1000:.0f} | "
      f"{floor_bridge * 1000:.0f} (a handler answering at once) | {r['bridge'] / max(floor_bridge, 1e-6):.2f} |")
PY
