#!/usr/bin/env bash
# The steps of scripts/run (scripts/run-steps.bash): a failing step shows its whole output,
# standard output and error alike, and ends with the step's exit code; a step that succeeds
# shows only what it is doing, its matching progress lines and its time. Everything goes to
# standard error (`scripts/run cli` answers alone on standard output).
set -euo pipefail
source "$(dirname "$0")/../support/common.bash"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A compile that fails: many lines of build output, then the compiler's error on standard error.
cat >"$work/failing-build" <<'SH'
#!/usr/bin/env bash
for i in $(seq 1 120); do echo "[$i/130] Building CXX object part$i.o"; done
echo "src/core/broken.cpp:12:3: error: 'nonsense' was not declared in this scope" >&2
echo "ninja: build stopped: subcommand failed."
exit 3
SH
cat >"$work/good-build" <<'SH'
#!/usr/bin/env bash
for i in $(seq 1 60); do echo "[$i/60] Building CXX object part$i.o"; done
SH
chmod +x "$work/failing-build" "$work/good-build"

run_step() {  # NAME COMMAND: runs one step in a shell of its own, as scripts/run does
  bash -c 'set -euo pipefail; logs="$1"; source "$2"; step "$3" "building (about a minute)" "^\[[0-9]*(00|25|50|75)/" "$4"' \
    step "$work" "$root/scripts/run-steps.bash" "$1" "$2" >"$work/$1.out" 2>"$work/$1.err"
}

rc=0
run_step broken "$work/failing-build" || rc=$?
[[ $rc -eq 3 ]] || fail "a failed step ended with $rc, not the command's 3"
[[ ! -s "$work/broken.out" ]] || fail "a step wrote to standard output: $(cat "$work/broken.out")"
for line in "run: building (about a minute)" "run:   [50/130] Building CXX object part50.o" \
  "src/core/broken.cpp:12:3: error: 'nonsense' was not declared in this scope" \
  "[1/130] Building CXX object part1.o" "[119/130] Building CXX object part119.o" \
  "ninja: build stopped: subcommand failed." "run: broken failed (exit code 3); its whole output, also in $work/broken.log:"; do
  grep -qxF -- "$line" "$work/broken.err" || fail "the failed step did not show: $line"
done
cmp -s "$work/broken.log" <("$work/failing-build" 2>&1) || fail "the step's log is not its whole output"

run_step good "$work/good-build" || fail "a good step failed: $(cat "$work/good.err")"
[[ ! -s "$work/good.out" ]] || fail "a step wrote to standard output: $(cat "$work/good.out")"
grep -qxF "run:   [50/60] Building CXX object part50.o" "$work/good.err" || fail "no progress: $(cat "$work/good.err")"
grep -qF "[49/60]" "$work/good.err" && fail "a good step showed its whole output"
grep -qE "^run: good done in [0-9]+ s$" "$work/good.err" || fail "no time for the step: $(cat "$work/good.err")"
echo "run_steps: ok"
