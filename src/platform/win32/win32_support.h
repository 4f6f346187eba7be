#pragma once
// Small pieces the Windows implementations share: owned handles, UTF-8 and UTF-16
// conversion, the system's error texts and starting a child with chosen standard handles.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace nerolan::win32 {

// Owns a kernel handle and closes it once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// UTF-8 to UTF-16. Fails on invalid UTF-8 and on a NUL character, either of which would
// silently change the text handed to the system.
Result<std::wstring> to_wide(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

// The system's description of an error code (a Win32 error or an HRESULT), without the
// final line break; nothing when the system has none. `source` names a module whose own
// messages are looked up first.
std::optional<std::string> system_message(DWORD code, HMODULE source = nullptr);

// The system's description, else "system error CODE".
std::string system_error_text(DWORD code);

// The system's description followed by " (os error CODE)".
std::string system_error_with_code(DWORD code);
std::string last_error_text();

// Starts Winsock (version 2.2) on first use; later calls answer the first outcome.
Status winsock_ready();

// The running program's own path.
Result<std::wstring> module_path();

// The folder part of a path (up to the last separator), or the empty text.
std::wstring parent_folder(std::wstring_view path);

// The NUL device, open for reading and writing; inheritable so it can be a child's standard handle.
Result<Handle> open_null_device();

struct ChildStdHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// Starts a process with the given standard handles, which must be inheritable; the child
// inherits these three and no other handle of ours. `application` may be null: the system
// then takes the program from the command line's first token and searches for it.
// Answers the process handle, or the system's description of why it could not start.
Result<Handle> start_process(const wchar_t* application, std::wstring command_line, DWORD creation_flags,
                             const ChildStdHandles& std_handles);

}  // namespace nerolan::win32
