#!/usr/bin/env bash
# scripts/build-xray on a machine without Go fetches the pinned Go toolchain from the module
# proxy and takes it only when its checksum matches: here a loopback "proxy" serves a forged
# toolchain zip, which must be refused, leaving no toolchain and no core behind. The machine's
# own Go (/usr/local/go, PATH) is hidden in a mount namespace of the test's own.
set -euo pipefail
source "$(dirname "$0")/lib.bash"
root="$(cd "$(dirname "$0")/../.." && pwd)"

if [[ "${1:-}" != --hidden-go ]]; then
  unshare=(unshare --mount)
  ((EUID == 0)) || unshare=(unshare --map-root-user --mount)
  trap - EXIT
  rm -rf "$WORK"
  exec "${unshare[@]}" bash "$0" --hidden-go
fi
if [[ -d /usr/local/go ]]; then mount -t tmpfs tmpfs /usr/local/go; fi
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
! command -v go >/dev/null || fail "go is still on PATH: $(command -v go)"

make_test_certificates nerolan-go-proxy-test-ca
/usr/bin/python3 - "$WORK/forged.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("golang.org/toolchain@v0.0.1-go1.26.8.linux-amd64/bin/go")
    info.external_attr = 0o100755 << 16
    z.writestr(info, "#!/bin/sh\necho forged >&2\nexit 0\n")
EOF
start_subscription_server "$WORK/forged.zip"
export CURL_CA_BUNDLE="$WORK/ca.pem"
# The server answers /sub whatever follows the "?": the toolchain's path lands there.
export NEROLAN_GO_PROXY="${SUBSCRIPTION_URL}?path=" NEROLAN_CACHE_DIR="$WORK/cache"

code=0
"$root/scripts/build-xray" >"$WORK/build-xray.log" 2>&1 || code=$?
((code != 0)) || fail "build-xray took a forged toolchain: $(cat "$WORK/build-xray.log")"
grep -q "does not match its pinned checksum" "$WORK/build-xray.log" || fail "build-xray: $(cat "$WORK/build-xray.log")"
leftovers="$(find "$WORK/cache" -mindepth 1 \( -name 'go' -o -name 'xray' -o -name 'toolchain*' \) -type f 2>/dev/null)"
[[ -z "$leftovers" && ! -e "$WORK/cache/go/golang.org" ]] || fail "left behind: $leftovers"
echo "go toolchain fetch test passed"
