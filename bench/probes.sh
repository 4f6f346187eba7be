#!/usr/bin/env bash
# One probe cycle as the interface sends it: one ping_server request with `count` 5 for each of
# 300 servers at once (300 requests, 1 500 probes), half of them silent (their packets vanish),
# through nerolan-cli --stdin; and the same cycle sent as five one-probe requests a server (1 500
# requests), as the interface sent it before. Against the floor of 1.8 s, the connect limit a
# silent server costs, and for the answering servers the goal of 0.3 s. In a network namespace of
# its own (root only). bench/window-idle.sh measures the same as the interface drives it.
set -euo pipefail
lab_skip() { echo "probes: skipped: $*"; exit 0; }
: "${NEROLAN_CLI:?run through scripts/bench}"
[[ $(id -u) -eq 0 ]] || lab_skip "the silent servers need a network namespace (root)"

work=$(mktemp -d)
ns="nlprobe$$$RANDOM"
cleanup() {
  local pid
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns" 2>/dev/null || lab_skip "network namespaces cannot be made here"
ip -n "$ns" link set lo up
# Silent servers lie behind a gateway whose hardware address nobody owns: their packets leave
# through one end of a veth pair and the other end drops them, without a word back.
ip -n "$ns" link add v0 type veth peer name v1
ip -n "$ns" addr add 198.18.60.1/24 dev v0
ip -n "$ns" link set v0 up
ip -n "$ns" link set v1 up
ip -n "$ns" neigh replace 198.18.60.2 lladdr 02:00:5e:00:53:01 dev v0 nud permanent
ip -n "$ns" route add 198.18.61.0/24 via 198.18.60.2 dev v0

cat >"$work/cycle.py" <<'PY'
import json, socket, subprocess, sys, threading, time

cli, batched, servers, probes = sys.argv[1], sys.argv[2] == "batch", 300, 5
listeners = []
for _ in range(servers // 2):  # answering servers on loopback
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64); listeners.append(s)
live = [("127.0.0.1", s.getsockname()[1]) for s in listeners]
silent = [(f"198.18.61.{i + 1}", 443) for i in range(servers - len(live))]
targets = [t for pair in zip(silent, live) for t in pair]  # a silent server, an answering one, ...

proc = subprocess.Popen([cli, "--stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
requests = targets if batched else [(host, port) for host, port in targets for _ in range(probes)]
answers, done = {}, threading.Event()
def read():
    for line in proc.stdout:
        a = json.loads(line); answers[a["id"]] = (time.monotonic(), a)
        if len(answers) == len(requests): done.set(); return
threading.Thread(target=read, daemon=True).start()
start = time.monotonic()
for i, (host, port) in enumerate(requests):
    args = {"address": host, "port": port}
    if batched: args["count"] = probes
    proc.stdin.write(json.dumps({"id": i, "cmd": "ping_server", "args": args}) + "\n")
proc.stdin.flush()
done.wait(600)
proc.stdin.close(); proc.wait()
elapsed = time.monotonic() - start
def outcomes(a):  # one answer's probes: numbers, None, or "refused" for each
    if not a["ok"]: return ["refused"] * (probes if batched else 1)
    return a["value"] if batched and isinstance(a["value"], list) else [a["value"]]
live = [o for i, r in enumerate(requests) if r[0] == "127.0.0.1" and i in answers for o in outcomes(answers[i][1])]
silent = [o for i, r in enumerate(requests) if r[0] != "127.0.0.1" and i in answers for o in outcomes(answers[i][1])]
live_last = max((answers[i][0] - start for i, r in enumerate(requests) if r[0] == "127.0.0.1" and i in answers), default=0)
print(json.dumps({
    "elapsed": elapsed, "live_last": live_last, "answered": len(answers), "sent": len(requests),
    "live_ms": sum(1 for o in live if isinstance(o, int) and not isinstance(o, bool)),
    "silent_null": sum(1 for o in silent if o is None),
    "refused": sum(1 for o in live + silent if o == "refused"),
    "refusal": next((a["error"] for _, a in answers.values() if not a["ok"]), ""),
}))
PY
batch=$(ip netns exec "$ns" /usr/bin/python3 "$work/cycle.py" "$NEROLAN_CLI" batch)
single=$(ip netns exec "$ns" /usr/bin/python3 "$work/cycle.py" "$NEROLAN_CLI" single)
/usr/bin/python3 - "$batch" "$single" <<'PY'
import json, sys
floor = 1.8
print("| one cycle: 5 probes x 300 servers, 150 silent | s | floor s | ratio |")
print("|---|---|---|---|")
for name, text in (("one request of 5 a server", sys.argv[1]), ("five requests of 1 a server", sys.argv[2])):
    r = json.loads(text)
    print(f"| {name}: every answer in | {r['elapsed']:.2f} | {floor} | {r['elapsed'] / floor:.2f} |")
    print(f"| {name}: last answer of an answering server | {r['live_last']:.2f} | 0.3 (goal) | {r['live_last'] / 0.3:.2f} |")
for name, text in (("one request of 5 a server", sys.argv[1]), ("five requests of 1 a server", sys.argv[2])):
    r = json.loads(text)
    print(f"({name}: answers {r['answered']}/{r['sent']}: {r['live_ms']} probes in ms, {r['silent_null']} silent (null), "
          f"{r['refused']} refused{': ' + r['refusal'] if r['refusal'] else ''})")
PY
