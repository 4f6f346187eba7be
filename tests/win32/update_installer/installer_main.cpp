// A stand-in update installer for the updater's tests. A window-less program (no console).
// With NEROLAN_TEST_INSTALLER_AWAIT_PARENT=1 it first waits until the process that started it
// has ended (at most 60 s). Then it adds to the file named by NEROLAN_TEST_INSTALLER_MARKER
// (made when missing), in UTF-8 and with one write, one line each:
//   "installer ran"
//   "parent ended", "parent still running" or "parent not awaited"
//   "folder " and the folder it runs in
//   "arg " and each argument as CommandLineToArgvW splits its command line
// Every run adds its own lines, so a test sees how many installers ran and which.

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), needed, nullptr,
                        nullptr);
  return out;
}

DWORD parent_process_id() {
  const DWORD self = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

bool wait_for_parent() {
  const DWORD parent = parent_process_id();
  if (parent == 0) return true;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, parent);
  if (process == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t marker[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"NEROLAN_TEST_INSTALLER_MARKER", marker, 32768);
  if (length == 0 || length >= 32768) return 2;

  std::string text = "installer ran\n";
  wchar_t await_parent[8];
  if (::GetEnvironmentVariableW(L"NEROLAN_TEST_INSTALLER_AWAIT_PARENT", await_parent, 8) == 1 &&
      await_parent[0] == L'1')
    text += wait_for_parent() ? "parent ended\n" : "parent still running\n";
  else
    text += "parent not awaited\n";
  wchar_t folder[32768];
  const DWORD folder_length = ::GetCurrentDirectoryW(32768, folder);
  text += "folder " + utf8(std::wstring(folder, folder_length)) + "\n";
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; args != nullptr && i < count; ++i) text += "arg " + utf8(args[i]) + "\n";
  if (args != nullptr) ::LocalFree(args);

  HANDLE file = ::CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == text.size() ? 0 : 4;
}
