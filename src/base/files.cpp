#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/text.h"

namespace nerolan {
namespace {

std::string system_message(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::filesystem::path file_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(file_path(path), ec);
  return !ec && std::filesystem::exists(status);
}

Result<std::string> read_whole_file(const std::string& path) {
  const auto file = file_path(path);
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return fail(system_message(EISDIR));
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(system_message(errno ? errno : ENOENT));
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(system_message(errno ? errno : EIO));
  return bytes;
}

Result<std::string> read_utf8_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return bytes;
  if (first_invalid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace nerolan
