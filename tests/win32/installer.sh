#!/usr/bin/env bash
# The NSIS installers in fresh Wine prefixes.
#
# The shipped installer, in a prefix with a registered (fake) WebView2 Runtime and no network: a silent install puts the program, the tool, the Xray
# core, the icon, the helper, the uninstaller, the Start menu entry and the Apps entry (with
# its size and the publisher's address) in place, per machine, and records the install kind
# "nsis"; the Wintun fetch fails and leaves no wintun.dll, which the install's outcome names,
# and the runtime is not asked for. Installed again under Russian, German, French and C
# locales, its texts are Russian for Russian and English for the rest. Pressed through on the
# screen, its finish page shows the program's picture and the uninstaller's components page no
# "Space required". The installed program starts; a silent install over it
# ends it and completes. A silent uninstall runs the emergency reset (seen by the kill
# switch's state file going), removes every file and entry and keeps the user's data.
#
# The tests' build (download addresses and pinned hash from the environment), in prefixes
# without a runtime, against a loopback HTTPS server: a good Wintun archive is unpacked; the
# bootstrapper is downloaded, its signature check (the stand-in powershell.exe, whose command
# line must be the golden one) answers "untrusted" and it never runs; "/S /REMOVEDATA" removes
# the user's data and the stored subscription link. Then a wrong hash leaves no wintun.dll and
# a "trusted" answer runs the bootstrapper silently.
#
# Wine's menu builder stays off throughout: nothing lands in the host's menus.
# Needs NEROLAN_INSTALLER and NEROLAN_TEST_BUILD_INSTALLER (scripts/package-win32 --test-build,
# run by scripts/test-win32), NEROLAN_TEST_HTTPS_FIXTURE and an X display (scripts/test-win32),
# and the test programs named in tests/win32/CMakeLists.txt.
set -euo pipefail

# Everything runs in a network namespace holding only loopback: the shipped installer's
# downloads can reach nothing (not even a name server) and fail.
if [[ -z "${NEROLAN_INSTALLER_TEST_NETNS:-}" ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    exec env NEROLAN_INSTALLER_TEST_NETNS=1 unshare --net bash -c 'ip link set lo up && exec bash "$0"' "$0"
  fi
  exec env NEROLAN_INSTALLER_TEST_NETNS=1 unshare --map-root-user --net bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi

source "$(dirname "$0")/../support/common.bash"
[[ -n "${NEROLAN_INSTALLER:-}" && -f "$NEROLAN_INSTALLER" ]] || fail "no installer (NEROLAN_INSTALLER=${NEROLAN_INSTALLER:-})"
[[ -n "${NEROLAN_TEST_BUILD_INSTALLER:-}" && -f "$NEROLAN_TEST_BUILD_INSTALLER" ]] ||
  fail "no test build of the installer (NEROLAN_TEST_BUILD_INSTALLER=${NEROLAN_TEST_BUILD_INSTALLER:-})"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# The installer's texts in English, which the checks below read: Wine takes English for the C
# locale, which every machine has (naming one the machine lacks only adds a warning from
# every shell and program started).
export LANG=C.UTF-8 LC_ALL=C.UTF-8
work="$NEROLAN_TEST_TMP/installer"
rm -rf "$work"
mkdir -p "$work/files"
server_pid=""
program_pid=""
cleanup() {
  [[ -z "$program_pid" ]] || kill "$program_pid" 2>/dev/null || true
  [[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/fake_runtime.bash"

menu_entry="$HOME/.local/share/applications/wine/Programs/Nerolan.desktop"
menu_before="$(stat -c %Y "$menu_entry" 2>/dev/null || echo none)"

new_prefix() {  # NAME
  wineserver -k 2>/dev/null || true
  export WINEPREFIX="$work/$1"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  program_files="$WINEPREFIX/drive_c/Program Files/Nerolan"
  roaming="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/com.nerolan.desktop"
  local_data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/com.nerolan.desktop"
}
missing_parts() { wine reg query 'HKLM\Software\Nerolan' /v Missing 2>/dev/null | tr -d '\r'; }
reg_value() {  # KEY NAME: the value's data (its first line), or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
install_silently() {  # INSTALLER
  wine "$1" /S
  wait_for 120 test -f "$program_files/uninstall.exe" || fail "the installer did not finish"
  # The install key is written last.
  wait_for 30 bash -c "wine reg query 'HKLM\\Software\\Nerolan' /v InstallLocation >/dev/null 2>&1" ||
    fail "the installer did not record its install"
}
# Runs the uninstaller and waits for it to end: it copies itself to a temporary folder and
# starts that copy, so `wine` answers at once; the copy removes the program folder before its
# later sections (the user's data) have run. The prefix's Wine server ends once the last of
# its programs has ended, the uninstaller's copy with whatever it started.
uninstall_and_wait() {  # ARGS...
  wine "$program_files/uninstall.exe" "$@"
  timeout 120 wineserver -w || fail "the uninstaller did not end"
  [[ ! -e "$program_files" ]] || fail "the uninstaller left $(ls "$program_files" 2>&1)"
}
user_data() {  # makes the user's data: settings, web view storage, the stored subscription link
  mkdir -p "$roaming" "$local_data/webview"
  echo '{}' >"$roaming/runtime.json"
  echo 'storage' >"$local_data/webview/store"
  answer="$(wine "$NEROLAN_CLI_EXE" save_subscription_url '{"url":"https://sub.test/s3cret"}' | tr -d '\r')"
  [[ "$answer" == '{"ok":true,"value":null}' ]] || fail "cannot store the subscription link: $answer"
}
stored_link() { wine "$NEROLAN_CLI_EXE" load_subscription_url | tr -d '\r'; }

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nerolan'
kind_key='HKLM\Software\Nerolan'

# --- The shipped installer: a registered runtime, no network (only loopback).
new_prefix shipped
register_fake_runtime machine
install_silently "$NEROLAN_INSTALLER"
for file in nerolan.exe nerolan-cli.exe xray.exe icon.ico nerolan-setup-helper.exe uninstall.exe; do
  [[ -s "$program_files/$file" ]] || fail "$file was not installed"
done
[[ ! -e "$program_files/wintun.dll" && ! -e "$program_files/wintun.dll.part" ]] ||
  fail "a failed Wintun download left a file"
missing="$(missing_parts)"
[[ "$missing" == *"wintun.dll"* ]] || fail "the install does not say that wintun.dll is missing: $missing"
[[ "$missing" != *"WebView2"* ]] || fail "a registered runtime was reported missing: $missing"
[[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Nerolan.lnk" ]] ||
  fail "no Start menu entry for all users"
[[ "$(reg_value "$uninstall_key" DisplayVersion)" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no uninstall entry"
[[ "$(reg_value "$uninstall_key" QuietUninstallString)" == *'uninstall.exe" /S' ]] || fail "no quiet uninstall"
publisher_url="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["services"]["baseUrl"])' \
  "$(dirname "$0")/../../context/nerolan.conf.json")"
[[ "$(reg_value "$uninstall_key" URLInfoAbout)" == "$publisher_url" ]] || fail "no publisher address"
size_kib=$(($(reg_value "$uninstall_key" EstimatedSize)))
files_kib=$(($(du -sb "$program_files" | cut -f1) / 1024))
((size_kib > 0 && size_kib >= files_kib * 9 / 10 && size_kib <= files_kib * 11 / 10)) ||
  fail "the estimated size $size_kib KiB is not the folder's $files_kib KiB"
[[ "$(reg_value "$kind_key" InstallKind)" == nsis ]] || fail "no install kind"
[[ "$(reg_value "$kind_key" InstallLocation)" == 'C:\Program Files\Nerolan' ]] || fail "no install location"
answer="$(wine "$program_files/nerolan-cli.exe" xray_status | tr -d '\r')"
[[ "$answer" == '{"ok":true,"value":false}' ]] || fail "the installed tool answered $answer"

# The pages' language follows Windows' (the locale Wine takes from the environment), and any
# language but Russian and English gets English. The install's outcome names the missing
# wintun.dll in that language. The locales are made here, in the test's own folder.
mkdir -p "$work/locales"
for locale in ru_RU de_DE fr_FR; do
  localedef -i "$locale" -f UTF-8 "$work/locales/$locale.UTF-8" 2>/dev/null ||
    [[ -f "$work/locales/$locale.UTF-8/LC_CTYPE" ]] || fail "cannot make the locale $locale.UTF-8"
done
# The outcome is read back through reg.exe in the C locale, where Cyrillic does not survive
# the console's code page: the Russian text is told by what it lacks of the English one.
english="(wintun/bin/amd64/wintun.dll beside nerolan.exe)"
languages=(  # locale, language of the pages
  "ru_RU.UTF-8 ru"
  "de_DE.UTF-8 en"
  "fr_FR.UTF-8 en"
  "C.UTF-8 en"
)
for language in "${languages[@]}"; do
  read -r locale expected <<<"$language"
  wineserver -w  # a new locale takes with a new Wine server
  rm -f "$program_files/uninstall.exe"
  env LOCPATH="$work/locales" LANG="$locale" LC_ALL="$locale" wine "$NEROLAN_INSTALLER" /S
  timeout 120 wineserver -w || fail "the installer did not end"  # its outcome is written
  [[ -f "$program_files/uninstall.exe" ]] || fail "the installer in $locale did not finish"
  outcome="$(missing_parts)"
  [[ "$outcome" == *"wintun.dll ("*"wintun/bin/amd64/wintun.dll "*" nerolan.exe)"* ]] ||
    fail "in $locale the installer's outcome names no missing wintun.dll: $outcome"
  case "$expected" in
    en) [[ "$outcome" == *"$english"* ]] || fail "in $locale the installer's pages are not in English: $outcome" ;;
    ru) [[ "$outcome" != *"$english"* ]] || fail "in $locale the installer's pages are in English: $outcome" ;;
  esac
done

# The pages themselves, pressed through on the screen: the finish page shows the program's
# picture (the logo on its dark ground, not NSIS's stock picture), and the uninstaller's
# components page, whose one choice (the user's data) has no size, shows no "Space required".
rm -f "$program_files/uninstall.exe"
wine "$NEROLAN_INSTALLER" &
installer_pid=$!
page="$(wine "$NEROLAN_TEST_PAGE_PROBE" finish Nerolan | tr -d '\r')" || fail "no finish page: $page"
[[ "$page" =~ ^picture=([0-9]+x[0-9]+\+[0-9]+\+[0-9]+)$ ]] || fail "the finish page's picture: $page"
picture_area="${BASH_REMATCH[1]}"
# The picture as the screen shows it: the logo's dark ground in its corner, its violet in the
# middle of the upper half (NSIS's stock picture has neither).
pixel() {  # X Y: the colour at that point of the picture, as RRGGBB
  import -window root -crop "$picture_area" +repage "$work/finish.png" 2>/dev/null &&
    convert "$work/finish.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6 | tr 'A-F' 'a-f'
}
picture_shown() { [[ "$(pixel 2 2)" == 080a12 ]]; }
wait_for 30 picture_shown || fail "the finish page's picture is not the program's: corner $(pixel 2 2)"
width="${picture_area%%x*}"
rest="${picture_area#*x}"
height="${rest%%+*}"
centre="$(pixel $((width / 2)) $((height * 3 / 8)))"
((16#${centre:0:2} > 0x60 && 16#${centre:4:2} > 0x80 && 16#${centre:2:2} < 16#${centre:4:2})) ||
  fail "no violet logo in the finish page's picture: $centre"
wine "$NEROLAN_TEST_PAGE_PROBE" finish-close Nerolan || fail "cannot close the finish page"
wait "$installer_pid" || fail "the installer failed"
timeout 120 wineserver -w || fail "the installer did not end"
[[ -f "$program_files/uninstall.exe" ]] || fail "the install through its pages did not finish"
wine "$program_files/uninstall.exe"
page="$(wine "$NEROLAN_TEST_PAGE_PROBE" components Nerolan | tr -d '\r')" || fail "no components page: $page"
[[ "$page" == space-required=hidden ]] || fail "the uninstaller's components page: $page"
timeout 120 wineserver -w || fail "the cancelled uninstaller did not end"
[[ -f "$program_files/nerolan.exe" ]] || fail "a cancelled uninstall removed the program"

# The installed program starts (the fake runtime's double stands for the runtime); an install
# over it ends it and completes.
place_loader_double "$program_files"
wine "$program_files/nerolan.exe" >/dev/null 2>&1 &
program_pid=$!
running() { wine "$program_files/nerolan-setup-helper.exe" running 'C:\Program Files\Nerolan\nerolan.exe' >/dev/null 2>&1; }
wait_for 30 running || fail "the installed program did not start"
sleep 3
running || fail "the installed program ended on its own"
rm -f "$program_files/uninstall.exe"
install_silently "$NEROLAN_INSTALLER"
wait_for 30 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "the install over the running program did not end it"
program_pid=""
running && fail "the program still runs after the install over it"

user_data
mkdir -p "$roaming"
printf '{\n  "profiles": [],\n  "serverAddresses": []\n}' >"$roaming/killswitch-state.json"
uninstall_and_wait /S
[[ ! -e "$roaming/killswitch-state.json" ]] || fail "the uninstaller did not run the emergency reset"
[[ -f "$roaming/runtime.json" && -f "$local_data/webview/store" ]] || fail "a silent uninstall removed the user's data"
[[ "$(stored_link)" == '{"ok":true,"value":"https://sub.test/s3cret"}' ]] ||
  fail "a silent uninstall removed the subscription link: $(stored_link)"
[[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Nerolan.lnk" ]] ||
  fail "the Start menu entry stayed"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry stayed"
! wine reg query "$kind_key" >/dev/null 2>&1 || fail "the install kind stayed"

# --- The tests' build against a loopback HTTPS server, without a runtime.
files="$work/files"
python3 - "$files/wintun.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("wintun/bin/amd64/wintun.dll", b"MZ wintun amd64 " * 1000)
    z.writestr("wintun/bin/arm64/wintun.dll", b"MZ wintun arm64 " * 1000)
EOF
cp "$NEROLAN_TEST_INSTALLER" "$files/bootstrapper.exe"
python3 "$(dirname "$0")/../support/https_server.py" "$NEROLAN_TEST_HTTPS_FIXTURE/trusted.pem" \
  "$NEROLAN_TEST_HTTPS_FIXTURE/trusted.key" "$files" >"$work/ports" &
server_pid=$!
wait_for 10 test -s "$work/ports" || fail "the loopback server did not start"
read -r port _ <"$work/ports"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
export NEROLAN_TEST_WINTUN_URL="https://127.0.0.1:$port/files/wintun.zip"
export NEROLAN_TEST_WEBVIEW2_URL="https://127.0.0.1:$port/files/bootstrapper.exe"
export NEROLAN_TEST_PS_RECORD NEROLAN_TEST_PS_ANSWER NEROLAN_TEST_INSTALLER_MARKER NEROLAN_TEST_WINTUN_SHA256

test_prefix() {  # NAME: a fresh prefix trusting the test CA, with the stand-in powershell.exe
  new_prefix "$1"
  wine "$NEROLAN_TEST_TRUST_CA" || fail "cannot trust the test CA"
  cp "$NEROLAN_TEST_POWERSHELL" "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  NEROLAN_TEST_PS_RECORD="$(winepath -w "$work/$1-ps.txt")"
  NEROLAN_TEST_INSTALLER_MARKER="$(winepath -w "$work/$1-bootstrapper.txt")"
}

test_prefix untrusted
# A runtime registered with the version "0.0.0.0" is no runtime.
wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" /v pv /t REG_SZ \
  /d 0.0.0.0 /f >/dev/null
NEROLAN_TEST_WINTUN_SHA256="$(sha256sum "$files/wintun.zip" | cut -d' ' -f1)"
NEROLAN_TEST_PS_ANSWER=untrusted
install_silently "$NEROLAN_TEST_BUILD_INSTALLER"
cmp -s "$program_files/wintun.dll" <(python3 -c 'import sys; sys.stdout.buffer.write(b"MZ wintun amd64 " * 1000)') ||
  fail "wintun.dll is not the archive's amd64 DLL"
[[ "$(sed 's/^.*powershell\.exe"* //' "$work/untrusted-ps.txt")" == "$(cat "$NEROLAN_GOLDEN/webview2-signature-check.txt")" ]] ||
  fail "the signature check is not the golden script: $(cat "$work/untrusted-ps.txt")"
[[ ! -e "$work/untrusted-bootstrapper.txt" ]] || fail "a bootstrapper that failed its signature check ran"
missing="$(missing_parts)"
[[ "$missing" == *"WebView2 Runtime (the download was not signed by Microsoft"* && "$missing" != *wintun* ]] ||
  fail "the install's outcome: $missing"
user_data
uninstall_and_wait /S /REMOVEDATA
[[ ! -e "$roaming" && ! -e "$local_data" ]] || fail "the data checkbox left the user's data"
[[ "$(stored_link)" == '{"ok":true,"value":null}' ]] || fail "the data checkbox left the subscription link"

test_prefix trusted
NEROLAN_TEST_WINTUN_SHA256="07c256185d6ee3652e09fa55c0b673e2624b565e02c4b9091c79ca7d2f24ef51"
NEROLAN_TEST_PS_ANSWER=trusted
install_silently "$NEROLAN_TEST_BUILD_INSTALLER"
[[ ! -e "$program_files/wintun.dll" && ! -e "$program_files/wintun.dll.part" ]] ||
  fail "an archive with the wrong SHA-256 left a file"
[[ "$(missing_parts)" == *"wintun.dll (the archive's SHA-256 is"* ]] ||
  fail "the install does not say why wintun.dll is missing: $(missing_parts)"
wait_for 30 test -s "$work/trusted-bootstrapper.txt" || fail "the signed bootstrapper did not run"
# The stand-in bootstrapper registers no runtime: the install says so.
[[ "$(missing_parts)" == *"WebView2 Runtime (its installer did not finish)"* ]] ||
  fail "a bootstrapper that installed nothing is not named: $(missing_parts)"

[[ "$(stat -c %Y "$menu_entry" 2>/dev/null || echo none)" == "$menu_before" ]] ||
  fail "Wine's menu builder wrote $menu_entry"
echo "installer: ok"
