/*
 * Starts a downloaded update installer and tells which kind of package installed the running
 * program. For an update, hold_package() opens the file so that it cannot change, and
 * start_installer() takes that held package, has installer_command() build the command from its
 * path, and launches it, going through the elevation prompt if Windows demands it.
 * installer_command() and install_kind_for() work only from their arguments, while the functions
 * around them ask the system for folders and registry values. Failures come back as a Status or
 * Result with a text, or as an empty optional where the kind is unknown.
 */
#include "shell/win32/update_install.h"

#include <shellapi.h>

#include <fmt/format.h>

#include "base/windows_command_line.h"

namespace nerolan::shell::win32 {
namespace {

using nerolan::win32::Handle;

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack.
constexpr DWORD kElevationRequired = 740;
using nerolan::win32::to_utf8;
using nerolan::win32::to_wide;

// Compares ordinally without regard to case, so the user's language settings do not affect it:
// "SETUP.EXE" ends with ".exe".
bool ends_with_no_case(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::wstring_view tail = text.substr(text.size() - suffix.size());
  return ::CompareStringOrdinal(tail.data(), static_cast<int>(tail.size()), suffix.data(),
                                static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring file_name_of(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// A path made absolute, without a final separator (a drive's root keeps its own).
std::wstring normalized_folder(std::wstring_view folder) {
  std::wstring given(folder);
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // On success the result is the length without the final null; if the buffer is too small it is
    // the size needed with it. A path of 300 characters first answers 301, and the second pass,
    // with 301 places, answers 300.
    const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      // If the system cannot resolve the path, the text is compared as it was given.
      full = given;
      break;
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.assign(length, L'\0');
  }
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

std::optional<std::wstring> registry_text(std::wstring_view value) {
  const std::wstring key(kInstallKey), name(value);
  DWORD bytes = 0;
  // Reads the 64-bit view of the registry even from a 32-bit program, and accepts only plain
  // string values.
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  // The first call only asks for the size in bytes; a missing value or another type ends here.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // One character more than reported: "nsis" with its null takes 10 bytes, which gives 6
  // characters.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), flags, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // Cuts the text at its first null, or the padding would count in later comparisons.
  text.resize(::wcsnlen(text.c_str(), text.size()));
  return text;
}

// A path as one argument, in quotes even without a blank.
std::string quoted(const std::string& path) {
  // quote_windows_argument may return a path without quotes; they are added only then, so they are
  // never doubled.
  const std::string argument = quote_windows_argument(path);
  return argument.starts_with('"') ? argument : "\"" + argument + "\"";
}

Status start_failed(DWORD error) {
  return fail(fmt::format("cannot start the update installer: {}", nerolan::win32::system_error_with_code(error)));
}

}  // namespace

std::optional<PackageType> package_type(std::wstring_view file_name) {
  // The length test refuses a file named just ".exe", which has no name before the extension.
  if (ends_with_no_case(file_name, L".exe") && file_name.size() > 4) return PackageType::Exe;
  if (ends_with_no_case(file_name, L".msi") && file_name.size() > 4) return PackageType::Msi;
  return std::nullopt;
}

// Fills both forms of the command: the whole line for CreateProcessW, and the arguments alone for
// the elevated start, which takes the program separately. For an .exe the arguments stay empty.
Result<InstallerCommand> installer_command(std::wstring_view package_path, std::wstring_view system_folder) {
  const auto type = package_type(file_name_of(package_path));
  if (!type)
    return fail(fmt::format("the update package is neither an .exe nor an .msi installer: {}",
                            to_utf8(file_name_of(package_path))));
  const bool absolute = (package_path.size() > 3 && package_path[1] == L':' &&
                         (package_path[2] == L'\\' || package_path[2] == L'/')) ||
                        package_path.starts_with(L"\\\\");
  if (!absolute) return fail("the update package's path is not a full path");
  InstallerCommand command;
  std::string arguments;
  if (*type == PackageType::Exe) {
    command.application = std::wstring(package_path);
  } else {
    std::wstring folder(system_folder);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    // A full path, so msiexec.exe is not searched for; trailing separators were dropped first, so
    // exactly one stands before the name.
    command.application = folder + L"\\msiexec.exe";
    // Always in quotes (Windows Installer reads its own command line; a file's path holds no
    // quote and does not end in a backslash, so the C runtime reads it the same way).
    arguments = "/i " + quoted(to_utf8(package_path));
  }
  // The program always in quotes, so that no part of its path can be read as another program.
  std::string line = quoted(to_utf8(command.application));
  if (!arguments.empty()) line += " " + arguments;
  auto wide_line = to_wide(line);
  auto wide_arguments = to_wide(arguments);
  if (!wide_line || !wide_arguments) return fail("the update package's path cannot be passed to the installer");
  command.arguments = std::move(*wide_arguments);
  command.command_line = std::move(*wide_line);
  return command;
}

Result<HeldPackage> hold_package(const std::wstring& path) {
  // Readers may share it; writers, renames and deletions are refused while we hold it.
  Handle guard(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!guard)
    return fail(fmt::format("the update package cannot be opened: {}", nerolan::win32::last_error_text()));
  // The open handle moves into the result, so the file stays protected for as long as the caller
  // keeps the HeldPackage.
  return HeldPackage{path, std::move(guard)};
}

// Returns once the installer has been started; it does not wait for it or learn its exit code. The
// package stays held during the start, which works because its handle lets others read.
Status start_installer(const HeldPackage& package) {
  std::wstring system(MAX_PATH, L'\0');
  const UINT length = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (length == 0 || length >= system.size()) return start_failed(::GetLastError());
  system.resize(length);
  auto command = installer_command(package.path, system);
  if (!command) return fail(command.error());

  // The installer works in the package's folder: the program's own is what it replaces.
  std::wstring folder = nerolan::win32::parent_folder(package.path);
  // With null the installer inherits the program's current folder.
  const wchar_t* work_folder = folder.empty() ? nullptr : folder.c_str();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = command->command_line;  // CreateProcessW may write into it
  // The program is named separately from the line, so Windows does not have to work out where its
  // path ends. Handles are not inherited (FALSE), so the installer gets no copy of ours.
  if (::CreateProcessW(command->application.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE | CREATE_UNICODE_ENVIRONMENT, nullptr,
                       work_folder, &startup, &info)) {
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
  }
  // Read at once, before another system call can replace it.
  const DWORD error = ::GetLastError();
  if (error != kElevationRequired) return start_failed(error);

  // An installer that asks for more rights than the program has: the system's elevation
  // prompt starts it (the same program, arguments and folder).
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // SEE_MASK_NOASYNC makes the call finish its work before it returns, so the start does not
  // depend on this thread living on.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  execute.lpVerb = L"runas";
  execute.lpFile = command->application.c_str();
  execute.lpParameters = command->arguments.empty() ? nullptr : command->arguments.c_str();
  execute.lpDirectory = work_folder;
  execute.nShow = SW_SHOWNORMAL;
  // Declining the elevation prompt also ends here, as a failure with the system's text.
  if (!::ShellExecuteExW(&execute)) return start_failed(::GetLastError());
  // Even a successful start may give no process handle.
  if (execute.hProcess != nullptr) ::CloseHandle(execute.hProcess);
  return {};
}

// Answers a kind only when the recorded install folder is the one the program runs from; a copy
// started elsewhere gets nothing, even if an installed one exists.
std::optional<std::string> install_kind_for(std::optional<std::wstring> kind, std::optional<std::wstring> location,
                                            std::wstring_view program_folder) {
  if (!kind || !location || location->empty() || program_folder.empty()) return std::nullopt;
  const std::string kind_text = to_utf8(*kind);
  // An exact match: "MSI" or any other spelling counts as unknown.
  if (kind_text != "nsis" && kind_text != "msi") return std::nullopt;
  // Both sides are brought to one form, so a recorded "C:\Apps\Nerolan\" matches a running
  // "c:\apps\nerolan".
  const std::wstring recorded = normalized_folder(*location), running = normalized_folder(program_folder);
  if (::CompareStringOrdinal(recorded.c_str(), static_cast<int>(recorded.size()), running.c_str(),
                             static_cast<int>(running.size()), TRUE) != CSTR_EQUAL)
    return std::nullopt;
  return kind_text;
}

std::optional<std::string> installed_package_kind() {
  auto program = nerolan::win32::module_path();
  if (!program) return std::nullopt;
  // A registry value that cannot be read arrives as an empty optional, which install_kind_for()
  // turns into no answer.
  return install_kind_for(registry_text(kInstallKindValue), registry_text(kInstallLocationValue),
                          nerolan::win32::parent_folder(*program));
}

}  // namespace nerolan::shell::win32
