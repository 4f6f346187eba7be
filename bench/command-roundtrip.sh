#!/usr/bin/env bash
# The round trip of one xray_status request through nerolan-cli --stdin (one request, then its
# answer, in turn), against the floor of the same lines echoed through a pipe by `cat` plus a
# bare JSON parse and serialise of them in the driving process.
set -euo pipefail
: "${NEROLAN_CLI:?run through scripts/bench}"
rounds=${NEROLAN_BENCH_ROUNDS_RT:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

NEROLAN_DATA_DIR="$work/data" /usr/bin/python3 - "$NEROLAN_CLI" "$rounds" <<'PY'
import json, statistics, subprocess, sys, time

cli, rounds = sys.argv[1], int(sys.argv[2])
request = {"id": 1, "cmd": "xray_status"}

def round_trips(argv, check):
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    times = []
    for i in range(rounds):
        line = json.dumps({**request, "id": i}) + "\n"
        start = time.perf_counter()
        proc.stdin.write(line); proc.stdin.flush()
        answer = proc.stdout.readline()
        times.append(time.perf_counter() - start)
        check(i, answer)
    proc.stdin.close(); proc.wait()
    return times

def status_answer(i, answer):
    if json.loads(answer) != {"id": i, "ok": True, "value": False}:
        sys.exit(f"xray_status answered {answer!r}")

cli_times = round_trips([cli, "--stdin"], status_answer)
pipe_times = round_trips(["cat"], lambda i, a: None)
floor = []
answer_line = json.dumps({"id": 0, "ok": True, "value": False})
for i in range(rounds):
    line = json.dumps({**request, "id": i})
    start = time.perf_counter()
    json.dumps(json.loads(line)); json.dumps(json.loads(answer_line))
    floor.append(time.perf_counter() - start)

us = lambda xs: statistics.median(xs) * 1e6
f = us(pipe_times) + us(floor)
print(f"| xray_status round trip (median of {rounds}) | us | floor us | ratio |")
print("|---|---|---|---|")
print(f"| nerolan-cli --stdin | {us(cli_times):.1f} | {f:.1f} | {us(cli_times) / f:.2f} |")
print(f"(floor: a line through cat, the pipe alone, {us(pipe_times):.1f} us, plus parse and serialise of the request"
      f" and the answer, {us(floor):.1f} us, Python's json in the driver)")
PY
