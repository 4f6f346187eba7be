#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace nerolan {
namespace {

std::string system_message(int code) { return std::error_code(code, std::generic_category()).message(); }

struct RegularFile {
  std::ifstream stream;
  std::uintmax_t size = 0;  // as the metadata gave it before opening
};

// Opens the file only when its metadata says it is a regular file: opening a FIFO would wait
// for a writer, and a device may never end.
Result<RegularFile> open_regular_file(const std::string& path) {
  const auto file = file_path(path);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return fail(ec.message());
  if (std::filesystem::is_directory(status)) return fail(system_message(EISDIR));
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  RegularFile opened;
  opened.size = std::filesystem::file_size(file, ec);
  if (ec) return fail(ec.message());
  errno = 0;
  opened.stream.open(file, std::ios::binary);
  if (!opened.stream) return fail(system_message(errno ? errno : ENOENT));
  return opened;
}

// Up to `most` bytes from the stream's position (a file that grows meanwhile is cut there).
Result<std::string> read_at_most(std::ifstream& in, std::size_t most) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < most) {
    const std::size_t want = std::min(sizeof buffer, most - bytes.size());
    in.read(buffer, static_cast<std::streamsize>(want));
    if (in.gcount() <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(system_message(errno ? errno : EIO));
  return bytes;
}

}  // namespace

std::filesystem::path file_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(file_path(path), ec);
  return !ec && std::filesystem::exists(status);
}

Result<std::string> read_whole_file(const std::string& path, std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  auto bytes = read_at_most(file->stream, limit + 1);
  if (!bytes) return bytes;
  if (bytes->size() > limit) return fail(fmt::format("file is larger than {} bytes", limit));
  return bytes;
}

Result<std::string> read_file_tail(const std::string& path, std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  const bool cut = file->size > limit;
  // One byte before the window tells whether it begins at a line's start.
  if (cut) file->stream.seekg(static_cast<std::streamoff>(file->size - limit - 1));
  auto bytes = read_at_most(file->stream, cut ? limit + 1 : limit);
  if (!bytes || !cut) return bytes;
  const auto first_line_end = bytes->find('\n');
  bytes->erase(0, first_line_end == std::string::npos ? bytes->size() : first_line_end + 1);
  return bytes;
}

Result<std::string> read_utf8_file(const std::string& path, std::size_t limit) {
  auto bytes = read_whole_file(path, limit);
  if (!bytes) return bytes;
  if (first_invalid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::string> read_utf8_file_tail(const std::string& path, std::size_t limit) {
  auto bytes = read_file_tail(path, limit);
  if (!bytes) return bytes;
  if (first_invalid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace nerolan
