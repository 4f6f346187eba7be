#!/usr/bin/env bash
# Without a usable WebView2 runtime the program shows a message that names the missing
# WebView2 Runtime and how to get it, ends with a non-zero code and leaves nothing started:
# no loader beside the program, a loader failing at once, one failing in its completion
# handler, and one whose controller cannot be made.
source "$(dirname "$0")/shell_lib.bash"

message_shown() { xdotool search --onlyvisible --name '^Nerolan$' >/dev/null 2>&1 && grep -q "WebView2 Runtime" "$dir/stderr"; }

for case in no-loader fail-sync fail-callback fail-controller; do
  if [[ "$case" == no-loader ]]; then make_program "$case" no-loader; else make_program "$case"; fi
  start_program "$case"
  wait_for 30 message_shown || fail "$case: no message naming the WebView2 Runtime ($(cat "$dir/stderr"))"
  grep -q "https://developer.microsoft.com/microsoft-edge/webview2/" "$dir/stderr" || fail "$case: no way to get it"
  # Only the message is left: the main window and the web view are gone.
  [[ "$(xdotool search --onlyvisible --name '^Nerolan$' 2>/dev/null | wc -l || true)" == 1 ]] || fail "$case: a window besides the message"
  if [[ -f "$log" ]]; then
    ! log_has "navigate " || fail "$case: the interface was opened"
  fi
  # Its OK button ends the program.
  for _ in 1 2 3 4 5; do
    exited && break
    box="$(xdotool search --onlyvisible --name '^Nerolan$' 2>/dev/null | head -1 || true)"
    [[ -z "$box" ]] || xdotool windowfocus "$box" key Return 2>/dev/null || true
    sleep 1
  done
  code="$(exit_code 20)"
  [[ "$code" != 0 ]] || fail "$case: ended with code 0"
  echo "$case: ok (exit code $code)"
done
