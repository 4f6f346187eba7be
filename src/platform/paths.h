#pragma once
// Where the program keeps its files, and how it writes them safely.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/log_file.h"

namespace nerolan {

class Paths {
 public:
  virtual ~Paths() = default;
  // The application data folder ("com.nerolan.desktop" in the user's data folder), created when missing.
  virtual Result<std::string> app_data_dir() = 0;
  // The folder of the program's resources (where "wintun.dll" lies).
  virtual Result<std::string> resource_dir() = 0;
  // The running program's own path.
  virtual Result<std::string> program_path() = 0;
  // The platform's path separator ('\\' on Windows, '/' elsewhere).
  virtual char separator() const = 0;
  // Writes a temporary file beside `path`, flushes it to disk and renames it over `path`,
  // so readers see the old content or the new one, never a torn file.
  virtual Status write_file_atomic(const std::string& path, std::string_view bytes,
                                   bool owner_only) = 0;
  // Opens an existing log for reading and writing, sharing both (and, on Windows, deleting) with
  // other processes. No link is followed and only a plain file is taken: a symbolic link, a file
  // with more than one name, a folder or a device fails with "not a regular file" (the program
  // may run with more rights than the folder's owner, who could point the name at another file).
  // A missing file fails with the system's text.
  virtual Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string& path) = 0;

  // A file of the application data folder (the folder is created when missing).
  Result<std::string> app_data_file(std::string_view name) {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    return join(*dir, name);
  }

  std::string join(std::string_view dir, std::string_view name) const {
    std::string out(dir);
    if (!out.empty() && out.back() != separator()) out += separator();
    out += name;
    return out;
  }
};

}  // namespace nerolan
