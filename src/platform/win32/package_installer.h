#pragma once
// The install step of an update on Windows, and the package kind the running program was
// installed from.
//
// Install step: a downloaded package whose signature has been verified is started as the
// installer, detached from the program (it is not a child that ends with it, inherits no
// handle of ours and runs in the package's folder, never in the program's, which it replaces):
//   PackageKind::Exe: the package itself is the program, started by its full path with no
//                     further argument: "PATH";
//   PackageKind::Msi: the system's Windows Installer, by its full path in the system folder:
//                     "SYSTEM\msiexec.exe" /i "PATH".
// No shell and no program search take part; every argument is quoted by the C runtime's rules
// (base/windows_command_line.h). Any other kind fails with "the update package is neither an
// .exe nor an .msi installer: NAME", a path that is not a full one with "the update package's
// path is not a full path", and a start that fails with "cannot start the update installer: WHY".
// When the system asks for elevation (an installer that needs more rights than the program
// has), the system's elevation prompt starts it instead.
//
// The package file is held open for reading with writing, renaming and deleting denied to every
// other opener from before its last check until the program ends, so the file that starts is
// the file that was checked.
//
// Install kind: the NSIS installer records, per machine, in the registry key
// HKEY_LOCAL_MACHINE\Software\Nerolan (64-bit view) the values "InstallKind" ("nsis") and
// "InstallLocation" (the folder it installed into); an MSI package would record "msi" the same
// way. The running program takes the kind only when "InstallLocation" is its own folder: a
// copy started from elsewhere was not installed by that package, and its kind is unknown.

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/installer.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {

// The program to start and its whole command line.
struct InstallerCommand {
  std::wstring application;   // a full path; never searched for
  std::wstring arguments;     // the arguments alone, quoted (empty for an ".exe")
  std::wstring command_line;  // the program's own path, quoted, then the arguments
};

// The command that installs the package at `package_path` (a full path), with `system_folder`
// the system's folder (GetSystemDirectoryW). Fails as described above.
Result<InstallerCommand> installer_command(std::wstring_view package_path, PackageKind kind,
                                           std::wstring_view system_folder);

// A package ready to start: its full path and the handle that keeps it from being changed.
struct HeldPackage {
  std::wstring path;
  Handle guard;
};

// Opens the package at `path` for reading and denies writing, renaming and deleting to every
// other opener for as long as the answer lives. Fails with "the update package cannot be
// opened: WHY".
Result<HeldPackage> hold_package(const std::wstring& path);

// Starts the installer of a held package as described above. On success the package stays
// held (keep the value alive until the program ends).
Status start_installer(const HeldPackage& package, PackageKind kind);

// The platform's install step: hold() keeps the package from its last check on; start() holds
// it too when hold() was not called for that path, then starts it. A held package stays held
// until the program ends.
class PackageInstallerImpl final : public PackageInstaller {
 public:
  Status hold(const std::string& path) override;
  Status start(const std::string& path, PackageKind kind) override;

 private:
  std::mutex mutex_;
  std::optional<HeldPackage> held_;
};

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

}  // namespace nerolan::win32
