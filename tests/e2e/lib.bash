# Helpers shared by the end-to-end scripts. Each script gets its own temporary folder.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
: "${NEROLAN_CLI:?NEROLAN_CLI must name the built nerolan-cli}"

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_output() {
  local expected=$1; shift
  local actual
  actual=$("$@" || true)
  [[ "$actual" == "$expected" ]] || fail "$* printed '$actual', expected '$expected'"
}

expect_exit() {
  local expected=$1; shift
  local code=0
  "$@" >/dev/null 2>&1 || code=$?
  [[ $code -eq $expected ]] || fail "$* exited $code, expected $expected"
}

expect_contains() {
  [[ "$1" == *"$2"* ]] || fail "expected '$2' in: $1"
}
