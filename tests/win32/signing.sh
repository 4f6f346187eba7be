#!/usr/bin/env bash
# Signing the package: scripts/package-win32 with a code-signing certificate made here (its own
# test authority) signs all six executables the package carries: nerolan.exe, nerolan-cli.exe,
# nerolan-setup-helper.exe, xray.exe, the uninstaller and the installer, in that order, and
# `osslsigncode verify` accepts each against that authority (the uninstaller as a silent
# install under Wine writes it). Each of the six describes itself as Windows reads it: its
# version block (description, original file name, version, product and company) and its
# manifest (execution level, Windows 10 and 11 as supported systems); our five as Nerolan's,
# xray.exe as the Xray core in the version it states itself; the signed uninstaller still
# starts and uninstalls.
# Without a certificate the package says it is unsigned and carries no signature.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$NEROLAN_TEST_TMP/signing"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# A test authority and a code-signing certificate from it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Nerolan Test Signing CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/sign.key" -out "$work/sign.csr" -subj "/CN=Nerolan Test/O=nerolan" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/sign.ext"
openssl x509 -req -in "$work/sign.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/sign.ext" -out "$work/sign.pem" 2>/dev/null

verify() {  # FILE
  osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    fail "$(basename "$1") does not verify: $(tail -5 "$work/verify.log")"
  grep -q "Signature verification: ok" "$work/verify.log" || fail "$(basename "$1"): $(cat "$work/verify.log")"
}

NEROLAN_PACKAGE_DIR="$work/signed" NEROLAN_SIGN_CERT="$work/sign.pem" NEROLAN_SIGN_KEY="$work/sign.key" \
  "$root/scripts/package-win32" >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; fail "signed packaging failed"; }
installer="$(tail -1 "$work/out.txt")"
order="$(sed -n 's/^signed: //p' "$work/err.txt" | sed 's/^makensis.*/UNINSTALLER/' | tr '\n' ' ')"
[[ "$order" == "nerolan.exe nerolan-cli.exe nerolan-setup-helper.exe xray.exe UNINSTALLER $(basename "$installer") " ]] ||
  fail "signed in the order: $order"
stage="$work/signed/package/stage"
for file in nerolan.exe nerolan-cli.exe nerolan-setup-helper.exe xray.exe; do verify "$stage/$file"; done
verify "$installer"
grep -q "not signed" "$work/err.txt" && fail "a signed package says it is not signed"

wineboot --init >/dev/null 2>&1
wine "$installer" /S
timeout 120 wineserver -w || fail "the installer did not end"
program_files="$WINEPREFIX/drive_c/Program Files/Nerolan"
uninstaller="$program_files/uninstall.exe"
verify "$uninstaller"

# How Windows reads each executable: description, original name, version, product, company,
# execution level. The Xray core's version is the one the core states itself (the Linux build
# of the same source: Go's Windows runtime does not start under this Wine).
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${NEROLAN_WIN32_BUILD_DIR:-$root/build-win32}/CMakeCache.txt")"
[[ -n "$version" ]] || fail "no project version"
xray_version="$("$root/scripts/xray-path")"
xray_version="$("$xray_version" version | sed -n '1s/^Xray \([0-9]*\.[0-9]*\.[0-9]*\) .*/\1/p')"
[[ -n "$xray_version" ]] || fail "the Xray core states no version"
ours="$version|Nerolan|nerolan"
described=(
  "$stage/nerolan.exe|Nerolan|nerolan.exe|requireAdministrator|$ours"
  "$stage/nerolan-cli.exe|Nerolan command-line tool|nerolan-cli.exe|asInvoker|$ours"
  "$stage/nerolan-setup-helper.exe|Nerolan setup helper|nerolan-setup-helper.exe|asInvoker|$ours"
  "$stage/xray.exe|Xray core (Nerolan's build)|xray.exe|asInvoker|$xray_version|Xray|Project X"
  "$installer|Nerolan installer|Nerolan-$version-setup.exe|requireAdministrator|$ours"
  "$uninstaller|Nerolan uninstaller|uninstall.exe|requireAdministrator|$ours"
)
for entry in "${described[@]}"; do
  IFS='|' read -r file description original level file_version product company <<<"$entry"
  info="$(wine "$NEROLAN_TEST_VERSION_INFO" "$(winepath -w "$file")" | tr -d '\r')" ||
    fail "$(basename "$file") has no version block"
  for line in "FileDescription=$description" "OriginalFilename=$original" "FileVersion=$file_version" \
    "ProductVersion=$file_version" "ProductName=$product" "CompanyName=$company" \
    "FileVersionNumbers=$file_version.0" "level=$level" "supportedOS={8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"; do
    grep -qxF "$line" <<<"$info" || fail "$(basename "$file") lacks $line; Windows reads: $info"
  done
done
# The core's block names the module it was built from.
grep -qxF "Comments=Built unchanged from github.com/xtls/xray-core $("$root/scripts/xray-path" --version) by nerolan for the Nerolan package" \
  <<<"$(wine "$NEROLAN_TEST_VERSION_INFO" "$(winepath -w "$stage/xray.exe")" | tr -d '\r')" ||
  fail "xray.exe's version block does not name its module version"

# The uninstaller, rewritten and signed after makensis made it, still passes its own
# integrity check and uninstalls.
wine "$uninstaller" /S
timeout 120 wineserver -w || fail "the uninstaller did not end"
[[ ! -e "$program_files" ]] || fail "the signed uninstaller left $(ls "$program_files" 2>&1)"

# Unsigned: said so, and no signature.
NEROLAN_PACKAGE_DIR="$work/unsigned" "$root/scripts/package-win32" >"$work/out.txt" 2>"$work/err.txt" ||
  { cat "$work/err.txt" >&2; fail "unsigned packaging failed"; }
grep -q "the package is not signed" "$work/err.txt" || fail "an unsigned package does not say so"
! osslsigncode verify -CAfile "$work/ca.pem" -in "$(tail -1 "$work/out.txt")" >/dev/null 2>&1 ||
  fail "the unsigned installer verifies"
echo "signing: ok"
