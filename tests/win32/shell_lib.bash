# Helpers for the tests that run nerolan.exe under Wine with the WebView2 Runtime double,
# installed and registered as the runtime's installer does (no WebView2Loader.dll anywhere).
# Needs: NEROLAN_EXE, NEROLAN_RUNTIME_DOUBLE, NEROLAN_TEST_TMP, WINEPREFIX and an X display
# (scripts/test-win32 starts Xvfb and the Wine server).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/common.bash"
# A failure (fail, from common.bash) shows the double's log.
fail_details() { if [[ -f "${log:-}" ]]; then echo "--- double's log:"; cat "$log"; fi; }

# Where the runtime's installer records the installed version's folder (32-bit registry view).
runtime_key='SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

# Removes every runtime registration the tests made (per machine and per user).
unregister_runtimes() {
  wine reg delete "HKLM\\$runtime_key" /v EBWebView /f /reg:32 >/dev/null 2>&1 || true
  wine reg delete "HKCU\\$runtime_key" /v EBWebView /f /reg:32 >/dev/null 2>&1 || true
}

# Installs the runtime double as version VERSION below $dir/runtime-SCOPE and registers its
# folder for SCOPE ("machine" or "user"), as the runtime's installer does; "no-dll" leaves
# the client DLL out; "value TEXT" registers TEXT instead of the folder.
register_runtime() {  # SCOPE VERSION [no-dll | value TEXT]
  local scope="$1" version="$2" root=HKLM folder
  [[ "$scope" == machine ]] || root=HKCU
  folder="$dir/runtime-$scope/Application/$version"
  mkdir -p "$folder/EBWebView/x64"
  [[ "${3:-}" == no-dll ]] || cp "$NEROLAN_RUNTIME_DOUBLE" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
  local value
  value="$(winepath -w "$folder")"
  [[ "${3:-}" != value ]] || value="$4"
  wine reg add "$root\\$runtime_key" /v EBWebView /t REG_SZ /d "$value" /f /reg:32 >/dev/null 2>&1 ||
    fail "cannot register the runtime double"
}

# No WebView2Loader.dll in the prefix, the program's folder or the runtime's.
no_loader_anywhere() {
  [[ -z "$(find "$WINEPREFIX/drive_c" "$dir" -iname WebView2Loader.dll 2>/dev/null | head -1)" ]]
}

# A fresh program folder with the executable; unless "no-runtime", the runtime double is
# installed and registered per machine as a current version.
make_program() {  # NAME [no-runtime]
  dir="$NEROLAN_TEST_TMP/$1"
  rm -rf "$dir"
  mkdir -p "$dir/program"
  cp "$NEROLAN_EXE" "$dir/program/nerolan.exe"
  unregister_runtimes
  [[ "${2:-}" == no-runtime ]] || register_runtime machine 120.0.2210.91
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
  unregister_runtimes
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
