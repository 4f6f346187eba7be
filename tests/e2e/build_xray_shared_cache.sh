#!/usr/bin/env bash
# Two runs of scripts/build-xray into one cache at the same time both succeed and leave whole
# binaries and nothing else. A stand-in `go` on PATH holds both builds of each binary until
# both have written it, then lets one finish and the other only once the first's binary is in
# place: so each run's own file handling is what is tested, in the order that breaks a shared
# temporary name. The module's source is read-only, as in Go's module cache: each run adds the
# Windows core's resource object to a copy of its own, and only the Windows build links it.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
root="$(cd "$(dirname "$0")/../.." && pwd)"

export NEROLAN_CACHE_DIR="$WORK/cache"
export STUB_SOURCE="$WORK/src" STUB_MEET="$WORK/meet"
STUB_LINUX="$("$root/scripts/xray-path")"
STUB_WINDOWS="$("$root/scripts/xray-path" --windows)"
export STUB_LINUX STUB_WINDOWS
mkdir -p "$WORK/bin" "$STUB_SOURCE/core" "$STUB_SOURCE/main" "$STUB_MEET"
printf 'package core\n\nconst (\n\tVersion_x byte = 26\n\tVersion_y byte = 3\n\tVersion_z byte = 27\n)\n' \
  >"$STUB_SOURCE/core/core.go"
chmod -R a-w "$STUB_SOURCE"
at_exit 'chmod -R u+w "$STUB_SOURCE"'
cat >"$WORK/bin/go" <<'EOF'
#!/usr/bin/env bash
# Stands for go: "go env GOVERSION", "go mod download -json M@V" and "go build ... -o OUT ./main".
set -euo pipefail
case "$1" in
  env) echo go1.26.8 ;;
  mod) printf '{\n\t"Dir": "%s",\n}\n' "$STUB_SOURCE" ;;
  build)
    out=""
    while (($#)); do
      if [[ "$1" == -o ]]; then out=$2; shift; fi
      shift
    done
    [[ "$GOOS" == linux ]] && final=$STUB_LINUX || final=$STUB_WINDOWS
    meet="$STUB_MEET/$GOOS"
    mkdir -p "$meet"
    # The Windows build's main package holds the core's resources (a COFF object).
    resources=without
    if [[ -f main/nerolan_resources_windows_amd64.syso ]]; then
      [[ "$(head -c 2 main/nerolan_resources_windows_amd64.syso | od -An -tx1 | tr -d ' ')" == 6486 ]] &&
        resources=with
    fi
    printf 'xray for %s from %s, %s resources\n' "$GOOS" "$$" "$resources" >"$out"
    chmod 755 "$out"
    touch "$meet/$$"
    # Both runs' builds of this binary have written it (a bound only against a run that died).
    for ((i = 0; i < 1200; i++)); do
      (($(ls "$meet" | wc -l) >= 2)) && break
      sleep 0.05
    done
    # The first to get here leaves at once; the other once the first's binary is in place.
    mkdir "$meet.first" 2>/dev/null && exit 0
    for ((i = 0; i < 1200; i++)); do
      [[ -f "$final" ]] && break
      sleep 0.05
    done
    ;;
  *) echo "go stand-in: unexpected $*" >&2; exit 2 ;;
esac
EOF
chmod 755 "$WORK/bin/go"
export PATH="$WORK/bin:$PATH"

"$root/scripts/build-xray" >"$WORK/first.log" 2>&1 &
first=$!
end_at_exit "$first"
"$root/scripts/build-xray" >"$WORK/second.log" 2>&1 &
second=$!
end_at_exit "$second"
codes=()
for pid in "$first" "$second"; do
  code=0
  wait "$pid" || code=$?
  reaped "$pid"
  codes+=("$code")
done
[[ "${codes[*]}" == "0 0" ]] || fail "build-xray ended with ${codes[*]}"

for goos in linux windows; do
  [[ "$(ls "$STUB_MEET/$goos" | wc -l)" == 2 ]] || fail "the two runs did not both build the $goos binary"
done
[[ -x "$STUB_LINUX" && "$(cat "$STUB_LINUX")" == "xray for linux from "* ]] || fail "linux binary: $(cat "$STUB_LINUX")"
[[ "$(cat "$STUB_WINDOWS")" == "xray for windows from "*", with resources" ]] ||
  fail "windows binary: $(cat "$STUB_WINDOWS")"
left="$(find "$NEROLAN_CACHE_DIR" -mindepth 1 ! -type d ! -path "$STUB_LINUX" ! -path "$STUB_WINDOWS")"
left+="$(find "$NEROLAN_CACHE_DIR" -mindepth 1 -type d -name '.build.*')"
[[ -z "$left" ]] || fail "left in the cache: $left"
echo "build-xray shared cache test passed"
