# Helpers shared by the end-to-end scripts. Each script gets its own temporary folder, $WORK.
# When the script ends, however it ends, the processes it handed to end_at_exit are ended (by
# their ids, nothing else), the commands it handed to at_exit run, and $WORK is removed.
: "${NEROLAN_CLI:?NEROLAN_CLI must name the built nerolan-cli}"
WORK=$(mktemp -d)
BUILD="$(cd "$(dirname "$NEROLAN_CLI")" && pwd)"
APP="$BUILD/nerolan-e2e"  # the program with the test hook (src/shell/gtk/test_hook.h)
SUPPORT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)"
source "$SUPPORT/common.bash"

_exit_pids=()
_exit_commands=()
_at_exit() {
  local pid command
  for pid in "${_exit_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for command in "${_exit_commands[@]}"; do eval "$command" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap _at_exit EXIT

end_at_exit() { _exit_pids+=("$@"); }  # PID...

# The process has been waited for: its id may now belong to another process, so it is no
# longer ended at exit.
reaped() {  # PID
  local pid kept=()
  for pid in "${_exit_pids[@]}"; do [[ "$pid" == "$1" ]] || kept+=("$pid"); done
  _exit_pids=("${kept[@]}")
}

at_exit() { _exit_commands+=("$1"); }  # COMMAND, run by eval before $WORK goes

# Ends the Xray stand-ins started on this script's data folder (they run on its runtime.json).
end_companions_at_exit() { at_exit 'pkill -f "$WORK/data/runtime.json"'; }

# Runs this script again on a virtual screen of SIZE (WIDTHxHEIGHT, 24-bit colour); with
# --loopback-only first inside a network namespace of its own in which only loopback is up, and
# with --session-bus on a private D-Bus session bus. Call it with the script's arguments before
# anything else; it returns only in the last run, the one on the screen.
run_on_virtual_screen() {  # SIZE [--loopback-only] [--session-bus] -- "$@"
  local size=$1 loopback_only=false session_bus=false
  shift
  while [[ "$1" != -- ]]; do
    case "$1" in
      --loopback-only) loopback_only=true ;;
      --session-bus) session_bus=true ;;
      *) fail "run_on_virtual_screen: unknown option $1" ;;
    esac
    shift
  done
  shift
  local stage="${1:-}"
  [[ "$stage" == --on-screen ]] && return 0
  # exec skips the exit trap: this run's folder goes now; the last run makes its own.
  trap - EXIT
  rm -rf "$WORK"
  if $loopback_only && [[ "$stage" != --in-namespace ]]; then
    # A mount namespace of its own too, so that a test may give names its own addresses
    # (resolve_to_loopback) without touching the machine's /etc/hosts.
    local unshare=(unshare --net --mount)
    ((EUID == 0)) || unshare=(unshare --map-root-user --net --mount)
    exec "${unshare[@]}" bash "$0" --in-namespace
  fi
  if [[ "$stage" == --in-namespace ]]; then ip link set lo up; fi
  local bus=()
  if $session_bus; then bus=(dbus-run-session --); fi
  exec xvfb-run -a -s "-screen 0 ${size}x24" "${bus[@]}" bash "$0" --on-screen
}

# A failure (fail, from common.bash) shows the end of each log in $WORK.
fail_details() {
  local log
  for log in "$WORK"/*.log; do [[ -f "$log" ]] && { echo "--- $log"; tail -30 "$log"; }; done
}

# Polls a command for up to 10 s; true once it succeeds.
wait_until() { wait_for 10 "$@"; }

expect_output() {
  local expected=$1; shift
  local actual
  actual=$("$@" || true)
  [[ "$actual" == "$expected" ]] || fail "$* printed '$actual', expected '$expected'"
}

expect_exit() {
  local expected=$1; shift
  local code=0
  "$@" >/dev/null 2>&1 || code=$?
  [[ $code -eq $expected ]] || fail "$* exited $code, expected $expected"
}

expect_contains() {
  [[ "$1" == *"$2"* ]] || fail "expected '$2' in: $1"
}

# Reads the next answer of the `nerolan-cli --stdin` coprocess CLI into VAR (up to 60 s); the
# connection-state event lines that come among the answers go to $WORK/events.
cli_answer() {  # VAR
  local line
  while IFS= read -r -t 60 line <&"${CLI[0]}"; do
    if [[ "$line" == '{"event":'* ]]; then
      printf '%s\n' "$line" >>"$WORK/events"
      continue
    fi
    printf -v "$1" '%s' "$line"
    return 0
  done
  return 1
}

# The environment of a connection with the stand-ins for PowerShell and Xray: the data and
# resource folders (with a wintun.dll) in $WORK, no bundled companion (the stand-in xray comes
# from PATH), the interface table file and the PowerShell log.
# Runs a command in a network namespace of its own with sysfs mounted afresh (as root; as is
# otherwise): /sys/class/net shows the devices of the namespace that mounted it, so a tunnel
# another program or test has up on this machine cannot answer for the stand-ins' own.
isolated() {
  if [[ $(id -u) -eq 0 ]] && unshare -n -m true 2>/dev/null; then
    unshare -n -m sh -c 'mount -t sysfs sysfs /sys && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

use_connection_standins() {
  export NEROLAN_DATA_DIR="$WORK/data"
  export NEROLAN_RESOURCE_DIR="$WORK/resources"
  export NEROLAN_COMPANION_DIR="$WORK/empty"
  export NEROLAN_IFTABLE_FILE="$WORK/iftable.json"
  export NEROLAN_PS_LOG="$WORK/ps"
  export PATH="$NEROLAN_STANDINS:$PATH"
  mkdir -p "$NEROLAN_RESOURCE_DIR" "$NEROLAN_COMPANION_DIR"
  touch "$NEROLAN_RESOURCE_DIR/wintun.dll"
}

# What a connection from the program's window needs besides: the Xray stand-ins it starts are
# ended at exit, the stand-in schtasks.exe keeps its state in $WORK/tasks.json, and the interface
# table lists one wired adapter, eth0.
use_window_connection_standins() {
  use_connection_standins
  end_companions_at_exit
  export NEROLAN_SCHTASKS_STATE="$WORK/tasks.json"
  mkdir -p "$NEROLAN_DATA_DIR"
  echo '[{"alias":"eth0","description":"Wired","up":true,"inBytes":5,"outBytes":6}]' >"$NEROLAN_IFTABLE_FILE"
}

# Starts the account stand-in (tests/support/account_service.py) on FOLDER, where it keeps its
# port, its request log and its checkpoints; its own log is FOLDER.log. Exports its address as
# NEROLAN_TEST_SERVICE_URL.
start_account_service() {  # FOLDER
  mkdir -p "$1"
  python3 "$SUPPORT/account_service.py" "$1" >"$1.log" 2>&1 &
  end_at_exit $!
  wait_until test -f "$1/port" || fail "the account stand-in did not start"
  export NEROLAN_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$1/port")"
}

# A test authority, $WORK/ca.pem (key ca.key), and a server certificate for 127.0.0.1 (and each
# NAME given) that it issued, $WORK/server.pem (key server.key); both valid for two days.
make_test_certificates() {  # AUTHORITY-NAME [NAME...]
  local new_key=(openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes) names="IP:127.0.0.1" name
  for name in "${@:2}"; do names+=",DNS:$name"; done
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" >"$WORK/server.ext"
  { "${new_key[@]}" -x509 -keyout "$WORK/ca.key" -out "$WORK/ca.pem" -days 2 -subj "/CN=$1" &&
    "${new_key[@]}" -keyout "$WORK/server.key" -out "$WORK/server.csr" -subj /CN=127.0.0.1 &&
    openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
      -out "$WORK/server.pem" -days 2 -extfile "$WORK/server.ext"
  } >"$WORK/openssl.out" 2>&1 || fail "openssl could not make the test certificates: $(cat "$WORK/openssl.out")"
}

# Serves the subscription body in FILE over HTTPS with $WORK/server.pem
# (tests/support/subscription_server.py); sets SUBSCRIPTION_URL to its address.
start_subscription_server() {  # FILE
  python3 "$SUPPORT/subscription_server.py" "$WORK/server.pem" "$WORK/server.key" "$1" \
    >"$WORK/server.port" 2>"$WORK/server.log" &
  end_at_exit $!
  wait_until test -s "$WORK/server.port" || fail "the subscription server did not start"
  SUBSCRIPTION_URL="https://127.0.0.1:$(cat "$WORK/server.port")/sub"
}

# Inside run_on_virtual_screen --loopback-only: each NAME resolves to 127.0.0.1 for this
# test's processes (a hosts file of its own over /etc/hosts, in the test's mount namespace).
resolve_to_loopback() {  # NAME...
  { printf '127.0.0.1 localhost\n::1 localhost\n'; printf '127.0.0.1 %s\n' "$@"; } >"$WORK/hosts"
  mount --bind "$WORK/hosts" /etc/hosts || fail "could not put a hosts file of the test's own in place"
}

# The host name of the public IP-echo service the program asks, from its configuration.
ip_echo_host() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["services"]["ipEchoHost"])' \
    "$(dirname "${BASH_SOURCE[0]}")/../../context/nerolan.conf.json"
}

# Serves the IP-echo service's name on 127.0.0.1:443 (tests/support/ip_echo_server.py) with
# the certificates of make_test_certificates, answering ADDRESS from FOLDER/address; the
# service goes silent while FOLDER/silent exists. Needs run_on_virtual_screen --loopback-only
# and a certificate that names the service (make_test_certificates AUTHORITY "$(ip_echo_host)").
start_ip_echo_service() {  # FOLDER ADDRESS
  mkdir -p "$1"
  printf '%s\n' "$2" >"$1/address"
  resolve_to_loopback "$(ip_echo_host)"
  python3 "$SUPPORT/ip_echo_server.py" "$WORK/server.pem" "$WORK/server.key" "$1" >"$1.port" 2>"$1.log" &
  end_at_exit $!
  wait_until test -s "$1.port" || fail "the IP-echo stand-in did not start"
}

# ---- the program's window under Xvfb

# The id of the program's window, once it is there (up to 20 s).
main_window() { timeout 20 xdotool search --sync --name '^Nerolan$' | head -1; }

# Where a window is and whether it is shown: "X Y WIDTH HEIGHT MAP-STATE".
window_geometry() {  # WINDOW
  xwininfo -id "$1" | awk -F: '
    /Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /Width/ {w=$2} /Height/ {h=$2} /Map State/ {m=$2}
    END {gsub(/ /,"",x); gsub(/ /,"",y); gsub(/ /,"",w); gsub(/ /,"",h); gsub(/ /,"",m); print x, y, w, h, m}'
}

# A screenshot of a window: the screen cut to it (faster than grabbing the window).
shot() {  # WINDOW FILE
  local x y w h _
  read -r x y w h _ < <(window_geometry "$1")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

# A screenshot of a window once its painting has settled: shots 0.1 s apart until two in a row
# are the same (at most four more shots: a page that keeps moving, such as the animated home
# page, gives the last one).
settled_shot() {  # WINDOW FILE
  local previous="$2.previous.png" i
  shot "$1" "$previous"
  for ((i = 0; i < 4; i++)); do
    sleep 0.1
    shot "$1" "$2"
    if cmp -s "$2" "$previous"; then break; fi
    mv "$2" "$previous"
  done
  [[ -f "$2" ]] || mv "$previous" "$2"
  rm -f "$previous"
}

# A screenshot of a window at the smallest size the program allows, 1200 x 720, once painted;
# the window then goes back to its first size, 1280 x 800.
shot_at_smallest() {  # WINDOW FILE
  timeout 5 xdotool windowsize --sync "$1" 1200 720 || true
  settled_shot "$1" "$2"
  timeout 5 xdotool windowsize --sync "$1" 1280 800 || true
}

# Writes to OUT a page script made of the lines of PREFIX (page_helpers' output, constants) and
# the files beside the test (a function body: it may await and return). Its JavaScript is
# checked with node --check first, so a syntax error fails the test here, naming its line,
# instead of in the page.
page_script() {  # OUT PREFIX FILE...
  local out=$1 prefix=$2
  shift 2
  { printf '(async () => {\n%s\n' "$prefix"; cat "$@"; printf '\n})();\n'; } >"$out.check.js"
  node --check "$out.check.js" 2>"$out.check.err" ||
    fail "the page script $* does not parse: $(cat "$out.check.err")"
  { printf '%s\n' "$prefix"; cat "$@"; } >"$out"
}

# Waits up to SECONDS for the page script's result in LOG and prints it; fails on a page
# script error or when no result comes.
page_result() {  # LOG SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if grep -q '^NEROLAN_TEST_ERROR' "$1"; then fail "the page script failed ($1): $(grep '^NEROLAN_TEST_ERROR' "$1")"; fi
    if grep -q '^NEROLAN_TEST_RESULT ' "$1"; then
      grep '^NEROLAN_TEST_RESULT ' "$1" | head -1 | cut -d' ' -f2-
      return
    fi
    sleep 0.1
  done
  fail "no answer from the page in $1"
}

# Follows a run of the program whose output goes to LOG, for up to SECONDS. For each step the
# page reports (a line "NEROLAN_TEST_STEP NAME"), in order, it runs ON-STEP NAME WINDOW and then
# lets the page go on ($WORK/steps/NAME.done; the program needs NEROLAN_TEST_STEP_DIR=$WORK/steps).
# Once the page's result is out, it writes it to RESULT-FILE. A page script error fails the test.
follow_steps() {  # LOG RESULT-FILE SECONDS ON-STEP
  local log=$1 result=$2 seconds=$3 on_step=$4 window="" seen=0 steps i
  for ((i = 0; i < seconds * 10; i++)); do
    if grep -q '^NEROLAN_TEST_ERROR' "$log"; then fail "the page script failed ($log): $(grep '^NEROLAN_TEST_ERROR' "$log")"; fi
    mapfile -t steps < <(grep '^NEROLAN_TEST_STEP ' "$log" | cut -d' ' -f2)
    while ((seen < ${#steps[@]})); do
      [[ -n "$window" ]] || window="$(main_window)"
      "$on_step" "${steps[$seen]}" "$window"
      touch "$WORK/steps/${steps[$seen]}.done"
      seen=$((seen + 1))
    done
    if grep -q '^NEROLAN_TEST_RESULT ' "$log"; then
      grep '^NEROLAN_TEST_RESULT ' "$log" | head -1 | cut -d' ' -f2- >"$result"
      return
    fi
    sleep 0.1
  done
  fail "no answer from the page in $log"
}

# Runs the program with the page script SCRIPT until it ends by itself after the page's result
# (NEROLAN_TEST_QUIT=1), for up to SECONDS (120 unless given): its output goes to $WORK/NAME.log,
# the result to $WORK/NAME.json, and each step the page reports to ON-STEP (see follow_steps).
# The program must end with code 0.
run_page_script() {  # NAME SCRIPT ON-STEP [SECONDS]
  mkdir -p "$WORK/steps"
  NEROLAN_TEST_SCRIPT="$2" NEROLAN_TEST_STEP_DIR="$WORK/steps" NEROLAN_TEST_QUIT=1 "$APP" >"$WORK/$1.log" 2>&1 &
  local pid=$!
  end_at_exit "$pid"
  follow_steps "$WORK/$1.log" "$WORK/$1.json" "${4:-120}" "$3"
  wait "$pid" || fail "$1: the program ended with code $?"
  reaped "$pid"
}

# The page scripts' common helpers, as JavaScript: sleep(ms); until(what, test, ms = UNTIL-MS,
# every = 50), which polls test every `every` ms and answers its first true value, or throws
# "timed out waiting for WHAT" followed by the recorded message boxes (with --record-alerts) and
# the value of the expression DETAIL; painted(), which waits until the page has painted its
# changes (two animation frames; at once while the page is hidden); $ and $$ (all matches, as an array); type(input, value),
# which types as a user does, so that the page's handlers see it; step(name), which waits
# STEP-PAUSE-MS (for the page to settle) and until the page has painted, then reports the step
# (see follow_steps); nav(index),
# which opens the sidebar's page INDEX; press(want), which presses the connect button, sees it
# turn busy and waits until it is idle with the connection as WANT (true: connected); and
# signInIfAsked(), which signs in as the account stand-in's user when the sign-in page shows and
# then waits for the main layout. With --record-alerts, message boxes are recorded in `alerts`
# (the window would otherwise wait for a click).
page_helpers() {  # [--record-alerts] UNTIL-MS STEP-PAUSE-MS [DETAIL]
  local record_alerts=false
  if [[ "$1" == --record-alerts ]]; then record_alerts=true; shift; fi
  local detail=${3:+ + $3}
  if $record_alerts; then
    detail=" + '; message boxes: ' + JSON.stringify(alerts)$detail"
    echo 'const alerts = [];'
    echo 'window.alert = (text) => alerts.push(String(text));'
  fi
  cat <<JS
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Two animation frames: what the page changed has been laid out and painted. A hidden page
// paints nothing and gets no frames: there it answers at once.
const painted = () => document.visibilityState === 'hidden' ? Promise.resolve()
  : new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const until = async (what, test, ms = $1, every = 50) => {
  for (let waited = 0; waited < ms; waited += every) {
    const value = test();
    if (value) return value;
    await sleep(every);
  }
  throw new Error('timed out waiting for ' + what$detail);
};
const \$ = (selector) => document.querySelector(selector);
const \$\$ = (selector) => [...document.querySelectorAll(selector)];
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const step = async (name) => {
  if ($2 > 0) await sleep($2);
  await painted();
  await window.webkit.messageHandlers.nerolanTestStep.postMessage(name);
};
const nav = (index) => \$\$('.main-nav button')[index].click();
const connected = () => \$('.protect-card').classList.contains('connected');
const busy = () => \$('.connect-button').getAttribute('aria-busy') === 'true';
// The button may be busy for less than one poll interval (the stand-ins answer at once), so
// its turning busy is watched from before the click rather than polled.
// It has finished once it is no longer busy and settled() holds (by default: connected or not, as
// asked; a connect that the core could not verify settles without a link instead).
const press = async (want, settled = () => connected() === want) => {
  let wasBusy = false;
  const watch = new MutationObserver((changes) => {
    wasBusy ||= busy() || changes.some((change) => change.oldValue === 'true');
  });
  watch.observe(\$('.connect-button'), { attributes: true, attributeFilter: ['aria-busy'], attributeOldValue: true });
  \$('.connect-button').click();
  try {
    await until('the connect button to turn busy', () => wasBusy || busy());
  } finally {
    watch.disconnect();
  }
  await until('the connect button to finish', () => !busy() && settled());
};
const signInIfAsked = async () => {
  await until('the sign-in page or the main layout', () => \$('.auth-form') || \$('.app .main-nav'));
  if (\$('.auth-form')) {
    type(\$('.auth-form input[autocomplete=username]'), 'alice');
    type(\$('.auth-form input[type=password]'), 'right-pass');
    await painted();
    \$('.auth-primary').click();
  }
  await until('the main layout', () => \$('.app .main-nav'));
};
JS
}
