/*
 * Runs the update cycle as jobs on an executor: a check stores an offered manifest in pending_
 * under a fresh id, and the later calls name that id. A download goes from manifest to private
 * folder, partial file, rename and signature check, and leaves the package's path in the entry for
 * the install. The mutex guards pending_ and next_rid_ but is not held during network, disk or
 * installer work; an entry's busy mark keeps others off it meanwhile. The public calls queue the
 * matching _now methods, which do the work and can also be called directly.
 */
#include "shell/updater/updater.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "core/dispatcher.h"

namespace nerolan::shell::updater {
namespace {

namespace fs = std::filesystem;

// Goes through u8string because path::string() on Windows yields the system's narrow encoding,
// which can garble or reject names outside it.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Errors are dropped on purpose: callers use this to clear a file that may not exist or to tidy up
// after a failure they already report. A symbolic link is deleted itself, not its target.
void remove_file(const std::string& path) {
  std::error_code ec;
  fs::remove(file_path(path), ec);
}

Value started_event(std::optional<std::uint64_t> length) {
  return Value{{"event", "Started"}, {"data", {{"contentLength", length ? Value(*length) : Value(nullptr)}}}};
}

Value progress_event(std::uint64_t bytes) { return Value{{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}}; }

Value finished_event() { return Value{{"event", "Finished"}}; }

// Progress goes out in pieces of about half a percent (64 KiB at least, 256 KiB without a
// length), never as one event per network read.
std::uint64_t progress_step(std::optional<std::uint64_t> length) {
  // With a length the step is a 200th of it: 100 MiB gives 512 KiB. Below 12.5 MiB a 200th would
  // be under 64 KiB, so the floor applies.
  if (!length) return 256 * 1024;
  return std::max<std::uint64_t>(64 * 1024, *length / 200);
}

constexpr std::string_view kPackagePrefix = "nerolan-update-";
constexpr std::string_view kPartialSuffix = ".part";

// Whether the folder (not a link's target) belongs to the user the program runs as. On
// Windows it lies in the user's own profile, whose access rules keep it theirs.
bool owned_by_this_user([[maybe_unused]] const fs::path& folder) {
#ifdef _WIN32
  return true;
#else
  struct stat info {};
  // A folder that cannot be examined counts as not owned, so both callers leave it alone.
  return ::lstat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid();
#endif
}

// The version in a package's name ("nerolan-update-VERSION-ID.EXT"), when it is one.
std::optional<SemVer> package_version(std::string_view name) {
  // Undoes the naming in download_now. "nerolan-update-1.2.0-beta.1-3.exe" loses its prefix, then
  // ".exe" at the last dot, then "-3" at the last dash, which leaves "1.2.0-beta.1". Searching
  // from the end matters because the version may hold dots and dashes itself. A name that doesn't
  // fit gives nullopt, and remove_leftovers then keeps the file.
  if (!name.starts_with(kPackagePrefix)) return std::nullopt;
  name.remove_prefix(kPackagePrefix.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  name = name.substr(0, dot);
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  for (const char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  auto version = parse_version(name.substr(0, dash));
  if (!version) return std::nullopt;
  return *version;
}

// Removes what earlier runs left in the update folder: partial downloads of a program that
// ended during a download, and packages of versions that are not newer than the running one
// (installed or passed by). Only in a real folder of this user's; links are removed, never
// followed.
void remove_leftovers(const std::string& folder_text, const Result<SemVer>& running) {
  if (folder_text.empty()) return;
  const fs::path folder = file_path(folder_text);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a folder fails this test; a missing
  // folder fails it too, and there is nothing to clear.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory || !owned_by_this_user(folder)) return;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8_of(it->path().filename());
    bool spent = name.starts_with(kPackagePrefix) && name.ends_with(kPartialSuffix);
    // Without a readable running version there is nothing to compare with, so only partial files
    // go. A package of a newer version stays.
    if (!spent && running) {
      const auto version = package_version(name);
      spent = version && !is_newer(*version, *running);
    }
    if (spent) {
      // A separate error code, because ec steers the loop: a file that cannot be deleted must not
      // end the sweep.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// The extension comes from this fixed set rather than from the address, so no text of the URL
// reaches the file name.
std::string_view extension_of(PackageKind kind) {
  switch (kind) {
    case PackageKind::Exe: return ".exe";
    case PackageKind::Msi: return ".msi";
    case PackageKind::Other: break;
  }
  return ".bin";
}

}  // namespace

PackageKind package_kind(std::string_view url) {
  // The query and fragment are cut first, so "app.MSI?x=1" counts as Msi, while "setup.exe.zip" is
  // Other. Without either mark find_first_of gives npos and substr keeps the whole address.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.size() >= 4) {
    const std::string tail = ascii_lower(path.substr(path.size() - 4));
    if (tail == ".exe") return PackageKind::Exe;
    if (tail == ".msi") return PackageKind::Msi;
  }
  return PackageKind::Other;
}

// pubkey_ is parsed from settings_, not from the moved parameter, which relies on settings_ being
// declared first. An unreadable key does not stop construction; it fails the downloads instead.
// The cleanup runs here, before a request can be queued, so it cannot meet a partial file this
// updater is writing.
Updater::Updater(UpdaterSettings settings, HttpClient& http, Clock& clock, PackageInstaller& installer,
                 std::function<void()> end_program)
    : settings_(std::move(settings)), pubkey_(parse_public_key(settings_.pubkey)), http_(http), clock_(clock),
      installer_(installer), end_program_(std::move(end_program)) {
  remove_leftovers(settings_.download_folder, parse_version(settings_.running_version));
}

// The flag comes before the members are destroyed: running transfers watch it through
// callbacks.cancelled. executor_ is declared last and so goes first, while the mutex, the map and
// the settings that its jobs use still exist.
Updater::~Updater() { cancelled_ = true; }

void Updater::post(Reply reply, std::function<Result<Value>()> work) {
  bool queued = false;
  try {
    // The job gets a copy of reply, so the original can still answer when the executor throws or
    // turns the job down. Either the job answers or one of the two failures below does.
    queued = executor_.post([reply, work = std::move(work)] { reply(work()); });
  } catch (const std::exception&) {
    return reply(fail("the updater cannot start a thread"));
  }
  if (!queued) reply(fail("the updater is busy: too many requests are waiting"));
}

void Updater::check(Reply reply) {
  post(std::move(reply), [this] { return check_now(); });
}

void Updater::download(std::int64_t rid, UpdateEventSink on_event, Reply reply) {
  // The job owns the sink, since download_now takes it by reference and runs after this call has
  // returned.
  post(std::move(reply), [this, rid, on_event = std::move(on_event)] { return answer(download_now(rid, on_event)); });
}

void Updater::install(std::int64_t rid, Reply reply) {
  post(std::move(reply), [this, rid] { return answer(install_now(rid)); });
}

void Updater::download_and_install(std::int64_t rid, UpdateEventSink on_event, Reply reply) {
  post(std::move(reply), [this, rid, on_event = std::move(on_event)]() -> Result<Value> {
    // A failed download ends the job with its own error. After a good one, install_now finds the
    // package path that download_now stored in the pending entry.
    if (auto done = download_now(rid, on_event); !done) return answer(done);
    return answer(install_now(rid));
  });
}

void Updater::release(std::int64_t rid, Reply reply) {
  post(std::move(reply), [this, rid] { return answer(release_now(rid)); });
}

Result<std::string> Updater::fetch_manifest(const std::string& url) {
  std::string body;
  const DownloadSpec spec{url, "the update manifest", kMaxManifestBytes, settings_.stall_limit, settings_.user_agent};
  DownloadCallbacks callbacks;
  callbacks.body = [&body](std::string_view bytes) -> Status {
    body.append(bytes);
    return {};
  };
  callbacks.cancelled = &cancelled_;
  // Qualified because the member function download would otherwise hide the free function of that
  // name. The body is gathered in memory under the manifest limit, and what arrived before a
  // failure is dropped.
  if (auto done = updater::download(http_, clock_, spec, callbacks); !done) return fail(done.error());
  return body;
}

Result<Value> Updater::check_now() {
  auto running = parse_version(settings_.running_version);
  if (!running) return fail(fmt::format("the program's own version is invalid: {}", running.error()));
  if (settings_.endpoints.empty()) return fail("no update address is configured");
  // Holds the latest failure only: when no address yields a usable manifest, the last one's error
  // is reported.
  std::string error;
  for (const auto& endpoint : settings_.endpoints) {
    auto text = fetch_manifest(endpoint);
    if (!text) {
      error = text.error();
      continue;
    }
    auto manifest = parse_manifest(*text, settings_.targets);
    if (!manifest) {
      error = manifest.error();
      continue;
    }
    // The first manifest that can be read decides. If it offers nothing newer, the answer is null
    // and later addresses are not asked; they serve only when an earlier one fails.
    if (!is_newer(manifest->parsed_version, *running)) return Value(nullptr);
    std::lock_guard lock(mutex_);
    const std::int64_t rid = next_rid_++;
    // Built before the manifest is moved into pending_, since its strings cannot be relied on
    // after the move. Each check that offers an update adds an entry with its own id, even for a
    // version already pending.
    Value record{{"rid", rid},
                 {"version", manifest->version},
                 {"currentVersion", settings_.running_version},
                 {"body", manifest->notes ? Value(*manifest->notes) : Value(nullptr)},
                 {"date", manifest->pub_date ? Value(*manifest->pub_date) : Value(nullptr)}};
    pending_.emplace(rid, Pending{std::move(*manifest), std::nullopt, false});
    return record;
  }
  return fail(error);
}

Result<std::string> Updater::prepare_folder() {
  if (settings_.download_folder.empty()) return fail("the update folder is unknown");
  const fs::path folder = file_path(settings_.download_folder);
  std::error_code ec;
  // Only the parents are made recursively. An already existing folder is no error for
  // create_directory, so the tests below have to establish what is really there.
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(fmt::format("the update folder cannot be made: {}", ec.message()));
  fs::create_directory(folder, ec);
  if (ec) return fail(fmt::format("the update folder cannot be made: {}", ec.message()));
  // A link planted in its place could lead the download anywhere: only a real folder serves.
  const auto status = fs::symlink_status(folder, ec);
  if (ec || status.type() != fs::file_type::directory) return fail("the update folder is not a folder");
  // Another user's folder (one planted where root's would be, say) is neither changed nor used.
  if (!owned_by_this_user(folder)) return fail("the update folder belongs to another user");
  // Comes after the link and owner tests, because permissions follows links and would otherwise
  // change a folder elsewhere. Replace drops whatever group and other rights an older folder had.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(fmt::format("the update folder cannot be made private: {}", ec.message()));
#ifndef _WIN32
  // Windows keeps the folder private through the user's own profile's access rules.
  if ((fs::status(folder, ec).permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
    return fail("the update folder cannot be made private");
#endif
  return utf8_of(folder);
}

// Used after the download and again before the install. The signature is parsed from the manifest
// each time, and the file is read anew from disk, so the second call does not lean on the first
// one's result.
Status Updater::verify(const std::string& path, const UpdateManifest& manifest) {
  if (!pubkey_) return fail(pubkey_.error());
  auto signature = parse_signature(manifest.signature);
  if (!signature) return fail(signature.error());
  return verify_file(path, *signature, *pubkey_);
}

Status Updater::download_now(std::int64_t rid, const UpdateEventSink& on_event) {
  UpdateManifest manifest;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return fail(fmt::format("no pending update has the id {}", rid));
    if (it->second.busy) return fail("the update is already being downloaded or installed");
    // Set under the same lock as the test, so two requests for one id cannot both pass. From here
    // each way out has to call finish, or the id would stay busy for good. The manifest is copied
    // so the transfer can run without the lock.
    it->second.busy = true;
    manifest = it->second.manifest;
  }
  // Clears the busy mark and, on success, stores the path. It looks the entry up again rather than
  // keeping an iterator across the unlocked stretch.
  const auto finish = [this, rid](std::optional<std::string> package) {
    std::lock_guard lock(mutex_);
    if (const auto it = pending_.find(rid); it != pending_.end()) {
      it->second.busy = false;
      if (package) it->second.package = std::move(package);
    }
  };

  // A package that could never be checked is not fetched at all.
  if (!pubkey_) {
    finish(std::nullopt);
    return fail(pubkey_.error());
  }
  if (auto signature = parse_signature(manifest.signature); !signature) {
    finish(std::nullopt);
    return fail(signature.error());
  }
  auto folder = prepare_folder();
  if (!folder) {
    finish(std::nullopt);
    return fail(folder.error());
  }
  const PackageKind kind = package_kind(manifest.url);
  const std::string path = utf8_of(file_path(*folder) / file_path(fmt::format("{}{}-{}{}", kPackagePrefix, manifest.version,
                                                                                 rid, extension_of(kind))));
  const std::string partial = path + std::string(kPartialSuffix);
  // Ids start at 1 in each run, so an earlier run may have left a file of the same name. Removing
  // it first also means a link lying there is deleted instead of written through.
  remove_file(path);
  remove_file(partial);
  std::ofstream out(file_path(partial), std::ios::binary | std::ios::trunc);
  if (!out) {
    finish(std::nullopt);
    return fail("the update package cannot be written: the file cannot be created");
  }

  std::optional<std::uint64_t> length;
  std::uint64_t unreported = 0;
  const auto emit = [&on_event](const Value& event) {
    if (on_event) on_event(event);
  };
  const DownloadSpec spec{manifest.url, "the update package", kMaxPackageBytes, settings_.stall_limit,
                          settings_.user_agent};
  DownloadCallbacks callbacks;
  callbacks.started = [&](std::optional<std::uint64_t> announced) {
    length = announced;
    emit(started_event(announced));
  };
  callbacks.body = [&](std::string_view bytes) -> Status {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("the update package cannot be written: writing to the disk failed");
    // Bytes add up until they reach the step. A 150 KiB body arriving in 10 KiB pieces has a 64
    // KiB step, so events carry 70 and 70 KiB, and the last 10 KiB go out after the transfer.
    unreported += bytes.size();
    if (unreported >= progress_step(length)) {
      emit(progress_event(unreported));
      unreported = 0;
    }
    return {};
  };
  callbacks.cancelled = &cancelled_;
  auto fetched = updater::download(http_, clock_, spec, callbacks);
  // Closing flushes the stream's buffer, so a full disk may show up only here; hence the second
  // look at out. It also has to precede the rename, which Windows can refuse for an open file.
  out.close();
  if (fetched && !out) fetched = fail("the update package cannot be written: writing to the disk failed");
  if (!fetched) {
    remove_file(partial);
    finish(std::nullopt);
    return fetched;
  }
  if (unreported > 0) emit(progress_event(unreported));
  {
    std::error_code ec;
    fs::rename(file_path(partial), file_path(path), ec);
    if (ec) {
      remove_file(partial);
      finish(std::nullopt);
      return fail(fmt::format("the update package cannot be written: {}", ec.message()));
    }
  }

  // Checked where it lies, so what is started later is what was checked.
  if (auto verified = verify(path, manifest); !verified) {
    remove_file(path);
    finish(std::nullopt);
    return verified;
  }
  // The path is stored and the busy mark cleared before the event goes out, so an install
  // requested on "Finished" is not turned away.
  finish(path);
  emit(finished_event());
  return {};
}

Status Updater::install_now(std::int64_t rid) {
  UpdateManifest manifest;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return fail(fmt::format("no pending update has the id {}", rid));
    // Tested before busy, so during a first download the answer is that the update has not been
    // downloaded.
    if (!it->second.package) return fail("the update has not been downloaded");
    if (it->second.busy) return fail("the update is already being downloaded or installed");
    it->second.busy = true;
    manifest = it->second.manifest;
    path = *it->second.package;
  }
  // For an install that fails before the installer runs: the file goes first, while busy still
  // keeps other requests off the id, then the entry returns to its state before the download. The
  // manifest stays, so the same id can be downloaded again.
  const auto forget_package = [this, rid, &path] {
    remove_file(path);
    std::lock_guard lock(mutex_);
    if (const auto it = pending_.find(rid); it != pending_.end()) {
      it->second.busy = false;
      it->second.package.reset();
    }
  };
  // Checked again right before the start: the file may have changed since the download. Held
  // first where the system can, so that nothing can change it between the check and the start.
  if (auto held = installer_.hold(path); !held) {
    forget_package();
    return held;
  }
  if (auto verified = verify(path, manifest); !verified) {
    forget_package();
    return verified;
  }
  if (auto started = installer_.start(path, package_kind(manifest.url)); !started) {
    forget_package();
    return started;
  }
  // Reached only once the installer has started. The busy mark is left set, so this id can no
  // longer be downloaded, installed or released.
  if (end_program_) end_program_();
  return {};
}

Status Updater::release_now(std::int64_t rid) {
  std::optional<std::string> package;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return fail(fmt::format("no pending update has the id {}", rid));
    if (it->second.busy) return fail("the update is being downloaded or installed");
    package = it->second.package;
    // Once the entry is erased no other request can find the path, so the file can be deleted
    // after the lock is released.
    pending_.erase(it);
  }
  if (package) remove_file(*package);
  return {};
}

}  // namespace nerolan::shell::updater
