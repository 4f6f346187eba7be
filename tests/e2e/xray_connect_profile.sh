#!/usr/bin/env bash
# xray_connect reads its profile before the body runs; a bad profile is an argument error naming `profile`.
set -u
fails=0

expect() {  # expect ARGS EXPECTED-LINE EXPECTED-EXIT
  local out rc
  out=$(NEROLAN_DATA_DIR="$data" NEROLAN_RESOURCE_DIR="$resources" "$NEROLAN_CLI" xray_connect "$1")
  rc=$?
  if [[ "$out" != "$2" || $rc -ne $3 ]]; then
    echo "xray_connect $1: got [$out] exit $rc, wanted [$2] exit $3" >&2
    fails=$((fails + 1))
  fi
}

data=$(mktemp -d)
resources=$(mktemp -d)  # no wintun.dll here
trap 'rm -rf "$data" "$resources"' EXIT
prefix='invalid args `profile` for command `xray_connect`: '

expect '{"profile":null}' "{\"ok\":false,\"error\":\"${prefix}invalid type: null, expected struct XrayProfile\"}" 1
expect '{"profile":"x"}' "{\"ok\":false,\"error\":\"${prefix}invalid type: string \\\"x\\\", expected struct XrayProfile\"}" 1
expect '{"profile":{"uuid":"u"}}' "{\"ok\":false,\"error\":\"${prefix}missing field \`name\`\"}" 1
expect '{"profile":["n","a",70000]}' "{\"ok\":false,\"error\":\"${prefix}invalid value: integer \`70000\`, expected u16\"}" 1
# A readable profile reaches the body, which stops at the missing TUN driver; nothing is written.
expect '{"profile":["n","a",443,"i","tcp","tls","","","","","","","","",[]]}' \
  "{\"ok\":false,\"error\":\"В установленном Nerolan отсутствует wintun.dll.\\n\\nОжидаемый ресурс:\\n$resources/wintun.dll\"}" 1
if [[ -n "$(ls -A "$data")" ]]; then
  echo "xray_connect wrote into the data folder: $(ls -A "$data")" >&2
  fails=$((fails + 1))
fi

exit $((fails > 0))
