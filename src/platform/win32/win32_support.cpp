/*
 * Shared ground for the Windows code: text conversion, error texts, the program's own path, child
 * processes and the start of Winsock. Failures come back as readable text built from a system
 * code, so the code must be read before another call replaces it. A child is started with an
 * explicit list of the handles it may inherit, which has to outlive the call that creates the
 * process.
 */
#include "platform/win32/win32_support.h"

#include <winsock2.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace nerolan::win32 {

// Converts strictly: bad UTF-8 fails instead of being replaced. The first call only measures, the
// second fills. "é" is two bytes and gives one unit; an emoji of four bytes gives two.
Result<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  // Windows calls that take a terminated string would stop at the NUL and act on a shorter name.
  if (utf8.find('\0') != std::string_view::npos) return fail("the text holds a NUL character");
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("the text is too long");
  const int size = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (needed <= 0) return fail("the text is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), needed);
  return wide;
}

// Never reports an error: an unpaired surrogate becomes the replacement character, and a failed
// conversion gives an empty string.
std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), std::numeric_limits<int>::max()));
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

// With a module given, its message table is searched before the system's. Inserts are left
// unexpanded, since no arguments are passed for them. When no message is found the length is 0 and
// the answer is empty.
std::optional<std::string> system_message(DWORD code, HMODULE source) {
  wchar_t* buffer = nullptr;
  const DWORD from_module = source != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | from_module, source,
      code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
  std::wstring_view text(buffer, length);
  // System messages end in a line break, which would split the sentences they are built into.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  return to_utf8(text);
}

std::string system_error_text(DWORD code) {
  return system_message(code).value_or("system error " + std::to_string(code));
}

std::string system_error_with_code(DWORD code) {
  return system_error_text(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(::GetLastError()); }

Result<std::wstring> module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_error_text());
    // A length equal to the buffer's size means the path was cut off, so only a smaller one is
    // accepted. The buffer grows from 260 to 520, then 1040 units.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

// The answer has no trailing separator: "C:\app\x.exe" gives "C:\app". A bare name gives an empty
// string.
std::wstring parent_folder(std::wstring_view path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, cut));
}

Result<Handle> open_null_device() {
  // Inheritable, because a handle named in a child's inherit list must be.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) return fail(last_error_text());
  return nul;
}

namespace {

// The attribute list that limits what a child inherits to the handles it names.
class InheritOnly {
 public:
  explicit InheritOnly(const ChildStdHandles& std_handles) {
    for (HANDLE handle : {std_handles.input, std_handles.output, std_handles.error}) {
      // One handle may serve several streams, but the list must name it once: NUL for all three
      // gives a single entry.
      if (std::find(handles_.begin(), handles_.end(), handle) == handles_.end()) handles_.push_back(handle);
    }
    // This first call is expected to fail; it only reports the size needed.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = ::GetLastError();
      // Cleared so that the destructor does not delete a list that was never set up.
      list_ = nullptr;
      return;
    }
    // The list keeps a pointer to handles_ rather than a copy, so the vector must stay unchanged
    // until the list is deleted.
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  ~InheritOnly() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
  DWORD error() const { return error_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

// The three handles remain the caller's, who closes them; the answer owns the process handle
// alone.
Result<Handle> start_process(const wchar_t* application, std::wstring command_line, DWORD creation_flags,
                             const ChildStdHandles& std_handles) {
  InheritOnly inherit(std_handles);
  if (inherit.error() != ERROR_SUCCESS) return fail(system_error_text(inherit.error()));

  STARTUPINFOEXW startup{};
  // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; otherwise the
  // attribute list would not be accepted.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = std_handles.input;
  startup.StartupInfo.hStdOutput = std_handles.output;
  startup.StartupInfo.hStdError = std_handles.error;
  startup.lpAttributeList = inherit.list();

  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  if (!::CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE,
                        creation_flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
    return fail(last_error_text());
  }
  ::CloseHandle(info.hThread);
  return Handle(info.hProcess);
}

}  // namespace nerolan::win32

namespace nerolan::win32 {

Status winsock_ready() {
  // Runs once, even when several threads arrive together, and the outcome is kept: after a failure
  // every later call reports the same code.
  static const int code = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (code != 0) return fail("Winsock cannot start: " + system_error_text(static_cast<DWORD>(code)));
  return {};
}

}  // namespace nerolan::win32
