#include "platform/log_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan {
namespace {

using win32::Handle;
using win32::last_error_text;

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Reads and writes at explicit offsets; the handle's own position is never relied upon.
class WindowsLogFile final : public SharedLogFile {
 public:
  explicit WindowsLogFile(Handle handle) : handle_(std::move(handle)) {}

  Result<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return fail(last_error_text());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Result<std::string> read_at(std::uint64_t offset, std::size_t most) override {
    std::string bytes(most, '\0');
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(most, 1u << 30));
    if (!::ReadFile(handle_.get(), bytes.data(), want, &got, &where)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF) return fail(win32::system_error_text(error));
      got = 0;
    }
    bytes.resize(got);
    return bytes;
  }

  Status empty() override {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle_.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_.get()))
      return fail(last_error_text());
    return {};
  }

  Result<std::uint64_t> append(std::string_view bytes) override {
    while (!bytes.empty()) {
      // Both halves of the offset at 0xFFFFFFFF: at the end of the file as it is at this write.
      OVERLAPPED where = at(~std::uint64_t{0});
      DWORD wrote = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle_.get(), bytes.data(), want, &wrote, &where)) return fail(last_error_text());
      bytes.remove_prefix(wrote);
    }
    return size();
  }

 private:
  Handle handle_;
};

}  // namespace

Result<std::unique_ptr<SharedLogFile>> win32::PathsImpl::open_shared_log(const std::string& path) {
  auto wide = win32::to_wide(path);
  if (!wide) return fail(wide.error());
  // The core holds its logs with reading and writing shared; this handle shares all three back.
  // A reparse point (a link) is opened as itself and refused below, never followed.
  Handle handle(::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(wide->c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail("not a regular file");
    }
    return fail(win32::system_error_text(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(last_error_text());
  const DWORD odd = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK || (info.dwFileAttributes & odd) != 0 || info.nNumberOfLinks != 1)
    return fail("not a regular file");
  return std::make_unique<WindowsLogFile>(std::move(handle));
}

}  // namespace nerolan
