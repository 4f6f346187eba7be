#!/usr/bin/env bash
# .ci/run prints the benchmarks' tables whatever the tests did, and fails when the tests or
# the benchmarks failed. It runs here in a copy of the tree's layout whose scripts/test and
# scripts/bench are stand-ins answering a chosen exit code (the bench one prints a table).
set -euo pipefail
source "$(dirname "$0")/../support/common.bash"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.ci" "$work/scripts"
cp "$root/.ci/run" "$work/.ci/run"
printf '#!/usr/bin/env bash\necho "tests ran"\nexit "$CI_TEST_RC"\n' >"$work/scripts/test"
printf '#!/usr/bin/env bash\necho "| benchmark | ratio |"\nexit "$CI_BENCH_RC"\n' >"$work/scripts/bench"
chmod +x "$work/scripts/test" "$work/scripts/bench"

# tests' code, benchmarks' code, the run's expected code
cases=(
  "0 0 0"
  "1 0 1"
  "3 0 3"
  "0 2 2"
  "1 2 1"
)
for case in "${cases[@]}"; do
  read -r test_rc bench_rc expected <<<"$case"
  rc=0
  CI_TEST_RC=$test_rc CI_BENCH_RC=$bench_rc "$work/.ci/run" >"$work/out" 2>&1 || rc=$?
  [[ $rc -eq $expected ]] || fail "tests $test_rc, benchmarks $bench_rc: the run answered $rc, not $expected"
  grep -q "| benchmark | ratio |" "$work/out" ||
    fail "tests $test_rc, benchmarks $bench_rc: no benchmark table: $(cat "$work/out")"
done
echo "ci_run: ok"
