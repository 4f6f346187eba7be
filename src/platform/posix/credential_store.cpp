#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "platform/posix/posix_platform.h"

namespace nerolan::posix {
namespace {

// The Credential Manager's limit on a credential blob (5 × 512 bytes).
constexpr std::size_t kMaxBlobBytes = 2560;

// Target names become file names: letters, digits, '.', '_' and '-', not starting with a dot.
bool is_safe_target(std::string_view target) {
  if (target.empty() || target.front() == '.') return false;
  for (const char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Creates the folder owner-only, and takes back wider rights from one made earlier.
Status ensure_private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("cannot create the folder {}: {} (os error {})", dir, std::strerror(errno), errno));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return fail(fmt::format("{} is not a folder", dir));
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(fmt::format("cannot restrict the folder {}: {} (os error {})", dir, std::strerror(errno), errno));
  return {};
}

}  // namespace

Result<std::string> CredentialStoreImpl::entry_path(std::string_view target, bool create_folder) {
  if (!is_safe_target(target)) return fail(fmt::format("invalid credential target name \"{}\"", target));
  auto data = paths_.app_data_dir();
  if (!data) return fail(data.error());
  const std::string dir = paths_.join(*data, "secrets");
  if (create_folder) {
    if (auto made = ensure_private_dir(dir); !made) return fail(made.error());
  }
  return paths_.join(dir, target);
}

Status CredentialStoreImpl::write(std::string_view target, std::string_view, std::string_view blob) {
  if (blob.size() > kMaxBlobBytes)
    return fail(fmt::format("the credential is {} bytes long; the store accepts at most {} bytes",
                            blob.size(), kMaxBlobBytes));
  auto path = entry_path(target, true);
  if (!path) return fail(path.error());
  return paths_.write_file_atomic(*path, blob, true);
}

std::optional<std::string> CredentialStoreImpl::read(std::string_view target) {
  auto path = entry_path(target, false);
  if (!path) return std::nullopt;
  auto blob = read_whole_file(*path);
  if (!blob) return std::nullopt;
  return std::move(*blob);
}

void CredentialStoreImpl::remove(std::string_view target) {
  if (auto path = entry_path(target, false)) ::unlink(path->c_str());
}

}  // namespace nerolan::posix
