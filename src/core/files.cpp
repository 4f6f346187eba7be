#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nerolan {

Result<std::string> read_whole_file(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return fail(std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) bytes.append(buffer, n);
  if (std::ferror(file.get())) return fail(std::strerror(errno ? errno : EIO));
  return bytes;
}

}  // namespace nerolan
