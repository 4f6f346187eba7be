# The steps of scripts/run. Each says what it does and about how long it takes; its whole
# output goes to a log ($logs/NAME.log), shown in full when the step fails: a compile error,
# a failed download, a missing package. Everything it says goes to standard error, so that
# `scripts/run cli` answers alone on standard output. Sourced; needs $logs.

step() {  # NAME WHAT PATTERN COMMAND...: the output lines matching PATTERN show as they come
  local name="$1" what="$2" pattern="$3" start=$SECONDS rc
  shift 3
  echo "run: $what" >&2
  set +e
  "$@" 2>&1 | tee "$logs/$name.log" | { grep --line-buffered -E "$pattern" | sed -u 's/^/run:   /' >&2; true; }
  rc=${PIPESTATUS[0]}
  set -e
  if ((rc != 0)); then
    echo "run: $name failed (exit code $rc); its whole output, also in $logs/$name.log:" >&2
    cat "$logs/$name.log" >&2
    exit "$rc"
  fi
  echo "run: $name done in $((SECONDS - start)) s" >&2
}
