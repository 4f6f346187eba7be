#!/usr/bin/env bash
# scripts/package-win32 from a fresh clone of the committed tree, with its own build folder:
# it installs the front end's modules itself (npm ci, offline from npm's cache here), builds
# everything and leaves an installer that installs silently under Wine into a prefix with a
# registered (fake) WebView2 Runtime; the installed program starts (the runtime's part is the
# WebView2 double) and keeps running. Slow (a whole build): run by scripts/test-win32 only
# with NEROLAN_TEST_FRESH_CLONE=1. It runs in a network namespace holding only loopback: npm
# works from its cache, and the installer's Wintun download fails (no file, named as missing).
set -euo pipefail

if [[ "${NEROLAN_TEST_FRESH_CLONE:-}" == 1 && -z "${NEROLAN_FRESH_CLONE_NETNS:-}" ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    exec env NEROLAN_FRESH_CLONE_NETNS=1 unshare --net bash -c 'ip link set lo up && exec bash "$0"' "$0"
  fi
  exec env NEROLAN_FRESH_CLONE_NETNS=1 unshare --map-root-user --net bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
[[ "${NEROLAN_TEST_FRESH_CLONE:-}" == 1 ]] || { echo "fresh clone: skipped (NEROLAN_TEST_FRESH_CLONE=1 runs it)"; exit 77; }
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$NEROLAN_TEST_TMP/fresh-clone"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
program_pid=""
trap '[[ -z "$program_pid" ]] || kill "$program_pid" 2>/dev/null; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

source "$(dirname "$0")/fake_runtime.bash"
git clone --quiet "$root" "$work/clone"
[[ ! -e "$work/clone/frontend/node_modules" ]] || fail "the clone is not fresh"
npm_config_offline=true NEROLAN_WIN32_BUILD_DIR="$work/build" "$work/clone/scripts/package-win32" \
  >"$work/out.txt" 2>"$work/err.txt" || { tail -30 "$work/err.txt" >&2; fail "package-win32 failed in a fresh clone"; }
installer="$(tail -1 "$work/out.txt")"
[[ -f "$installer" ]] || fail "no installer: $(cat "$work/out.txt")"

wineboot --init >/dev/null 2>&1
# A per-user runtime (what an install without elevation registers).
register_fake_runtime user
program_files="$WINEPREFIX/drive_c/Program Files/Nerolan"
wine "$installer" /S
for _ in $(seq 300); do wine reg query 'HKLM\Software\Nerolan' /v InstallLocation >/dev/null 2>&1 && break; sleep 0.3; done
[[ -s "$program_files/nerolan.exe" ]] || fail "the program was not installed"
! wine reg query 'HKLM\Software\Nerolan' /v Missing 2>/dev/null | grep -q WebView2 ||
  fail "a per-user runtime was not found"
place_loader_double "$program_files"
wine "$program_files/nerolan.exe" >/dev/null 2>&1 &
program_pid=$!
sleep 8
kill -0 "$program_pid" 2>/dev/null || fail "the installed program did not keep running"
wine "$program_files/nerolan-setup-helper.exe" running 'C:\Program Files\Nerolan\nerolan.exe' >/dev/null ||
  fail "the installed program is not running"
echo "fresh clone: ok"
