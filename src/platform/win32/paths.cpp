/*
 * Finds the folders the program works with and replaces files whole. Paths are wide strings inside
 * and UTF-8 at the interface, converted on the way in and out. A write goes to a new file beside
 * the target, which then takes the target's name in one rename, so a failed write leaves the old
 * content in place. No state is kept but a counter that keeps temporary names apart.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

constexpr wchar_t kAppIdentifier[] = L"com.nerolan.desktop";

Result<std::wstring> roaming_app_data() {
  wchar_t* raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  // Owned before the result is checked, because the shell's buffer is to be freed on failure too.
  std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
  if (FAILED(hr)) {
    return fail("cannot find the user's application data folder: " + system_error_text(static_cast<DWORD>(hr)));
  }
  return std::wstring(raw);
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder with all missing parents.
Status ensure_folder(const std::wstring& path) {
  const int error = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  // A folder that already exists is reported as an error code, so the path itself decides; a plain
  // file of that name still fails.
  if (error == ERROR_SUCCESS || is_folder(path)) return {};
  return fail(fmt::format("cannot create the folder {}: {}", to_utf8(path), system_error_text(static_cast<DWORD>(error))));
}

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so larger content goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three full writes.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

// A new file beside the target, named so that no two writers meet.
Result<std::pair<std::wstring, Handle>> create_temp_beside(const std::wstring& target) {
  static std::atomic<unsigned long> counter{0};
  const auto cut = target.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? L"" : target.substr(0, cut + 1);
  const std::wstring name = cut == std::wstring::npos ? target : target.substr(cut + 1);
  for (int attempt = 0;; ++attempt) {
    // For "C:\data\a.json" in process 4312 the first name is "C:\data\.a.json.4312-1.tmp". The
    // process id separates running programs, the counter separates threads. CREATE_NEW refuses a
    // name already taken.
    std::wstring temp = folder + L"." + name + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter) + L".tmp";
    Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return std::pair{std::move(temp), std::move(file)};
    // A leftover of an earlier run may hold the name: take the next one.
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
      return fail(fmt::format("cannot create {}: {}", to_utf8(temp), last_error_text()));
    }
  }
}

}  // namespace

Result<std::string> PathsImpl::app_data_dir() {
  auto base = roaming_app_data();
  if (!base) return fail(base.error());
  const std::wstring dir = *base + L"\\" + kAppIdentifier;
  if (auto made = ensure_folder(dir); !made) return fail(made.error());
  return to_utf8(dir);
}

Result<std::string> PathsImpl::program_path() {
  auto path = module_path();
  if (!path) return fail("cannot find the program's path: " + path.error());
  return to_utf8(*path);
}

Result<std::string> PathsImpl::resource_dir() {
  auto path = module_path();
  if (!path) return fail("cannot find the program's folder: " + path.error());
  return to_utf8(parent_folder(*path));
}

Status PathsImpl::write_file_atomic(const std::string& path, std::string_view bytes, bool /*owner_only*/) {
  auto target = to_wide(path);
  if (!target) return fail(fmt::format("cannot write {}: {}", path, target.error()));
  auto temp = create_temp_beside(*target);
  if (!temp) return fail(temp.error());
  auto& [temp_path, file] = *temp;

  Status written = write_all(file.get(), bytes);
  // Flushed before the rename, so the target's name does not come to stand for data not yet on
  // disk.
  if (written && !::FlushFileBuffers(file.get())) written = fail(last_error_text());
  // The handle shares nothing, so the rename would fail while it is open.
  file.reset();
  if (written && !::MoveFileExW(temp_path.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = fail(last_error_text());
  }
  if (!written) {
    ::DeleteFileW(temp_path.c_str());
    return fail(fmt::format("cannot write {}: {}", path, written.error()));
  }
  return {};
}

}  // namespace nerolan::win32
