#pragma once
// What the Windows platform tests share: the stand-in child beside the test program,
// temporary folders and small waits.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_support.h"

namespace nerolan::testing {

// The stand-in child is built into the test program's own folder.
inline const char* kChildName = "nerolan_test_child";

inline std::filesystem::path program_folder() {
  return std::filesystem::path(*win32::module_path()).parent_path();
}

inline std::string utf8_path(const std::filesystem::path& path) { return win32::to_utf8(path.wstring()); }

inline std::string child_path() { return utf8_path(program_folder() / L"nerolan_test_child.exe"); }

// A fresh folder under the user's temporary folder, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& suffix = L"") {
    static int counter = 0;
    wchar_t base[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, base);
    path_ = std::filesystem::path(base) /
            (L"nerolan-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + suffix);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string utf8(const std::wstring& name) const { return utf8_path(path_ / name); }

  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename().wstring());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The NUL-terminated items the stand-in child writes for "argv" and friends.
inline std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    items.push_back(bytes.substr(start, end - start));
  }
  return items;
}

// Waits until `done` answers true, for at most `limit`; answers the last answer.
template <class Check>
bool eventually(Check done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace nerolan::testing
