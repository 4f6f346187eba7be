# Helpers for the tests that run nerolan.exe under Wine with the WebView2 loader double.
# Needs: NEROLAN_EXE, NEROLAN_LOADER_DOUBLE, NEROLAN_TEST_TMP, WINEPREFIX and an X display
# (scripts/test-win32 starts Xvfb and the Wine server).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/common.bash"
# A failure (fail, from common.bash) shows the double's log.
fail_details() { if [[ -f "${log:-}" ]]; then echo "--- double's log:"; cat "$log"; fi; }

# A fresh program folder: the executable, and the loader double unless "no-loader".
make_program() {  # NAME [no-loader]
  dir="$NEROLAN_TEST_TMP/$1"
  rm -rf "$dir"
  mkdir -p "$dir/program"
  cp "$NEROLAN_EXE" "$dir/program/nerolan.exe"
  [[ "${2:-}" == no-loader ]] || cp "$NEROLAN_LOADER_DOUBLE" "$dir/program/WebView2Loader.dll"
  log="$dir/log.txt"
  script="$dir/script.txt"
  : >"$script"
  windir="$(winepath -w "$dir")"
}

# Starts the program in the background; its exit code lands in $dir/exit. A program still
# running when the test ends is stopped (by its process id).
program_pids=()
# The program keeps its web view's data in the prefix's roaming application-data folder,
# which the other Windows tests expect to find empty: it goes when the test ends (these
# tests run alone, see tests/win32/CMakeLists.txt).
stop_programs() {
  local pid
  for pid in "${program_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/com.nerolan.desktop"
}
trap stop_programs EXIT
start_program() {  # [MODE]
  (
    set +e
    NEROLAN_WEBVIEW_DOUBLE_MODE="${1:-}" NEROLAN_WEBVIEW_DOUBLE_SCRIPT="$windir\\script.txt" \
      NEROLAN_WEBVIEW_DOUBLE_LOG="$windir\\log.txt" wine "$dir/program/nerolan.exe" 2>"$dir/stderr" &
    echo $! >"$dir/pid"
    wait $!
    echo $? >"$dir/exit"
  ) &
  wait_for 10 test -s "$dir/pid" || fail "the program did not start"
  program_pids+=("$(cat "$dir/pid")")
}

log_has() { [[ -f "$log" ]] && grep -qF -- "$1" "$log"; }
expect_log() { wait_for "${2:-30}" log_has "$1" || fail "the log never showed: $1"; }
exited() { [[ -s "$dir/exit" ]]; }
exit_code() { wait_for "${1:-30}" exited || fail "the program did not end"; cat "$dir/exit"; }
cue() { touch "$dir/$1"; }
