#!/usr/bin/env bash
# nerolan-cli ends as soon as its input ends, even while a probe waits for a name that never
# resolves: what is still under way is abandoned. It runs in network and mount namespaces of
# its own, where only loopback is up and the resolver is a UDP socket on 127.0.0.1 that reads
# every query and answers none. The system's resolver asks again one second after its first
# query (options timeout:1): the program must have ended before that repeated query arrives,
# which is well before the probe's own 1.8 s deadline. Root only (exit 77 skips).
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  # In the namespaces: $2 is the test's folder, prepared by the outer run below.
  work=$2
  source "$(dirname "$0")/../support/common.bash"
  ip link set lo up
  for file in resolv.conf hosts nsswitch.conf; do mount --bind "$work/$file" "/etc/$file"; done
  python3 "$work/silent_dns.py" "$work/queries" &
  dns=$!
  trap 'kill "$dns" 2>/dev/null || true' EXIT
  wait_for 10 test -e "$work/queries" || fail "the silent resolver did not start"

  coproc CLI { NEROLAN_DATA_DIR="$work/data" "$NEROLAN_CLI" --stdin 2>"$work/cli.err"; }
  cli=$CLI_PID
  printf '%s\n' '{"id":1,"cmd":"ping_server","args":{"address":"slow.test","port":443,"count":5}}' >&"${CLI[1]}"
  # The probe now waits for the name: the first query has reached the silent resolver.
  wait_for 10 grep -q slow.test "$work/queries" || fail "the name was never asked: $(cat "$work/cli.err")"
  exec {from_cli}<&"${CLI[0]}"
  exec {CLI[1]}>&-  # the end of the input
  answers=$(cat <&"$from_cli")
  wait "$cli" || fail "nerolan-cli exited $?: $(cat "$work/cli.err")"
  # The sentinel: a query asked a second time means a second had passed before the end.
  if [[ $(sort "$work/queries" | uniq -d | wc -l) -ne 0 ]]; then
    fail "nerolan-cli was still running when the resolver asked again: $(cat "$work/queries")"
  fi
  [[ "$answers" == '{"id":1,"ok":false,"error":"the probe was abandoned: the program is ending"}' ]] ||
    fail "unexpected answer: $answers"
  echo "cli_exit: ok"
  exit 0
fi

source "$(dirname "$0")/lib.bash"
if [[ $(id -u) -ne 0 ]] || ! unshare -n -m true 2>/dev/null; then
  echo "cli_exit: skipped (needs root for namespaces of its own)"
  exit 77
fi

printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:5\n' >"$WORK/resolv.conf"
printf '127.0.0.1 localhost\n' >"$WORK/hosts"
printf 'hosts: files dns\n' >"$WORK/nsswitch.conf"
mkdir -p "$WORK/data"
# Reads every query and answers none; logs each one as "ID QNAME QTYPE", and the log file
# exists once the socket is bound.
cat >"$WORK/silent_dns.py" <<'EOF'
import socket, sys
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
log = open(sys.argv[1], "a", buffering=1)
while True:
    packet, _ = server.recvfrom(4096)
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        labels.append(packet[at + 1:at + 1 + packet[at]].decode("ascii", "replace"))
        at += 1 + packet[at]
    qtype = int.from_bytes(packet[at + 1:at + 3], "big")
    log.write(f"{int.from_bytes(packet[:2], 'big')} {'.'.join(labels)} {qtype}\n")
EOF
unshare -n -m bash "$0" --inside "$WORK"
