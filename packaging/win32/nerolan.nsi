; The Windows installer of Nerolan, built by scripts/package-win32 with Debian's makensis.
; It installs for every user of the computer (Program Files, elevated) the program, the
; command-line tool, the Xray core, the application icon, the installer's helper and
; wintun.dll (carried when the package folder holds it, else fetched from its official release
; and checked against the pinned SHA-256), and makes sure the WebView2 Runtime is there
; (offering Microsoft's Evergreen bootstrapper, run only once its Authenticode signature is
; Microsoft's). What could not be done is said on the last page; the install still completes.
; An install over a running copy ends it first (asking, unless silent).
; The uninstaller first undoes what the program may have left in Windows: it ends the program
; and its Xray core, runs the emergency reset (firewall rules and profiles, routes) and
; removes the logon task, then the files; a checkbox (off by default; "/REMOVEDATA" on the
; command line) also removes the user's data.
;
; Defines (makensis -D): VERSION, STAGE (the folder with the files), OUTFILE, PUBLISHER_URL;
; SIGN_COMMAND (optional: signs the uninstaller and the installer once written);
; TEST_SWITCHES (the tests' build only: the download addresses and the pinned hash come
; from NEROLAN_TEST_WEBVIEW2_URL, NEROLAN_TEST_WINTUN_URL and NEROLAN_TEST_WINTUN_SHA256).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
!ifdef TEST_SWITCHES
  SetCompressor zlib  ; quicker to build, for the tests
!else
  SetCompressor /SOLID lzma
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Nerolan"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define TASK_NAME "Nerolan"
; The package kind the program reads for its updates ("nsis" here; an MSI package records
; "msi"), taken only while "InstallLocation" is the running program's own folder.
!define INSTALL_KEY "Software\${PRODUCT}"
!define IDENTIFIER "com.nerolan.desktop"
!define HELPER "nerolan-setup-helper.exe"

; The WebView2 Runtime counts as installed when "pv" under one of these keys is neither empty
; nor "0.0.0.0" (per machine on 64-bit and 32-bit Windows, per user).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define WINTUN_URL "https://www.wintun.net/builds/wintun-0.14.1.zip"
!define WINTUN_SHA256 "07c256185d6ee3652e09fa55c0b673e2624b565e02c4b9091c79ca7d2f24ef51"

; The uninstaller is made from the installer's own stub, version block included: it is
; rewritten to describe the uninstaller under its own file name (describe-uninstaller), then
; signed like the rest.
!define DESCRIBE_UNINSTALLER '"${__FILEDIR__}/describe-uninstaller" "%1" "FileDescription=${PRODUCT} uninstaller" "OriginalFilename=uninstall.exe" "InternalName=nerolan-uninstall"'
!ifdef SIGN_COMMAND
  !uninstfinalize '${DESCRIBE_UNINSTALLER} && "${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!else
  !uninstfinalize '${DESCRIBE_UNINSTALLER}' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "nerolan"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) nerolan"
VIAddVersionKey /LANG=1033 "OriginalFilename" "Nerolan-${VERSION}-setup.exe"
VIAddVersionKey /LANG=1033 "InternalName" "nerolan-setup"

Var WebView2Url
Var WintunUrl
Var WintunSha256
Var Missing       ; what the install could not put in place, for the last page
Var FinishText

!define MUI_ICON "${STAGE}\icon.ico"
!define MUI_UNICON "${STAGE}\icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\nerolan.exe"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_TEXT_LARGE  ; room for the list of missing parts
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}\finish.bmp"  ; the program's logo, made by package-win32
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
; The only choice there, the user's data, has no size of its own: no "Space required" line.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.HideSpaceRequired
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
; The pages follow the language of Windows' interface; a Windows in any other language gets
; the first one inserted, English.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!include /CHARSET=UTF8 "strings.nsh"

Function .onInit
  ${If} ${IsNativeARM64}
    MessageBox MB_OK|MB_ICONSTOP "$(Arm64)" /SD IDOK
    Abort
  ${EndIf}
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "$(NotX64)" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  StrCpy $WebView2Url "${WEBVIEW2_BOOTSTRAPPER_URL}"
  StrCpy $WintunUrl "${WINTUN_URL}"
  StrCpy $WintunSha256 "${WINTUN_SHA256}"
  !ifdef TEST_SWITCHES
    ReadEnvStr $0 NEROLAN_TEST_WEBVIEW2_URL
    StrCmp $0 "" +2
    StrCpy $WebView2Url $0
    ReadEnvStr $0 NEROLAN_TEST_WINTUN_URL
    StrCmp $0 "" +2
    StrCpy $WintunUrl $0
    ReadEnvStr $0 NEROLAN_TEST_WINTUN_SHA256
    StrCmp $0 "" +2
    StrCpy $WintunSha256 $0
  !endif
FunctionEnd

; Drops the line ends at the end of $1.
Function TrimLineEnds
  Push $9
  loop:
  StrCpy $9 $1 1 -1
  ${If} $9 == "$\n"
  ${OrIf} $9 == "$\r"
    StrCpy $1 $1 -1
    Goto loop
  ${EndIf}
  Pop $9
FunctionEnd
Function un.TrimLineEnds
  Push $9
  loop:
  StrCpy $9 $1 1 -1
  ${If} $9 == "$\n"
  ${OrIf} $9 == "$\r"
    StrCpy $1 $1 -1
    Goto loop
  ${EndIf}
  Pop $9
FunctionEnd
!macro TrimLineEndsMacro
  !ifdef __UNINSTALL__
    Call un.TrimLineEnds
  !else
    Call TrimLineEnds
  !endif
!macroend

; Runs the helper: its exit code in $0, its line of output in $1.
!macro Helper HELPER_PATH ARGS
  nsExec::ExecToStack `"${HELPER_PATH}" ${ARGS}`
  Pop $0
  Pop $1
  !insertmacro TrimLineEndsMacro
!macroend

; Adds a line to what the last page names as missing.
!macro AddMissing TEXT
  ${If} $Missing == ""
    StrCpy $Missing "- ${TEXT}"
  ${Else}
    StrCpy $Missing "$Missing$\r$\n- ${TEXT}"
  ${EndIf}
!macroend

; Ends the running copies of our executables, found by their full path (never by name alone,
; which could hit a program of someone else).
!macro StopOurProcesses HELPER_PATH
  !insertmacro Helper "${HELPER_PATH}" `stop "$INSTDIR\nerolan.exe" "$INSTDIR\xray.exe"`
  DetailPrint "$1"
!macroend

; $0 = 1 when an installed WebView2 Runtime is registered, else 0.
Function WebView2Installed
  Push $1
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
  ReadRegStr $1 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
  ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
  Pop $1
FunctionEnd

; Without a runtime: offers Microsoft's Evergreen bootstrapper (a silent install always takes
; it), downloads it over https, and runs it silently only when its Authenticode signature is
; valid and Microsoft's. Anything else leaves a line in $Missing.
Function EnsureWebView2
  Call WebView2Installed
  ${If} $0 == 1
    DetailPrint "WebView2 Runtime: installed"
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "$(RuntimeQuestion)" /SD IDYES IDYES download
  !insertmacro AddMissing "$(RuntimeRefused)"
  Return
  download:
  StrCpy $2 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  DetailPrint "Downloading the WebView2 Runtime installer"
  !insertmacro Helper "$PLUGINSDIR\${HELPER}" `download "$WebView2Url" "$2"`
  ${If} $0 != 0
    DetailPrint "$1"
    !insertmacro AddMissing "$(RuntimeNotFetched)"
    Return
  ${EndIf}
  ; Authenticode: a valid signature whose signer is Microsoft. The file's path reaches the
  ; script through the environment, never inside its text.
  System::Call 'kernel32::SetEnvironmentVariableW(w "NEROLAN_WEBVIEW2_BOOTSTRAPPER", w r2)'
  nsExec::ExecToStack `"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "$$s = Get-AuthenticodeSignature -LiteralPath $$env:NEROLAN_WEBVIEW2_BOOTSTRAPPER; if ($$s.Status -eq 'Valid' -and $$s.SignerCertificate.Subject -match '(^|, )O=Microsoft Corporation(,|$$)') { 'trusted' } else { 'untrusted' }"`
  Pop $0
  Pop $1
  Call TrimLineEnds
  ${If} $1 != "trusted"
    Delete "$2"
    DetailPrint "The WebView2 Runtime installer is not signed by Microsoft: not run"
    !insertmacro AddMissing "$(RuntimeUnsigned)"
    Return
  ${EndIf}
  DetailPrint "Installing the WebView2 Runtime"
  ExecWait `"$2" /silent /install` $0
  Delete "$2"
  Call WebView2Installed
  ${If} $0 != 1
    !insertmacro AddMissing "$(RuntimeUnfinished)"
  ${EndIf}
FunctionEnd

Section "Nerolan" main
  SectionIn RO
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${STAGE}\${HELPER}"

  ; An update over a running copy: the files in use must be free first.
  !insertmacro Helper "$PLUGINSDIR\${HELPER}" `running "$INSTDIR\nerolan.exe"`
  ${If} $0 == 0
    MessageBox MB_OKCANCEL|MB_ICONQUESTION "$(ProgramRunning)" /SD IDOK IDOK stop
    Abort "$(ProgramKept)"
    stop:
  ${EndIf}
  !insertmacro StopOurProcesses "$PLUGINSDIR\${HELPER}"

  SetOutPath "$INSTDIR"
  File "${STAGE}\nerolan.exe"
  File "${STAGE}\nerolan-cli.exe"
  File "${STAGE}\xray.exe"
  File "${STAGE}\icon.ico"
  File "${STAGE}\${HELPER}"
  ; wintun.dll, which a connection needs beside the program: carried, or fetched from its
  ; official release and checked against the pinned SHA-256. A failed fetch leaves no file;
  ; one already installed stays.
  !if /FileExists "${STAGE}\wintun.dll"
    File "${STAGE}\wintun.dll"
  !else
    ${IfNot} ${FileExists} "$INSTDIR\wintun.dll"
      DetailPrint "Downloading Wintun"
      !insertmacro Helper "$PLUGINSDIR\${HELPER}" `wintun "$WintunUrl" "$WintunSha256" amd64 "$INSTDIR\wintun.dll"`
      DetailPrint "$1"
      ${If} $0 != 0
        !insertmacro AddMissing "$(WintunMissing)"
      ${EndIf}
    ${EndIf}
  !endif

  Call EnsureWebView2

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\nerolan.exe" "" "$INSTDIR\icon.ico"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "nerolan"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${PUBLISHER_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegStr HKLM "${INSTALL_KEY}" "InstallKind" "nsis"
  WriteRegStr HKLM "${INSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; What is missing, for the last page and for whoever reads a silent install's outcome.
  ${If} $Missing == ""
    StrCpy $FinishText "$(Installed)"
    DeleteRegValue HKLM "${INSTALL_KEY}" "Missing"
  ${Else}
    StrCpy $FinishText "$(InstalledMissing)$\r$\n$Missing"
    WriteRegStr HKLM "${INSTALL_KEY}" "Missing" "$Missing"
  ${EndIf}
  DetailPrint "$FinishText"
SectionEnd

; Hidden on the components page, where only the data checkbox shows.
Section "-un.Nerolan"
  ; Nothing of the program may stay in force once it is gone: its Xray core, the kill
  ; switch's firewall rules and blocked profiles, the tunnel's routes and the logon task.
  ${If} ${FileExists} "$INSTDIR\${HELPER}"
    !insertmacro StopOurProcesses "$INSTDIR\${HELPER}"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\nerolan-cli.exe"
    nsExec::Exec '"$INSTDIR\nerolan-cli.exe" emergency_reset_kill_switch'
    Pop $0
  ${EndIf}
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
  Pop $0

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\nerolan.exe"
  Delete "$INSTDIR\nerolan-cli.exe"
  Delete "$INSTDIR\xray.exe"
  Delete "$INSTDIR\icon.ico"
  Delete "$INSTDIR\${HELPER}"
  Delete "$INSTDIR\WebView2Loader.dll"  ; left by an older version
  Delete "$INSTDIR\wintun.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${INSTALL_KEY}"
SectionEnd

; The user's data: settings and logs (roaming), the web view's storage and downloaded updates
; (local), the sign-in token and the subscription link in the Credential Manager. Off by
; default; a silent uninstall keeps the data unless "/REMOVEDATA" is given.
Section /o "un.$(RemoveData)" removeData
  SetShellVarContext current
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  SetShellVarContext all
  System::Call 'advapi32::CredDeleteW(w "Nerolan.Desktop.Token", i 1, i 0) i .r0'
  System::Call 'advapi32::CredDeleteW(w "Nerolan.Subscription.Url", i 1, i 0) i .r0'
SectionEnd

; The components page's "Space required" text (the page's control 1023).
Function un.HideSpaceRequired
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1023
  ShowWindow $1 ${SW_HIDE}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${removeData} "$(RemoveDataDescription)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

; "/REMOVEDATA" on the uninstaller's command line ticks the checkbox (also with /S).
Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${removeData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
