#!/usr/bin/env bash
# The stored subscription link and the logon task through nerolan-cli, with the stand-in
# schtasks.exe. Nothing here leaves the machine.
set -euo pipefail

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export NEROLAN_DATA_DIR="$work/data"
export NEROLAN_SCHTASKS_STATE="$work/tasks.json"
export PATH="$NEROLAN_STANDINS:$PATH"
unset NEROLAN_SCHTASKS_DENY NEROLAN_SCHTASKS_LOG

failures=0
expect() {  # expect COMMAND JSON-ARGS EXPECTED-LINE
  local got
  got="$("$NEROLAN_CLI" "$1" "$2" || true)"
  if [[ "$got" != "$3" ]]; then
    echo "FAIL: $1 $2"
    echo "  expected: $3"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

expect load_subscription_url '{}' '{"ok":true,"value":null}'
expect save_subscription_url '{"url":"http://plain.test/x"}' \
  '{"ok":false,"error":"Ссылка подписки должна начинаться с https://"}'
expect save_subscription_url '{"url":"https://sub.test/s3cret "}' '{"ok":true,"value":null}'
expect load_subscription_url '{}' '{"ok":true,"value":"https://sub.test/s3cret "}'
expect delete_subscription_url '{}' '{"ok":true,"value":null}'
expect load_subscription_url '{}' '{"ok":true,"value":null}'
expect fetch_subscription '{"url":"Https://sub.test/x"}' \
  '{"ok":false,"error":"Subscription URL must start with https://"}'

expect get_windows_autostart '{}' '{"ok":true,"value":false}'
expect set_windows_autostart '{"enabled":true}' '{"ok":true,"value":null}'
expect get_windows_autostart '{}' '{"ok":true,"value":true}'
if ! grep -q "\"\\\\\"$(readlink -f "$NEROLAN_CLI")\\\\\"\"" "$NEROLAN_SCHTASKS_STATE"; then
  echo "FAIL: the task does not start the program by its quoted path"
  cat "$NEROLAN_SCHTASKS_STATE"
  failures=$((failures + 1))
fi
# The settings schtasks.exe cannot set, mended by the PowerShell run of the same command.
if ! python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["Nerolan"]["settings"]; sys.exit(s!={"DisallowStartIfOnBatteries":False,"StopIfGoingOnBatteries":False,"ExecutionTimeLimit":"PT0S","TriggerDelay":"PT10S"})' "$NEROLAN_SCHTASKS_STATE"; then
  echo "FAIL: the task's settings were not mended"
  cat "$NEROLAN_SCHTASKS_STATE"
  failures=$((failures + 1))
fi
expect set_windows_autostart '{"enabled":false}' '{"ok":true,"value":null}'
expect get_windows_autostart '{}' '{"ok":true,"value":false}'
NEROLAN_SCHTASKS_DENY=1 expect set_windows_autostart '{"enabled":true}' \
  '{"ok":false,"error":"Windows не разрешила создать задачу автозапуска (код 1). Запустите Nerolan с правами администратора."}'

expect ping_server '{"address":"","port":443}' '{"ok":false,"error":"DNS error: Name or service not known"}'
# A whole list answers at the end, each server in its place: the failed resolution as its text.
expect ping_servers '{"servers":[{"address":"","port":443}],"count":2}' \
  '{"ok":true,"value":["DNS error: Name or service not known"]}'
expect ping_servers '{"servers":[]}' '{"ok":true,"value":[]}'

exit $((failures > 0))
