#!/usr/bin/env bash
# What a connection changes in Windows, on the stand-ins' model of it (routes, firewall rules
# and profiles): while connected, the TUN routes, the server's direct route and both leak guards
# stand; a disconnect, and after a kill switch the emergency reset, leave nothing. A CLI killed
# with SIGKILL at each PowerShell step of a connect, with and without the kill switch, leaves
# nothing either once a disconnect and the emergency reset have run; so does a disk that fills
# after each step (as root, on a small file system in a mount namespace of the test's own).
set -euo pipefail
if [[ -z "${NEROLAN_TEST_MOUNT_NS:-}" && $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  NEROLAN_TEST_MOUNT_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.bash"

use_connection_standins
end_companions_at_exit
export NEROLAN_WINDOWS_MODEL="$WORK/windows.json"
log_root="$WORK/ps"

profile='{"name":"Amsterdam","address":"203.0.113.7","port":8443,"id":"5a1f3e10-0000-4000-8000-000000000001",
"network":"tcp","security":"none","serverName":"","publicKey":"","shortId":"",
"fingerprint":"","flow":"","host":"","path":"","serviceName":"","alpn":[]}'
profile=$(tr -d '\n' <<<"$profile")

cli() { isolated "$NEROLAN_CLI" "$@"; }

expect_ok() {  # COMMAND [ARGS]
  local out
  out=$(cli "$@") || fail "$1 failed: $out"
  [[ "$out" == '{"ok":true,"value":null}' ]] || fail "$1 answered $out"
}

tun_gone() { ! grep -q '"nerolan-tun"' "$NEROLAN_IFTABLE_FILE" 2>/dev/null; }

# Checks the model: STATE is "connected" (the connection's changes stand) or "clean".
expect_windows() {  # STATE WHERE
  python3 - "$NEROLAN_STANDINS" "$NEROLAN_WINDOWS_MODEL" "$1" "$2" <<'PY' || fail "$2: Windows is not $1"
import json, sys
sys.path.insert(0, sys.argv[1])
import windows_model
model = windows_model.visible(json.load(open(sys.argv[2])))
state, where = sys.argv[3], sys.argv[4]
routes = sorted((r["prefix"], r["alias"], r["metric"]) for r in model["routes"] if r["prefix"] != "0.0.0.0/0")
rules = sorted((r["name"], r["group"], r["action"]) for r in model["rules"])
profiles = model["profiles"]
if state == "connected":
    assert routes == [("0.0.0.0/1", "nerolan-tun", 1), ("128.0.0.0/1", "nerolan-tun", 1),
                      ("203.0.113.7/32", "Ethernet", 1)], (where, routes)
    guards = [r for r in rules if r[1] == "Nerolan Leak Guard"]
    assert guards == [("Nerolan Guard - DNS TCP", "Nerolan Leak Guard", "Block"),
                      ("Nerolan Guard - DNS UDP", "Nerolan Leak Guard", "Block"),
                      ("Nerolan Guard - IPv6", "Nerolan Leak Guard", "Block")], (where, guards)
else:
    assert routes == [], (where, "routes left", routes)
    assert rules == [], (where, "rules left", rules)
    assert all(p == {"enabled": "True", "outbound": "NotConfigured"} for p in profiles.values()), (where, profiles)
PY
  if [[ $1 == clean ]]; then
    [[ ! -e "$NEROLAN_DATA_DIR/nerolan-routes.json" ]] || fail "$2: the route state file is left"
    [[ ! -e "$NEROLAN_DATA_DIR/killswitch-state.json" ]] || fail "$2: the kill switch is still in force"
  fi
}

# Disconnect and emergency reset, then nothing may be left, the Xray stand-in included.
take_down() {  # WHERE
  expect_ok xray_disconnect
  expect_ok emergency_reset_kill_switch
  wait_until tun_gone || fail "$1: the TUN interface outlived the disconnect"
  expect_windows clean "$1"
}

# The kill switch in force with no connection: connect, switch it on, disconnect.
kill_switch_in_force() {
  expect_ok xray_connect "{\"profile\":$profile}"
  expect_ok set_kill_switch '{"enabled":true,"serverAddress":"203.0.113.7"}'
  expect_ok xray_disconnect
  wait_until tun_gone || fail "the TUN interface outlived the disconnect"
  [[ -e "$NEROLAN_DATA_DIR/killswitch-state.json" ]] || fail "the kill switch is not in force"
}

# ---- whole roads
export NEROLAN_PS_LOG="$log_root/plain"
expect_ok xray_connect "{\"profile\":$profile}"
expect_windows connected "connected"
take_down "connect and disconnect"

kill_switch_in_force
expect_ok xray_connect "{\"profile\":$profile}"
expect_windows connected "connected under the kill switch"
python3 - "$NEROLAN_WINDOWS_MODEL" <<'PY' || fail "the kill switch does not block while connected"
import json, sys
model = json.load(open(sys.argv[1]))
assert all(p["outbound"] == "Block" for p in model["profiles"].values()), model["profiles"]
assert any(r["group"] == "Nerolan Kill Switch" for r in model["rules"]), model["rules"]
PY
take_down "connect and disconnect under the kill switch"

# ---- a kill at every step of a connect
steps_of_connect() {  # LOG-FOLDER
  find "$1" -name '*.ps1' | wc -l
}
for kill_switch in off on; do
  [[ $kill_switch == off ]] || kill_switch_in_force
  export NEROLAN_PS_LOG="$log_root/count-$kill_switch"
  expect_ok xray_connect "{\"profile\":$profile}"
  steps=$(steps_of_connect "$NEROLAN_PS_LOG")
  ((steps >= 2)) || fail "a connect ran only $steps PowerShell steps"
  take_down "counting the steps"

  for ((step = 1; step <= steps; step++)); do
    where="killed at step $step of $steps, kill switch $kill_switch"
    [[ $kill_switch == off ]] || kill_switch_in_force
    pause="$WORK/pause-$kill_switch-$step"
    mkdir -p "$pause"
    NEROLAN_PS_LOG="$log_root/crash-$kill_switch-$step" NEROLAN_PS_PAUSE_AT=$step NEROLAN_PS_PAUSE_DIR="$pause" \
      cli xray_connect "{\"profile\":$profile}" >/dev/null &
    job=$!
    wait_until test -s "$pause/reached" || fail "$where: the step was not reached"
    read -r stand_in connect <"$pause/reached"
    [[ $(cat "/proc/$connect/comm") == nerolan-cli ]] || fail "$where: the step's parent is not nerolan-cli"
    kill -9 "$connect"
    wait "$job" 2>/dev/null || true
    touch "$pause/release"
    wait_until eval '! kill -0 "$stand_in" 2>/dev/null' || fail "$where: the paused stand-in did not end"
    take_down "$where"
  done
done

# ---- a disk that fills after each step of a connect
if [[ -n "${NEROLAN_TEST_MOUNT_NS:-}" ]]; then
  export NEROLAN_DATA_DIR="$WORK/small-disk"
  mkdir -p "$NEROLAN_DATA_DIR"
  mount -t tmpfs -o size=2m tmpfs "$NEROLAN_DATA_DIR"
  at_exit 'umount "$WORK/small-disk"'
  for ((step = 1; step <= 2; step++)); do
    where="a full disk after step $step"
    pause="$WORK/full-$step"
    mkdir -p "$pause"
    NEROLAN_PS_LOG="$log_root/full-$step" NEROLAN_PS_PAUSE_AT=$step NEROLAN_PS_PAUSE_DIR="$pause" \
      cli xray_connect "{\"profile\":$profile}" >"$WORK/full-$step.answer" &
    job=$!
    wait_until test -s "$pause/reached" || fail "$where: the step was not reached"
    dd if=/dev/zero of="$NEROLAN_DATA_DIR/filler" bs=64k 2>/dev/null || true
    touch "$pause/release"
    wait "$job" || true
    rm -f "$NEROLAN_DATA_DIR/filler"
    take_down "$where (connect answered $(cat "$WORK/full-$step.answer"))"
  done
  [[ $(cat "$WORK/full-1.answer") == *'"ok":false'*'No space left on device'* ]] ||
    fail "a connect whose record could not be written answered $(cat "$WORK/full-1.answer")"
else
  echo "connection_leftovers: not root: the full-disk road needs a mount namespace and is left out"
fi
echo "connection_leftovers: ok"
