/*
 * Builds paths from UTF-8 and reads whole files in binary, returning errno's text on failure.
 */
#include "core/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace nerolan {

std::filesystem::path file_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

Result<std::string> read_whole_file(const std::string& path) {
  // Cleared first, so a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  std::ifstream in(file_path(path), std::ios::binary);
  if (!in) return fail(std::strerror(errno ? errno : ENOENT));
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(std::strerror(errno ? errno : EIO));
  return bytes;
}

}  // namespace nerolan
