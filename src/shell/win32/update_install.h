#pragma once
// The install step of an update on Windows, and the package kind the running program was
// installed from.
//
// Install step: a downloaded package whose signature has been verified is started as the
// installer, detached from the program (it is not a child that ends with it, inherits no
// handle of ours and runs in the package's folder, never in the program's, which it replaces):
//   ".exe": the package itself is the program, started by its full path with no further
//           argument: "PATH";
//   ".msi": the system's Windows Installer, by its full path in the system folder:
//           "SYSTEM\msiexec.exe" /i "PATH".
// No shell and no program search take part; every argument is quoted by the C runtime's rules
// (base/windows_command_line.h). The extension is compared without regard to case; any other
// package fails with "the update package is neither an .exe nor an .msi installer: NAME", a
// path that is not a full one with "the update package's path is not a full path".
// A start that fails answers "cannot start the update installer: WHY". Only after a
// successful start does the caller end the program (exit code 0).
//
// The package file is held open for reading with writing denied to everyone from before it
// is checked until the program ends, so the file that starts is the file that was verified.
//
// Install kind: the NSIS installer records, per machine, in the registry key
// HKEY_LOCAL_MACHINE\Software\Nerolan (64-bit view) the values "InstallKind" ("nsis") and
// "InstallLocation" (the folder it installed into); an MSI package would record "msi" the same
// way. The running program takes the kind only when "InstallLocation" is its own folder: a
// copy started from elsewhere was not installed by that package, and its kind is unknown.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/win32/win32_support.h"

namespace nerolan::shell::win32 {

enum class PackageType { Exe, Msi };

// The type of a package by its file name's extension, or nothing for any other name.
std::optional<PackageType> package_type(std::wstring_view file_name);

// The program to start and its whole command line.
struct InstallerCommand {
  std::wstring application;   // a full path; never searched for
  std::wstring arguments;     // the arguments alone, quoted (empty for an ".exe")
  std::wstring command_line;  // the program's own path, quoted, then the arguments
};

// The command that installs the package at `package_path` (a full path), with `system_folder`
// the system's folder (GetSystemDirectoryW). Fails as described above for another extension.
Result<InstallerCommand> installer_command(std::wstring_view package_path, std::wstring_view system_folder);

// A package ready to start: its full path and the handle that keeps it from being written.
struct HeldPackage {
  std::wstring path;
  nerolan::win32::Handle guard;
};

// Opens the package at `path` for reading and denies writing to every other opener for as
// long as the answer lives. Fails with "the update package cannot be opened: WHY".
Result<HeldPackage> hold_package(const std::wstring& path);

// Starts the installer of a held package as described above. On success the package stays
// held (keep the value alive until the program ends).
Status start_installer(const HeldPackage& package);

// Where the install kind is recorded (HKEY_LOCAL_MACHINE, 64-bit view) and its values.
inline constexpr std::wstring_view kInstallKey = L"Software\\Nerolan";
inline constexpr std::wstring_view kInstallKindValue = L"InstallKind";
inline constexpr std::wstring_view kInstallLocationValue = L"InstallLocation";

// The kind recorded by an installer, taken only when it is "nsis" or "msi" and `location`
// names `program_folder` (compared without regard to case, a final backslash ignored).
std::optional<std::string> install_kind_for(std::optional<std::wstring> kind, std::optional<std::wstring> location,
                                            std::wstring_view program_folder);

// The running program's install kind, from the registry as described above.
std::optional<std::string> installed_package_kind();

}  // namespace nerolan::shell::win32
