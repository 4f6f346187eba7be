#pragma once
// Small helpers for tests that touch this machine: temporary folders and environment variables.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit/fakes/temp_dir.h"

namespace nerolan::systest {

using testing::ScopedEnv;
using testing::TempDir;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace nerolan::systest
