; The Windows installer of Nerolan, built by scripts/package-win32 with Debian's makensis.
; It installs for every user of the computer (Program Files, elevated) the program, the
; command-line tool, the Xray core, the application icon and, when the package folder holds
; them, WebView2Loader.dll and wintun.dll. The uninstaller first undoes what the program may
; have left in Windows: it ends the program and its Xray core, runs the emergency reset
; (firewall rules and profiles, routes) and removes the logon task, then the files.
;
; Defines (makensis -D): VERSION, STAGE (the folder with the files), OUTFILE.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Nerolan"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define TASK_NAME "Nerolan"
; The package kind the program reads for its updates ("nsis" here; an MSI package records
; "msi"), taken only while "InstallLocation" is the running program's own folder.
!define INSTALL_KEY "Software\${PRODUCT}"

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

!define MUI_ICON "${STAGE}\icon.ico"
!define MUI_UNICON "${STAGE}\icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\nerolan.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} runs on 64-bit Windows only."
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Ends the running copies of one of our executables, found by their full path (never by
; name alone, which could hit a program of someone else).
!macro StopOurProcess FILE
  nsExec::Exec `"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "Get-Process | Where-Object { $$_.Path -eq '$INSTDIR\${FILE}' } | Stop-Process -Force"`
  Pop $0
!macroend

Section "Nerolan" main
  SectionIn RO
  ; An update over a running copy: the files in use must be free first.
  !insertmacro StopOurProcess "nerolan.exe"
  !insertmacro StopOurProcess "xray.exe"

  SetOutPath "$INSTDIR"
  File "${STAGE}\nerolan.exe"
  File "${STAGE}\nerolan-cli.exe"
  File "${STAGE}\xray.exe"
  File "${STAGE}\icon.ico"
  ; WebView2Loader.dll and wintun.dll are redistributable but not built here: the package
  ; carries them when the package folder holds them (see the README).
  !if /FileExists "${STAGE}\WebView2Loader.dll"
    File "${STAGE}\WebView2Loader.dll"
  !endif
  !if /FileExists "${STAGE}\wintun.dll"
    File "${STAGE}\wintun.dll"
  !endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\nerolan.exe" "" "$INSTDIR\icon.ico"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "nerolan"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${INSTALL_KEY}" "InstallKind" "nsis"
  WriteRegStr HKLM "${INSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Nothing of the program may stay in force once it is gone: its Xray core, the kill
  ; switch's firewall rules and blocked profiles, the tunnel's routes and the logon task.
  !insertmacro StopOurProcess "nerolan.exe"
  !insertmacro StopOurProcess "xray.exe"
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
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\wintun.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${INSTALL_KEY}"
SectionEnd
