// Each entry is a file of the folder "secrets" (0700) of the data folder, mode 0600.
//
// A save must never leave a readable copy of the value under another name: a save cut by a
// kill would keep it on disk after the entry is deleted. So the value is written into an
// unnamed file (O_TMPFILE), made durable, and only then given a name: linked as a temporary
// name and renamed over the entry at once (link() cannot replace a file). A kill before the
// link leaves nothing behind, the kernel frees the unnamed file; only a kill between the link
// and the rename leaves a whole copy, and that is removed with every other leftover (".*.tmp")
// on the store's first use in a process and on every delete. File systems without unnamed
// files get the plain temporary file, whose leftovers are removed the same way.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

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

// Leftovers of cut saves: names that start with a dot and end with ".tmp" (no entry does).
bool is_temporary_name(std::string_view name) {
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

std::string temporary_name(std::string_view target) {
  return fmt::format(".{}.{}.tmp", target, std::random_device{}());
}

// Gives the unnamed file `file` the name `name` in `dir`: directly where the process may
// (CAP_DAC_READ_SEARCH), else through its /proc entry.
bool link_unnamed(int file, int dir, const std::string& name) {
  if (::linkat(file, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = fmt::format("/proc/self/fd/{}", file);
  return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// The value in an unnamed file of `dir`, flushed to disk, then named `target`. Nothing when
// the file system has no unnamed files, or the file cannot be named (no /proc): the caller
// writes a named one instead.
std::optional<Status> write_unnamed(int dir, std::string_view target, std::string_view blob) {
  // Another process's first use may sweep the temporary name away before the rename; a file
  // once named cannot be named again, so the save starts over.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file) {
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
      return fail(os_error(errno));
    }
    if (auto written = write_all(file.get(), blob); !written) return written;
    if (::fsync(file.get()) != 0) return fail(os_error(errno));
    const std::string temp = temporary_name(target);
    if (!link_unnamed(file.get(), dir, temp)) {
      if (errno == ENOENT || errno == EPERM) return std::nullopt;
      return fail(os_error(errno));
    }
    if (::renameat(dir, temp.c_str(), dir, std::string(target).c_str()) == 0) return Status{};
    const int error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    if (error != ENOENT) return fail(os_error(error));
  }
  return fail("another process removed the new entry's file again and again");
}

// The plain way: a named owner-only temporary file, renamed over the entry when whole.
Status write_named(int dir, std::string_view target, std::string_view blob) {
  const std::string temp = temporary_name(target);
  Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return fail(os_error(errno));
  Status written = write_all(file.get(), blob);
  if (written && ::fsync(file.get()) != 0) written = fail(os_error(errno));
  if (!file.close() && written) written = fail(os_error(errno));
  if (written && ::renameat(dir, temp.c_str(), dir, std::string(target).c_str()) != 0) written = fail(os_error(errno));
  if (!written) ::unlinkat(dir, temp.c_str(), 0);
  return written;
}

}  // namespace

void CredentialStoreImpl::remove_leftovers(const std::string& dir) {
  const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  const int listed = ::dup(folder.get());
  if (listed < 0) return;
  const Dir entries(::fdopendir(listed));
  if (!entries) {
    ::close(listed);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(entries.get()))
    if (is_temporary_name(entry->d_name)) leftovers.emplace_back(entry->d_name);
  for (const auto& name : leftovers) ::unlinkat(folder.get(), name.c_str(), 0);
}

void CredentialStoreImpl::first_use(const std::string& dir) {
  std::call_once(swept_, [&] { remove_leftovers(dir); });
}

Result<std::string> CredentialStoreImpl::entry_path(std::string_view target, bool create_folder) {
  if (!is_safe_target(target)) return fail(fmt::format("invalid credential target name \"{}\"", target));
  auto data = paths_.app_data_dir();
  if (!data) return fail(data.error());
  const std::string dir = paths_.join(*data, "secrets");
  if (create_folder) {
    if (auto made = ensure_private_dir(dir); !made) return fail(made.error());
  }
  first_use(dir);
  return paths_.join(dir, target);
}

Status CredentialStoreImpl::write(std::string_view target, std::string_view, std::string_view blob) {
  if (blob.size() > kMaxBlobBytes)
    return fail(fmt::format("the credential is {} bytes long; the store accepts at most {} bytes",
                            blob.size(), kMaxBlobBytes));
  auto path = entry_path(target, true);
  if (!path) return fail(path.error());
  const std::string dir = path->substr(0, path->size() - target.size() - 1);
  const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(fmt::format("cannot write {}: {}", *path, os_error(errno)));
  Status written = [&] {
    if (auto unnamed = write_unnamed(folder.get(), target, blob)) return std::move(*unnamed);
    return write_named(folder.get(), target, blob);
  }();
  if (!written) return fail(fmt::format("cannot write {}: {}", *path, written.error()));
  ::fsync(folder.get());  // makes the rename itself durable
  return {};
}

std::optional<std::string> CredentialStoreImpl::read(std::string_view target) {
  auto path = entry_path(target, false);
  if (!path) return std::nullopt;
  auto blob = read_whole_file(*path);
  if (!blob) return std::nullopt;
  return std::move(*blob);
}

void CredentialStoreImpl::remove(std::string_view target) {
  auto path = entry_path(target, false);
  if (!path) return;
  ::unlink(path->c_str());
  // Copies of the value that cut saves left go with it.
  remove_leftovers(path->substr(0, path->size() - target.size() - 1));
}

}  // namespace nerolan::posix
