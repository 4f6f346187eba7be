/*
 * Finds the program's folders and replaces files in one step. Environment variables come first in
 * the choice of the data and resource folders; the fallbacks are the user's data folder, created
 * on demand, and the folder of the running executable. File writes go through a temporary file
 * that is renamed over the target, so a reader sees the old content or the new, not a part.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

namespace nerolan::posix {
namespace {

// An unset variable and an empty one look alike, so both lead to the caller's fallback.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Creates the folder owner-only (0700) with any missing parents (those with the usual mode):
// it holds the server addresses and the connection's configuration. `tighten` makes an existing
// folder of ours owner-only too, as an earlier version may have left it readable to everybody.
Result<std::string> ensure_dir(const std::string& dir, bool tighten) {
  const std::filesystem::path folder(dir);
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return fail(fmt::format("cannot create the folder {}: {}", dir, ec.message()));
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  // Kept because the stat below may overwrite errno, and the message must name mkdir's error.
  const int error = errno;
  struct stat info {};
  if (error != EEXIST || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return fail(fmt::format("cannot create the folder {}: {}", dir, std::strerror(error)));
  // The mask 077 picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0
  // and is not touched.
  if (tighten && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace

Result<std::string> PathsImpl::app_data_dir() {
  // A folder named here keeps the mode it has if it exists already.
  if (auto dir = env("NEROLAN_DATA_DIR"); !dir.empty()) return ensure_dir(dir, /*tighten=*/false);
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = env("HOME");
    if (home.empty()) return fail("cannot find the user's data folder: HOME is not set");
    base = home + "/.local/share";
  }
  return ensure_dir(base + "/com.nerolan.desktop", /*tighten=*/true);
}

Result<std::string> PathsImpl::program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot find the program's path: {}", ec.message()));
  return path.string();
}

// A folder from the environment is returned as given, without a check that it exists.
Result<std::string> PathsImpl::resource_dir() {
  if (auto dir = env("NEROLAN_RESOURCE_DIR"); !dir.empty()) return dir;
  auto program = program_path();
  if (!program) return fail(program.error());
  return std::filesystem::path(*program).parent_path().string();
}

Status PathsImpl::write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) {
  const std::filesystem::path target(path);
  // In the target's own folder, since rename cannot cross file systems. "state.json" becomes
  // ".state.json.N.tmp" with a random N, the pattern by which the credential store finds
  // leftovers.
  const std::string temp =
      (target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), std::random_device{}()))
          .string();
  // The mode is given at creation, so an owner-only file is at no moment readable by others;
  // O_EXCL refuses a name already taken.
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644));
  if (!file) return fail(fmt::format("cannot create {}: {}", temp, std::strerror(errno)));
  Status written = write_all(file.get(), bytes);
  // Synced before the rename, or a crash could leave the new name on content that never reached
  // the disk.
  if (written && ::fsync(file.get()) != 0) written = fail(std::strerror(errno));
  // close() stands first in the condition so that it runs after a failed write too; the earlier
  // error is the one kept.
  if (!file.close() && written) written = fail(std::strerror(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot write {}: {}", path, written.error()));
  }
  // Make the rename itself durable.
  const Fd dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new content is already in place, so a failure here does not change the answer.
  if (dir) ::fsync(dir.get());
  return {};
}

void ThreadSleeper::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace nerolan::posix
