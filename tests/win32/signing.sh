#!/usr/bin/env bash
# Signing the package: scripts/package-win32 with a code-signing certificate made here (its own
# test authority) signs nerolan.exe, nerolan-cli.exe, xray.exe, the uninstaller and the
# installer, in that order, and `osslsigncode verify` accepts each against that authority (the
# uninstaller as a silent install under Wine writes it). Without a certificate the package
# says it is unsigned and carries no signature.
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
[[ "$order" == "nerolan.exe nerolan-cli.exe xray.exe UNINSTALLER $(basename "$installer") " ]] ||
  fail "signed in the order: $order"
for file in nerolan.exe nerolan-cli.exe xray.exe; do verify "$work/signed/package/stage/$file"; done
verify "$installer"
grep -q "not signed" "$work/err.txt" && fail "a signed package says it is not signed"

wineboot --init >/dev/null 2>&1
wine "$installer" /S
uninstaller="$WINEPREFIX/drive_c/Program Files/Nerolan/uninstall.exe"
for _ in $(seq 200); do [[ -s "$uninstaller" ]] && break; sleep 0.3; done
sleep 1
verify "$uninstaller"

# Unsigned: said so, and no signature.
NEROLAN_PACKAGE_DIR="$work/unsigned" "$root/scripts/package-win32" >"$work/out.txt" 2>"$work/err.txt" ||
  { cat "$work/err.txt" >&2; fail "unsigned packaging failed"; }
grep -q "the package is not signed" "$work/err.txt" || fail "an unsigned package does not say so"
! osslsigncode verify -CAfile "$work/ca.pem" -in "$(tail -1 "$work/out.txt")" >/dev/null 2>&1 ||
  fail "the unsigned installer verifies"
echo "signing: ok"
