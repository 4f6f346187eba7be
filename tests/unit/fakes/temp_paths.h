#pragma once
// Application folders inside a fresh temporary folder, removed with the object: the data folder
// "data" (made when first asked for), the resource folder and the program "nerolan" in it.

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/posix/posix_platform.h"

namespace nerolan::testing {

class TempPaths final : public Paths {
 public:
  TempPaths()
      : root_(std::filesystem::temp_directory_path() /
              ("nerolan-test-" + std::to_string(std::random_device{}()) + std::to_string(::getpid()))) {}
  ~TempPaths() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::optional<std::string> data_dir_failure;  // when set, app_data_dir fails with it
  std::optional<Result<std::string>> program;    // when set, program_path answers it
  // When set, that many more atomic writes succeed; every later one fails as on a full disk.
  std::optional<int> writes_before_full;

  std::string data_dir() const { return (root_ / "data").string(); }

  Result<std::string> app_data_dir() override {
    if (data_dir_failure) return fail(*data_dir_failure);
    std::filesystem::create_directories(data_dir());
    return data_dir();
  }
  Result<std::string> resource_dir() override { return root_.string(); }
  Result<std::string> program_path() override {
    if (program) return *program;
    return (root_ / "nerolan").string();
  }
  char separator() const override { return '/'; }
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) override {
    if (writes_before_full && (*writes_before_full)-- <= 0) return fail("No space left on device (os error 28)");
    return real_.write_file_atomic(path, bytes, owner_only);
  }
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string& path) override {
    return real_.open_shared_log(path);
  }

 private:
  std::filesystem::path root_;
  posix::PathsImpl real_;
};

}  // namespace nerolan::testing
