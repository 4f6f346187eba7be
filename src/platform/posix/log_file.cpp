#include "platform/log_file.h"
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_support.h"

namespace nerolan {
namespace {

std::string os_error(int code) { return std::strerror(code); }

// Reads with pread (at any offset) and writes through O_APPEND (always at the end), like the core.
class PosixLogFile final : public SharedLogFile {
 public:
  explicit PosixLogFile(posix::Fd fd) : fd_(std::move(fd)) {}

  Result<std::uint64_t> size() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return fail(os_error(errno));
    return static_cast<std::uint64_t>(info.st_size);
  }

  Result<std::string> read_at(std::uint64_t offset, std::size_t most) override {
    std::string bytes(most, '\0');
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), bytes.data(), most, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error(errno));
      bytes.resize(static_cast<std::size_t>(n));
      return bytes;
    }
  }

  Status empty() override {
    while (::ftruncate(fd_.get(), 0) != 0)
      if (errno != EINTR) return fail(os_error(errno));
    return {};
  }

  Result<std::uint64_t> append(std::string_view bytes) override {
    if (auto written = posix::write_all(fd_.get(), bytes); !written) return fail(written.error());
    // With O_APPEND the descriptor's offset is where this write ended.
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (end < 0) return fail(os_error(errno));
    return static_cast<std::uint64_t>(end);
  }

 private:
  posix::Fd fd_;
};

}  // namespace

Result<std::unique_ptr<SharedLogFile>> posix::PathsImpl::open_shared_log(const std::string& path) {
  // O_NONBLOCK: a FIFO put in the log's place must not hold the opening; it is refused below.
  posix::Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(errno == ELOOP || errno == EISDIR ? std::string("not a regular file") : os_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return fail("not a regular file");
  return std::make_unique<PosixLogFile>(std::move(fd));
}

}  // namespace nerolan
