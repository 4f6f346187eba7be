#!/usr/bin/env bash
# get_network_counters answers the counters of the Nerolan tunnel listed in NEROLAN_IFTABLE_FILE,
# and get_physical_adapter never answers that tunnel.
set -euo pipefail

source "$(dirname "$0")/lib.bash"
work=$WORK
export NEROLAN_DATA_DIR="$work/data"

cat >"$work/iftable.json" <<'JSON'
[
  {"alias": "busy0", "description": "Stand-in Ethernet", "up": true, "inBytes": 18446744073709551615, "outBytes": 5},
  {"alias": "nerolan-tun", "description": "Stand-in Wintun", "up": true, "inBytes": 18446744073709551615, "outBytes": 42}
]
JSON

answer=$(NEROLAN_IFTABLE_FILE="$work/iftable.json" isolated "$NEROLAN_CLI" get_network_counters)
# Compared as JSON values: the counters must arrive as exact integers, not rounded doubles.
python3 - "$answer" <<'PY'
import json, sys
answer = json.loads(sys.argv[1])
expected = {"ok": True, "value": {"receivedBytes": 18446744073709551615, "sentBytes": 42, "adapter": "nerolan-tun"}}
if answer != expected:
    sys.exit(f"get_network_counters answered {sys.argv[1]}, expected {json.dumps(expected)}")
PY

adapter=$(NEROLAN_IFTABLE_FILE="$work/iftable.json" isolated "$NEROLAN_CLI" get_physical_adapter)
if [[ "$adapter" != '{"ok":true,"value":"busy0"}' ]]; then
  echo "get_physical_adapter answered: $adapter" >&2
  exit 1
fi

# A file that is not there lists no rows; the command still answers from the system's devices.
NEROLAN_IFTABLE_FILE="$work/missing.json" isolated "$NEROLAN_CLI" get_network_counters >"$work/out" || true
if grep -q nerolan-tun "$work/out"; then
  echo "a missing file still showed the tunnel: $(cat "$work/out")" >&2
  exit 1
fi
echo "ok"
