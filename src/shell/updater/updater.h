#pragma once
// The shell's updater: reads the release manifest, offers a strictly newer version, downloads
// its package into a folder only the user can use, verifies the minisign signature there and
// only then starts the installer (through the platform), after which the program ends with 0.
//
// Always: only https is fetched (redirects too); the manifest may be at most 1 MiB and a
// package 512 MiB; a download that stalls for 30 seconds fails; an equal or older version (a
// replayed manifest) is never offered; a package that fails its check is deleted and nothing
// is started; the package is checked again right before it is started. Each download has a
// file of its own ("nerolan-update-VERSION-ID.EXT"), written as "….part" until it arrived
// whole and renamed then; partial files left by a program that ended during a download, and
// packages of versions not newer than the running one, are removed when the updater is made.
// A download starts only with a readable configured key. The download folder must belong to
// the user the program runs as: another user's folder fails the download with "the update
// folder belongs to another user" and is left as it was.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/executor.h"
#include "platform/http.h"
#include "platform/installer.h"
#include "shell/updater/download.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updates.h"

namespace nerolan::shell::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the manifest's addresses, tried in order
  std::string pubkey;                  // as configured (see minisign.h)
  std::string running_version;         // the program's own version
  std::vector<std::string> targets;    // the manifest's platform keys, in order
  std::string download_folder;         // made 0700 (when this user's); packages go there
  std::string user_agent;
  std::chrono::milliseconds stall_limit = kStallLimit;
};

// The package's kind, from the path of its address: ".exe", ".msi" (any letter case), else Other.
PackageKind package_kind(std::string_view url);

class Updater final : public UpdateService {
 public:
  // `end_program` ends the program with 0 once an installer has started.
  Updater(UpdaterSettings settings, HttpClient& http, Clock& clock, PackageInstaller& installer,
          std::function<void()> end_program);
  // Stops running downloads and waits for the updater's threads.
  ~Updater() override;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void check(Reply reply) override;
  void download(std::int64_t rid, UpdateEventSink on_event, Reply reply) override;
  void install(std::int64_t rid, Reply reply) override;
  void download_and_install(std::int64_t rid, UpdateEventSink on_event, Reply reply) override;
  void release(std::int64_t rid, Reply reply) override;

  // The same steps, run on the calling thread.
  Result<Value> check_now();
  Status download_now(std::int64_t rid, const UpdateEventSink& on_event);
  Status install_now(std::int64_t rid);
  Status release_now(std::int64_t rid);

 private:
  struct Pending {
    UpdateManifest manifest;
    std::optional<std::string> package;  // the verified file, once downloaded
    bool busy = false;                   // a download or install of it runs
  };

  Result<std::string> fetch_manifest(const std::string& url);
  Result<std::string> prepare_folder();
  Status verify(const std::string& path, const UpdateManifest& manifest);
  // Runs `work` on the updater's threads and answers its result.
  void post(Reply reply, std::function<Result<Value>()> work);

  UpdaterSettings settings_;
  const Result<PublicKey> pubkey_;  // settings_.pubkey, read once; its error is reported where a package is checked
  HttpClient& http_;
  Clock& clock_;
  PackageInstaller& installer_;
  std::function<void()> end_program_;
  std::atomic<bool> cancelled_ = false;
  std::mutex mutex_;
  std::map<std::int64_t, Pending> pending_;
  std::int64_t next_rid_ = 1;
  Executor executor_{4, 32};  // last: its threads end first
};

}  // namespace nerolan::shell::updater
