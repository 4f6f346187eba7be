#!/usr/bin/env bash
# Start-up with a stored account token, in the program's window under Xvfb in a network
# namespace holding only loopback: the time from the program's start until the home page's
# first view is painted (the token verified by a loopback account service that accepts it),
# against a minimal WebKitGTK window (Python) painting a static page, started the same way.
# Also shown: how long the page's main thread was held at once while the home page was first
# drawn (the longest gap between animation frames from the page's load to its first view), and
# how long that view's whole style and layout take when forced again at once.
# NEROLAN_BENCH_STARTUP_RUNS sets how many starts of each are timed (5 unless given; the
# median is shown).
set -euo pipefail
: "${NEROLAN_CLI:?run through scripts/bench}"
export NEROLAN_STANDINS="${NEROLAN_STANDINS:-$(cd "$(dirname "$0")/../tests/standins" && pwd)}"
source "$(dirname "$0")/../tests/e2e/lib.bash"
if [[ "${1:-}" != --on-screen && "${1:-}" != --in-namespace ]]; then
  cmake --build "$BUILD" --target nerolan-e2e >/dev/null
fi
run_on_virtual_screen 1920x1080 --loopback-only -- "$@"
runs=${NEROLAN_BENCH_STARTUP_RUNS:-5}
export NEROLAN_DATA_DIR="$WORK/data" NO_AT_BRIDGE=1
export PATH="$NEROLAN_STANDINS:$PATH"

# An account service that knows every token: the stored one is verified at once.
python3 -c '
import http.server, json, sys
class Service(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        ok = self.path == "/api/desktop/me" and self.headers.get("Authorization", "").startswith("Bearer ")
        body = json.dumps({"username": "alice"} if ok else {}).encode()
        self.send_response(200 if ok else 404)
        self.send_header("Content-Type", "application/json"); self.send_header("Content-Length", str(len(body)))
        self.end_headers(); self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
print(server.server_address[1], flush=True)
server.serve_forever()
' >"$WORK/service.port" &
end_at_exit $!
wait_until test -s "$WORK/service.port" || fail "the account service did not start"
export NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$WORK/service.port")"
mkdir -p -m 700 "$NEROLAN_DATA_DIR" "$NEROLAN_DATA_DIR/secrets"
printf 'stored-token' >"$NEROLAN_DATA_DIR/secrets/Nerolan.Desktop.Token"
chmod 600 "$NEROLAN_DATA_DIR/secrets/Nerolan.Desktop.Token"

# Runs after the page's load: follows its animation frames until the home page's first view
# has been painted (two frames after it appears).
script='
const frames = [performance.now()];
let shownAt = null;
const home = () => document.querySelector(".app .main-nav");
const seen = () => {
  if (shownAt === null && home()) shownAt = performance.now();
};
const watching = new MutationObserver(seen);
watching.observe(document.body, { childList: true, subtree: true });
seen();
await new Promise((resolve) => {
  const tick = () => {
    frames.push(performance.now());
    if (shownAt !== null && frames.filter((f) => f > shownAt).length >= 2) resolve();
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
watching.disconnect();
// The whole style and layout again (a change of the root that every rule may depend on).
const layouts = [];
for (let i = 1; i <= 3; i++) {
  const t = performance.now();
  document.documentElement.style.setProperty("--bench-restyle", String(i));
  document.body.style.width = i % 2 ? "99.9%" : "";
  void document.body.offsetHeight;
  layouts.push(performance.now() - t);
}
const layout = layouts.sort((a, b) => a - b)[1];
let longest = 0;
for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i] - frames[i - 1]);
const around = frames.filter((f) => Math.abs(f - shownAt) < 600).map((f) => Math.round(f - shownAt));
const nav = performance.timing;
const shownEpoch = Math.round(performance.timeOrigin + shownAt);
return { navigationStart: nav.navigationStart, loaded: nav.loadEventEnd, shownEpoch, painted: Date.now(), longest, layout, around, alreadyShown: frames.length <= 3 };
'

cat >"$WORK/static.py" <<'PY'
import warnings, gi
warnings.simplefilter("ignore")
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2
window = Gtk.Window(title="static"); window.set_default_size(1280, 800)
view = WebKit2.WebView(); window.add(view)
# Once loaded, the page notes the time of its second animation frame; a poll prints it.
view.connect("load-changed", lambda v, event: event == WebKit2.LoadEvent.FINISHED and v.run_javascript(
    "requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = String(Date.now()); }))", None, None, None))
def answered(v, result, _):
    text = v.run_javascript_finish(result).get_js_value().to_string()
    if text:
        print("PAINTED", text, flush=True)
        Gtk.main_quit()
def poll():
    view.run_javascript("window.__painted || ''", None, answered, None)
    return True
GLib.timeout_add(5, poll)
view.load_html("<html><body style='background:#0b0819;color:#eee'><h1>Nerolan</h1><p>static</p></body></html>", None)
window.show_all(); Gtk.main()
PY

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
: >"$WORK/times"
for ((run = 0; run < runs; run++)); do
  rm -f "$WORK/quit"
  start=$(now_ms)
  NEROLAN_TEST_SCRIPT="$script" NEROLAN_TEST_QUIT=1 "$APP" >"$WORK/program-$run.log" 2>&1 &
  pid=$!
  end_at_exit "$pid"
  result=$(page_result "$WORK/program-$run.log" 60)
  wait "$pid" || true
  reaped "$pid"
  floor_start=$(now_ms)
  timeout 60 /usr/bin/python3 "$WORK/static.py" >"$WORK/static-$run.log" 2>&1 || fail "the static window: $(tail -3 "$WORK/static-$run.log")"
  floor_painted=$(grep -m1 '^PAINTED ' "$WORK/static-$run.log" | cut -d' ' -f2)
  echo "$start $floor_start $floor_painted $result" >>"$WORK/times"
done

python3 - "$WORK/times" <<'PY'
import json, statistics, sys
rows = []
for line in open(sys.argv[1]):
    start, floor_start, floor_painted, result = line.split(" ", 3)
    r = json.loads(result)
    rows.append((r["painted"] - int(start), int(floor_painted) - int(floor_start), r["longest"], r["layout"] or 0, r["around"],
                 (r["navigationStart"] - int(start), r["loaded"] - r["navigationStart"], r["shownEpoch"] - r["loaded"], r["painted"] - r["shownEpoch"])))
program = statistics.median(r[0] for r in rows)
floor = statistics.median(r[1] for r in rows)
print(f"| start-up with a stored token (median of {len(rows)}) | ms | floor ms | ratio | goal |")
print("|---|---|---|---|---|")
print(f"| start to the home page's first painted view | {program:.0f} | {floor:.0f}: a minimal WebKitGTK window painting a static page | {program / floor:.2f} | 1.3 |")
print(f"| longest hold of the page's main thread before that view (between frames) | {statistics.median(r[2] for r in rows):.0f} | | | |")
print(f"| that view's whole style and layout, forced again at once | {statistics.median(r[3] for r in rows):.0f} | | | |")
print("(each run: program ms, floor ms, longest hold ms:", "; ".join(f"{a} {b} {c:.0f}" for a, b, c, *_ in rows) + ")")
print("(frames around the first view, ms from its appearance:", "; ".join(" ".join(map(str, r[4])) for r in rows) + ")")
print("(each run, ms: start to the page's navigation, navigation to load, load to the home view, to its paint:",
      "; ".join(" ".join(map(str, r[5])) for r in rows) + ")")
PY
