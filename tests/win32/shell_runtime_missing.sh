#!/usr/bin/env bash
# Without a usable WebView2 Runtime the program says what is missing and what to do, in
# Russian with the English below, offers the runtime's download page, ends with a non-zero
# code and leaves nothing started: no runtime registered, only a version too old, a
# registered folder without the client DLL, a registration naming "0.0.0.0", and a runtime
# whose entry point fails at once, in its completion handler, or whose controller cannot be
# made. Answering "Yes" opens the page in the browser (here a stand-in that records it).
source "$(dirname "$0")/shell_lib.bash"

boxes() { xdotool search --onlyvisible --name '^Nerolan$' 2>/dev/null || true; }
message_shown() { [[ -n "$(boxes)" ]] && grep -q "WebView2 Runtime" "$dir/stderr"; }
answer_box() {  # KEY: until the program ends
  for _ in 1 2 3 4 5 6 7 8; do
    exited && return 0
    local box
    box="$(boxes | head -1)"
    [[ -z "$box" ]] || xdotool windowfocus "$box" key "$1" 2>/dev/null || true
    sleep 1
  done
}

# The system's handler of https addresses is the stand-in installer, which records its
# arguments: "Yes" opens the download page with it, "No" opens nothing.
handler_key='HKLM\Software\Classes\https\shell\open\command'
mkdir -p "$NEROLAN_TEST_TMP"
saved_handler="$NEROLAN_TEST_TMP/https-handler.reg"
wine reg export "$handler_key" "$(winepath -w "$saved_handler")" /y >/dev/null 2>&1 || fail "cannot save the https handler"
restore_handler() { wine reg import "$(winepath -w "$saved_handler")" >/dev/null 2>&1 || true; }
trap 'restore_handler; stop_programs' EXIT
wine reg add "$handler_key" /ve /t REG_SZ /d "\"$(winepath -w "$NEROLAN_TEST_INSTALLER")\" \"%1\"" /f >/dev/null 2>&1 ||
  fail "cannot register the https handler"
opened_marker() { export NEROLAN_TEST_INSTALLER_MARKER="$(winepath -w "$dir")\\opened.txt"; }

# case | how the runtime is set up | what the message must name
cases=(
  "none|none|не установлена среда Microsoft Edge WebView2 Runtime"
  "too-old|machine 100.0.1000.0|устарела (версия 100.0.1000.0, нужна сборка 1150 или новее)"
  "no-dll|machine 120.0.2210.91 no-dll|нет файла"
  "zero-version|user 0.0.0.0|не установлена среда"
  "fail-sync|machine 120.0.2210.91|не запускается"
  "fail-callback|machine 120.0.2210.91|не запускается"
  "fail-controller|user 121.0.2277.83|не запускается"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r case setup expected <<<"$entry"
  make_program "$case" no-runtime
  [[ "$setup" == none ]] || register_runtime $setup
  no_loader_anywhere || fail "$case: a WebView2Loader.dll exists"
  opened_marker
  start_program "$case"
  wait_for 30 message_shown || fail "$case: no message naming the WebView2 Runtime ($(cat "$dir/stderr"))"
  grep -qF "$expected" "$dir/stderr" || fail "$case: the message does not say: $expected ($(cat "$dir/stderr"))"
  # Russian first, the English below it, both with the way to get the runtime.
  russian="$(grep -n 'Nerolan не может запуститься' "$dir/stderr" | head -1 | cut -d: -f1)"
  english="$(grep -n 'Nerolan cannot start' "$dir/stderr" | head -1 | cut -d: -f1)"
  [[ -n "$russian" && -n "$english" && "$russian" -lt "$english" ]] || fail "$case: not Russian then English"
  [[ "$(grep -c 'https://developer.microsoft.com/microsoft-edge/webview2/' "$dir/stderr")" -ge 2 ]] ||
    fail "$case: no download page in both languages"
  grep -q "Открыть страницу загрузки?" "$dir/stderr" || fail "$case: no offer to open the page"
  # Only the message is left: the main window and the web view are gone.
  [[ "$(boxes | wc -l)" == 1 ]] || fail "$case: a window besides the message"
  if [[ -f "$log" ]]; then
    ! log_has "navigate " || fail "$case: the interface was opened"
  fi
  # "No" ends the program with the runtime's exit code, opening nothing.
  answer_box n
  code="$(exit_code 20)"
  [[ "$code" == 3 ]] || fail "$case: ended with code $code"
  [[ -z "$(boxes)" ]] || fail "$case: a window is left"
  [[ ! -e "$dir/opened.txt" ]] || fail "$case: opened $(cat "$dir/opened.txt")"
  echo "$case: ok (exit code $code)"
done

make_program open-page no-runtime
opened_marker
start_program
wait_for 30 message_shown || fail "open-page: no message"
answer_box y
code="$(exit_code 20)"
[[ "$code" == 3 ]] || fail "open-page: ended with code $code"
wait_for 20 test -s "$dir/opened.txt" || fail "open-page: the download page was not opened"
grep -qx "arg https://developer.microsoft.com/microsoft-edge/webview2/" "$dir/opened.txt" ||
  fail "open-page: opened $(cat "$dir/opened.txt")"
echo "open-page: ok"
