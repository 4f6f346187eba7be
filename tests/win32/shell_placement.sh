#!/usr/bin/env bash
# The window fits its screen: at start it is clamped to the work area of the monitor it opens
# on (1280 x 800 where that fits, never larger, never above the top edge), at 100 % and at
# 150 % (LogPixels 144), on a 1920 x 1080 and a 1366 x 768 screen (a Wine virtual desktop of
# that size); the web view fills it but for the resizing border; a change of scale that
# proposes a rectangle beyond the screen keeps the window inside.
source "$(dirname "$0")/shell_lib.bash"

# A Wine prefix of its own: a virtual desktop leaves its size as the prefix's screen, and the
# scale is the prefix's; the other tests keep theirs.
export WINEPREFIX="$NEROLAN_TEST_TMP/placement-prefix"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
trap 'stop_programs; wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init >/dev/null 2>&1
restore_scale() { wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true; }

# scale | screen | window at start | web view bounds | window after a change of scale
cases=(
  "96|1366x768|window 43 0 1280 768 visible|bounds 5 5 1275 763|window 0 0 1366 768 visible"
  "144|1920x1080|window 0 0 1920 1080 visible|bounds 8 8 1912 1072|window 0 0 1920 1080 visible"
  "144|1366x768|window 0 0 1366 768 visible|bounds 8 8 1358 760|window 0 0 1366 768 visible"
  "96|1920x1080|window 320 140 1280 800 visible|bounds 5 5 1275 795|window 0 0 1920 1080 visible"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r dpi screen start bounds after <<<"$entry"
  name="placement-$dpi-$screen"
  restore_scale
  [[ "$dpi" == 96 ]] || wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    fail "cannot set the scale"
  make_program "$name"
  # At 150 % the system proposes 1.5 times the size, from above the screen's top left corner.
  cat >"$script" <<STEPS
window
dpichange 144 -100 -60 1820 1140
wait 200
window
message http://nerolan.localhost/index.html {"id":1,"cmd":"window.close","args":{}}
STEPS
  (
    set +e
    NEROLAN_WEBVIEW_DOUBLE_SCRIPT="$windir\\script.txt" NEROLAN_WEBVIEW_DOUBLE_LOG="$windir\\log.txt" \
      timeout 60 wine explorer "/desktop=$name,$screen" "$dir/program/nerolan.exe" 2>"$dir/stderr"
    echo $? >"$dir/exit"
  ) &
  wait_for 60 exited || fail "$name: the program did not end"
  [[ "$(cat "$dir/exit")" == 0 ]] || fail "$name: ended with $(cat "$dir/exit")"
  [[ "$(grep '^window ' "$log" | sed -n 1p)" == "$start" ]] || fail "$name: at start $(grep '^window ' "$log" | sed -n 1p)"
  grep -q "^$bounds\$" "$log" || fail "$name: the web view was not laid out as $bounds: $(grep '^bounds' "$log")"
  [[ "$(grep '^window ' "$log" | sed -n 2p)" == "$after" ]] || fail "$name: after the change $(grep '^window ' "$log" | sed -n 2p)"
  echo "$name: ok"
done
