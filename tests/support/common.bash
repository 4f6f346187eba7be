# Helpers shared by the Linux end-to-end scripts (tests/e2e/lib.bash) and the scripts that run
# the Windows program under Wine (tests/win32/shell_lib.bash).

# Fails the test with a message. A script that defines fail_details adds what helps to read
# the failure (the end of its logs, a double's log) after the message.
fail() {
  echo "FAIL: $*" >&2
  if declare -F fail_details >/dev/null; then fail_details >&2 || true; fi
  exit 1
}

# Polls COMMAND every 50 ms until it succeeds (true) or SECONDS have passed (false).
wait_for() {  # SECONDS COMMAND...
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/./} < end)) || return 1
    sleep 0.05
  done
}
