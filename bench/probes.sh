#!/usr/bin/env bash
# One probe cycle as the interface sends it, through nerolan-cli --stdin, in a network namespace
# of its own (root only), half of the servers silent (their packets vanish):
# - 300 servers: one ping_servers request with `count` 5 (1 500 probes; each server's answers
#   timed as they are reported on the request's channel), one ping_server
#   request with `count` 5 a server (300 requests), and five one-probe requests a server (1 500);
#   against the floor of 1.8 s, the connect limit a silent server costs, and for the answering
#   servers the goal of 0.3 s;
# - 5 000 servers in one ping_servers request under the usual 1 024 soft limit on open files of
#   a Linux desktop (the hard limit as the machine gives it), against a bare epoll loop (Python,
#   its soft limit raised to the hard one) making the same 25 000 connects with the same 1.8 s
#   limit, as many at once as that hard limit allows; and the same request with the program's
#   soft limit at its hard one;
# - the probing at rest: 5 000 servers, one ping_servers request every 5 s as the page sends it,
#   six cycles measured after one to warm up: the CPU of nerolan-cli (and of its busiest thread,
#   the probe loop) against a bare epoll loop in C++ (bench/probe_floor.cpp) making the same
#   connects every 5 s, with the connections left in TIME-WAIT at the end. The answering servers
#   accept each connection and close it at once, as a server does. The program aborts a made
#   connect (a reset, no TIME-WAIT left); the floor is given both ways: aborting as the program
#   does, and closing in order (FIN).
# Every floor aborts a made connect as the program does, but the one said to close in order.
# bench/window-idle.sh measures the probes as the interface drives them.
set -euo pipefail
lab_skip() { echo "probes: skipped: $*"; exit 0; }
: "${NEROLAN_CLI:?run through scripts/bench}"
[[ $(id -u) -eq 0 ]] || lab_skip "the silent servers need a network namespace (root)"
build="${NEROLAN_BUILD_DIR:-$(dirname "$NEROLAN_CLI")}"
cmake --build "$build" --target nerolan-bench-probe-floor >/dev/null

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
ip -n "$ns" route add 198.18.64.0/18 via 198.18.60.2 dev v0
# Thousands of connects at once to a few listeners: queues deep enough that none is dropped.
ip netns exec "$ns" sysctl -qw net.ipv4.tcp_max_syn_backlog=65536 net.core.somaxconn=65536

cat >"$work/cycle.py" <<'PY'
import json, resource, socket, subprocess, sys, threading, time

# MODE: list (one ping_servers request), batch (ping_server with count, a request a server),
# single (a one-probe request a probe). SERVERS: how many. SOFT: the CLI's soft open-file limit
# (0: as given).
cli, mode, servers, soft = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
probes = 5
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # this script's own listeners
listeners = []
for _ in range(min(servers // 2, 150)):  # answering servers on loopback, each port shared by many addresses
    s = socket.socket(); s.bind(("0.0.0.0", 0)); s.listen(4096); listeners.append(s)
ports = [s.getsockname()[1] for s in listeners]
live = [(f"127.{1 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}", ports[i % len(ports)]) for i in range(servers // 2)]
silent = [(f"198.18.{61 if servers <= 500 else 64 + i // 250}.{i % 250 + 1}", 443) for i in range(servers - len(live))]
targets = [t for pair in zip(silent, live) for t in pair]  # a silent server, an answering one, ...
is_live = lambda host: host.startswith("127.")

def limited():
    if soft: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
proc = subprocess.Popen([cli, "--stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                        preexec_fn=limited)
if mode == "list":
    requests = [{"servers": [{"address": h, "port": p} for h, p in targets], "count": probes, "channel": 1}]
else:
    requests = [{"address": h, "port": p, **({"count": probes} if mode == "batch" else {})}
                for h, p in targets for _ in range(probes if mode == "single" else 1)]
answers, reported, done = {}, {}, threading.Event()
def read():
    for line in proc.stdout:
        a = json.loads(line)
        if "channel" in a:  # a server's answers as they came in (the list's request only)
            reported[a["message"]["index"]] = time.monotonic(); continue
        answers[a["id"]] = (time.monotonic(), a)
        if len(answers) == len(requests): done.set(); return
threading.Thread(target=read, daemon=True).start()
start = time.monotonic()
for i, args in enumerate(requests):
    proc.stdin.write(json.dumps({"id": i, "cmd": "ping_servers" if mode == "list" else "ping_server", "args": args}) + "\n")
proc.stdin.flush()
done.wait(600)
proc.stdin.close(); proc.wait()
elapsed = time.monotonic() - start
# Each server's outcomes (numbers, None, or "refused" for a request refused) and when they came.
per_server = []
if mode == "list":
    at, a = answers.get(0, (start, {"ok": False, "error": "no answer"}))
    for i, target in enumerate(targets):
        value = a["value"][i] if a["ok"] else None
        per_server.append((target, value if isinstance(value, list) else (["refused"] * probes if not a["ok"] else [None] * probes),
                           reported.get(i, at)))
else:
    for i, args in enumerate(requests):
        if i not in answers: continue
        at, a = answers[i]
        value = a["value"] if a["ok"] else None
        outcomes = ["refused"] * (probes if mode == "batch" else 1) if not a["ok"] else (value if isinstance(value, list) else [value])
        per_server.append(((args["address"], args["port"]), outcomes, at))
live_o = [o for (h, _), os, _ in per_server if is_live(h) for o in os]
silent_o = [o for (h, _), os, _ in per_server if not is_live(h) for o in os]
print(json.dumps({
    "elapsed": elapsed, "sent": len(requests), "answered": len(answers),
    "live_last": max((at - start for (h, _), _, at in per_server if is_live(h)), default=0),
    "live_ms": sum(1 for o in live_o if isinstance(o, int) and not isinstance(o, bool)), "live_probes": len(live_o),
    "silent_null": sum(1 for o in silent_o if o is None),
    "refused": sum(1 for o in live_o + silent_o if o == "refused"),
    "refusal": next((a["error"] for _, a in answers.values() if not a["ok"]), ""),
}))
PY

# The floor of the 5 000-server cycle: the same connects, all at once, on one epoll loop.
cat >"$work/floor.py" <<'PY'
import errno, json, resource, select, socket, struct, sys, time
servers, probes, limit = int(sys.argv[1]), 5, 1.8
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
window = hard - 500  # connects in flight at most (the listeners and the rest keep the others)
listeners = []
for _ in range(150):
    s = socket.socket(); s.bind(("0.0.0.0", 0)); s.listen(4096); listeners.append(s)
ports = [s.getsockname()[1] for s in listeners]
live = [(f"127.{1 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}", ports[i % len(ports)]) for i in range(servers // 2)]
silent = [(f"198.18.{64 + i // 250}.{i % 250 + 1}", 443) for i in range(servers - len(live))]
targets = [t for pair in zip(silent, live) for t in pair for _ in range(probes)]
poller, pending = select.epoll(), {}
start = time.monotonic()
connected, live_last, next_target = 0, 0.0, 0
while next_target < len(targets) or pending:
    while next_target < len(targets) and len(pending) < window:
        target = targets[next_target]; next_target += 1
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM | socket.SOCK_NONBLOCK)
        if s.connect_ex(target) not in (0, errno.EINPROGRESS): s.close(); continue
        poller.register(s.fileno(), select.EPOLLOUT); pending[s.fileno()] = (s, time.monotonic())
    now = time.monotonic()
    for fd, (s, began) in list(pending.items()):  # past its limit: lost
        if now - began >= limit:
            poller.unregister(fd); s.close(); del pending[fd]
    if not pending: continue
    oldest = min(began for _, began in pending.values())
    for fd, _ in poller.poll(max(0.0, oldest + limit - time.monotonic()), 4096):
        s, _ = pending.pop(fd); poller.unregister(fd)
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            connected += 1; live_last = time.monotonic() - start
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # aborted, as the program does
        s.close()
print(json.dumps({"elapsed": time.monotonic() - start, "connected": connected, "live_last": live_last}))
PY


# The probing at rest, against the answering servers of bench/answering_servers.py.
cat >"$work/rest.py" <<'PY'
import json, os, resource, subprocess, sys, threading, time

# The probing at rest: one cycle of 5 probes x SERVERS every 5 s through nerolan-cli (WHO), one
# ping_servers request a cycle as the page sends it, CYCLES measured after one to warm up.
# PORTS: the answering servers' ports. Prints the CPU (% of one core) over the measured cycles,
# its busiest thread's (the probe loop), the connections in TIME-WAIT at the end and the
# answering connects made in each measured cycle.
who, servers, cycles, ports = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), list(map(int, sys.argv[4].split()))
period, probes = 5.0, 5
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
live = [(f"127.{1 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}", ports[i % len(ports)]) for i in range(servers // 2)]
silent = [(f"198.18.{64 + i // 250}.{i % 250 + 1}", 443) for i in range(servers - len(live))]
targets = [t for pair in zip(silent, live) for t in pair]
tick = os.sysconf("SC_CLK_TCK")

def ticks(path):  # user + system CPU of a process or thread, in seconds
    fields = open(path).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def time_wait():
    out = subprocess.run(["ss", "-H", "-tan", "state", "time-wait"], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip())

proc = subprocess.Popen([who, "--stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
answers, lock = [], threading.Lock()
def read():
    for line in proc.stdout:
        a = json.loads(line)
        if "channel" in a: continue
        with lock: answers.append(a)
threading.Thread(target=read, daemon=True).start()
request = {"servers": [{"address": h, "port": p} for h, p in targets], "count": probes}
def thread_ticks():
    return {t: ticks(f"/proc/{proc.pid}/task/{t}/stat") for t in os.listdir(f"/proc/{proc.pid}/task")}
for c in range(cycles + 1):
    due = time.monotonic() + period
    if c == 1: start, cpu0, threads0 = time.monotonic(), ticks(f"/proc/{proc.pid}/stat"), thread_ticks()
    proc.stdin.write(json.dumps({"id": c, "cmd": "ping_servers", "args": request}) + "\n"); proc.stdin.flush()
    time.sleep(max(0.0, due - time.monotonic()))
    tw = time_wait()
elapsed = time.monotonic() - start
cpu, threads1 = ticks(f"/proc/{proc.pid}/stat") - cpu0, thread_ticks()
busiest = max(threads1[t] - threads0.get(t, 0) for t in threads1)
proc.stdin.close(); proc.wait()
ok = [a for a in answers if a.get("ok")]
made = [sum(1 for v in a["value"] for x in v if isinstance(x, int)) for a in ok]
print(json.dumps({"cpu": 100 * cpu / elapsed, "thread": 100 * busiest / elapsed, "time_wait": tw, "made": made[1:]}))
PY

run() { ip netns exec "$ns" /usr/bin/python3 "$work/cycle.py" "$NEROLAN_CLI" "$@"; }
list=$(run list 300 0)
batch=$(run batch 300 0)
single=$(run single 300 0)
big=$(run list 5000 1024)
big_raised=$(run list 5000 0)
big_floor=$(ip netns exec "$ns" /usr/bin/python3 "$work/floor.py" 5000)
coproc SERVERS { exec ip netns exec "$ns" /usr/bin/python3 "$(dirname "$0")/answering_servers.py"; }
read -r ports <&"${SERVERS[0]}"
rest_floor() { ip netns exec "$ns" "$build/bench/nerolan-bench-probe-floor" "$1" 5000 6 $ports; }
# The orderly floor last: the TIME-WAIT entries it leaves would weigh on the runs after it.
rest_cli=$(ip netns exec "$ns" /usr/bin/python3 "$work/rest.py" "$NEROLAN_CLI" 5000 6 "$ports")
rest_abort=$(rest_floor abort)
rest_close=$(rest_floor close)
kill "$SERVERS_PID" && wait "$SERVERS_PID" 2>/dev/null || true
load=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/python3 - "$list" "$batch" "$single" "$big" "$big_floor" "$big_raised" <<'PY'
import json, sys
floor = 1.8
runs = (("one ping_servers request for the list", sys.argv[1]), ("one request of 5 a server", sys.argv[2]),
        ("five requests of 1 a server", sys.argv[3]))
print("| one cycle: 5 probes x 300 servers, 150 silent | s | floor s | ratio |")
print("|---|---|---|---|")
for name, text in runs:
    r = json.loads(text)
    print(f"| {name}: every answer in | {r['elapsed']:.2f} | {floor} | {r['elapsed'] / floor:.2f} |")
    print(f"| {name}: last answer of an answering server | {r['live_last']:.2f} | 0.3 (goal) | {r['live_last'] / 0.3:.2f} |")
big, bare = json.loads(sys.argv[4]), json.loads(sys.argv[5])
HARD = __import__("resource").getrlimit(__import__("resource").RLIMIT_NOFILE)[1]
print()
print("| one cycle: 5 probes x 5 000 servers, 2 500 silent, one ping_servers request, soft limit 1 024 open files | s | floor: a bare epoll loop, same connects, s | ratio | goal |")
print("|---|---|---|---|---|")
print(f"| every answer in | {big['elapsed']:.2f} | {bare['elapsed']:.2f} | {big['elapsed'] / bare['elapsed']:.2f} | 1.3 |")
print(f"| last answer of an answering server | {big['live_last']:.2f} | {bare['live_last']:.2f} | {big['live_last'] / max(bare['live_last'], 1e-3):.2f} | |")
raised = json.loads(sys.argv[6])
print(f"| the same with the soft limit at the hard one ({HARD}): every answer in | {raised['elapsed']:.2f} | {bare['elapsed']:.2f} | {raised['elapsed'] / bare['elapsed']:.2f} | |")
for name, text in runs + (("5 000 servers, soft limit 1 024", sys.argv[4]), ("5 000 servers, soft limit at the hard one", sys.argv[6])):
    r = json.loads(text)
    print(f"({name}: requests answered {r['answered']}/{r['sent']}; answering servers' probes in ms {r['live_ms']}/{r['live_probes']}, "
          f"silent probes null {r['silent_null']}, {r['refused']} refused{': ' + r['refusal'] if r['refusal'] else ''})")
print(f"(the bare loop: {bare['connected']} of {5 * 2500} answering connects made)")
PY
/usr/bin/python3 - "$rest_cli" "$rest_abort" "$rest_close" "$load" <<'PY'
import json, sys
cli, abort, close = (json.loads(a) for a in sys.argv[1:4])
print()
print(f"| the probing at rest: 5 000 servers (2 500 silent), one ping_servers request every 5 s, 6 cycles (load average {sys.argv[4]}) | CPU % of a core | floor: a bare epoll loop (C++), same connects, aborting made ones | ratio | the same floor closing in order (FIN) | ratio |")
print("|---|---|---|---|---|---|")
print(f"| nerolan-cli | {cli['cpu']:.1f} | {abort['cpu']:.1f} | {cli['cpu'] / abort['cpu']:.2f} | {close['cpu']:.1f} | {cli['cpu'] / close['cpu']:.2f} |")
print(f"| its busiest thread (the probe loop) | {cli['thread']:.1f} | | {cli['thread'] / abort['cpu']:.2f} | | {cli['thread'] / close['cpu']:.2f} |")
print(f"(connections in TIME-WAIT at the end: the program {cli['time_wait']}, the aborting floor {abort['time_wait']}, the orderly floor {close['time_wait']}; "
      f"answering connects made a cycle: the program {min(cli['made'], default=0)}-{max(cli['made'], default=0)}, the floors {min(abort['made'] + close['made'])}-{max(abort['made'] + close['made'])} of 12500)")
PY
