#!/usr/bin/env bash
# The round trip of one xray_status request through nerolan-cli --stdin (one request, then its
# answer, in turn), against the floor of a bare JSON parse and serialise of the same lines in the
# driving process; a line echoed through a pipe by `cat` shows what the pipe alone costs.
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
f = us(floor)
print(f"| xray_status round trip (median of {rounds}) | us | floor us | ratio |")
print("|---|---|---|---|")
print(f"| nerolan-cli --stdin | {us(cli_times):.1f} | {f:.1f} | {us(cli_times) / f:.1f} |")
print(f"| a line through cat (the pipe alone) | {us(pipe_times):.1f} | {f:.1f} | {us(pipe_times) / f:.1f} |")
print("(floor: parse and serialise of the request and the answer, Python's json, in the driver)")
PY
