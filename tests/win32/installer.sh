#!/usr/bin/env bash
# The NSIS installer in a fresh Wine prefix: a silent install puts the program, the tool,
# the Xray core, the icon, the uninstaller, the Start menu entry and the uninstall entry in
# place, per machine, and records the install kind "nsis" for the updater; the installed tool
# runs; a silent uninstall runs the emergency reset (seen by the kill switch's state file
# going) and removes every file and entry.
# Needs NEROLAN_INSTALLER (scripts/package-win32 makes it; scripts/test-win32 passes it).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -n "${NEROLAN_INSTALLER:-}" && -f "$NEROLAN_INSTALLER" ]] || fail "no installer (NEROLAN_INSTALLER=${NEROLAN_INSTALLER:-})"

export WINEPREFIX="$NEROLAN_TEST_TMP/installer-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init >/dev/null 2>&1

wait_for() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.3
  done
}

program_files="$WINEPREFIX/drive_c/Program Files/Nerolan"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Nerolan.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nerolan'

wine "$NEROLAN_INSTALLER" /S
wait_for 60 test -f "$program_files/uninstall.exe" || fail "the installer did not finish"
for file in nerolan.exe nerolan-cli.exe xray.exe icon.ico uninstall.exe; do
  [[ -s "$program_files/$file" ]] || fail "$file was not installed"
done
[[ -f "$start_menu" ]] || fail "no Start menu entry for all users"
wine reg query "$key" /v DisplayVersion | grep -q "REG_SZ" || fail "no uninstall entry"
wine reg query "$key" /v QuietUninstallString | grep -qF 'uninstall.exe" /S' || fail "no quiet uninstall"
# The package kind the updater reads, with the folder it holds for.
kind_key='HKLM\Software\Nerolan'
wine reg query "$kind_key" /v InstallKind | tr -d '\r' | grep -qE 'REG_SZ +nsis$' || fail "no install kind"
wine reg query "$kind_key" /v InstallLocation | tr -d '\r' | grep -qiE 'REG_SZ +C:\\Program Files\\Nerolan$' ||
  fail "no install location: $(wine reg query "$kind_key" /v InstallLocation 2>&1)"

answer="$(wine "$program_files/nerolan-cli.exe" xray_status | tr -d '\r')"
[[ "$answer" == '{"ok":true,"value":false}' ]] || fail "the installed tool answered $answer"

# The kill switch as the program leaves it in force: its state file in the user's data folder.
data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/com.nerolan.desktop"
mkdir -p "$data"
printf '{\n  "profiles": [],\n  "serverAddresses": []\n}' >"$data/killswitch-state.json"

wine "$program_files/uninstall.exe" /S
wait_for 60 bash -c "[[ ! -e '$program_files' ]]" || fail "the uninstaller left $(ls "$program_files" 2>&1)"
[[ ! -e "$data/killswitch-state.json" ]] || fail "the uninstaller did not run the emergency reset"
[[ ! -e "$start_menu" ]] || fail "the Start menu entry stayed"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry stayed"
! wine reg query "$kind_key" >/dev/null 2>&1 || fail "the install kind stayed"
echo "installer: ok"
