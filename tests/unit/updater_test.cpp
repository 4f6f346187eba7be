// The updater against a loopback HTTPS server: manifests, downloads and signature checks with
// real minisign keys; the installer is a recording double (or Linux's real answer).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <filesystem>
#include <functional>
#include <memory>

#include "loopback_https.h"
#include "minisign_keys.h"
#include "platform/posix/posix_platform.h"
#include "shell/updater/updater.h"

namespace nerolan::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::base64;
using testing::LoopbackHttps;
using testing::MinisignKey;
using testing::NoProxyEnv;
using testing::TempDir;

class RecordingInstaller final : public PackageInstaller {
 public:
  Status start(const std::string& path, PackageKind kind) override {
    started.push_back({path, kind, testing::read_file(path)});
    return {};
  }
  Status hold(const std::string& path) override {
    held.push_back(path);
    return on_hold ? on_hold(path) : Status{};
  }
  std::function<Status(const std::string&)> on_hold;  // what happens while it is held
  std::vector<std::string> held;
  struct Start {
    std::string path;
    PackageKind kind;
    std::string bytes;  // what lay there when it was started
  };
  std::vector<Start> started;
};

// The steady clock until `rushing` is set; from then on each reading is ten seconds later
// than the one before, so a wait passes without waiting.
class RushingClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    if (rushing) offset_ += std::chrono::seconds(10);
    return std::chrono::steady_clock::now() + offset_;
  }
  std::atomic<bool> rushing = false;

 private:
  std::chrono::steady_clock::duration offset_{};
};

std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new TempDir;
    server_ = new LoopbackHttps(served_->str());
    key_ = new MinisignKey;
    other_key_ = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete served_;
    delete key_;
    delete other_key_;
  }

  // Publishes `bytes` as NAME with a signature by `key`, and a manifest offering it.
  void publish(const std::string& name, const std::string& bytes, const std::string& version = "0.6.0",
               const std::string& route = "/files/", const MinisignKey* key = nullptr) {
    const std::string file = served_->write(name, bytes).string();
    const std::string signature = (key ? key : key_)->sign(file, "timestamp:1765000000\tfile:" + name);
    write_manifest(version, server_->url(route + name), base64(signature));
  }

  void write_manifest(const std::string& version, const std::string& url, const std::string& signature,
                      const std::string& target = "linux-x86_64") {
    Value manifest{{"version", version}, {"notes", "Faster connect"}, {"pub_date", "2026-12-01T10:00:00Z"},
                   {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
    served_->write("latest.json", manifest.dump());
  }

  std::unique_ptr<Updater> make(Clock& clock, PackageInstaller& installer,
                                const std::string& endpoint_path = "/files/latest.json",
                                std::optional<std::string> pubkey = std::nullopt) {
    UpdaterSettings settings{{server_->url(endpoint_path)},
                             pubkey ? *pubkey : key_->public_base64(),
                             "0.5.3",
                             update_targets("linux", "x86_64", std::nullopt),
                             (home_.path() / "data" / "updates").string(),
                             "Nerolan-test",
                             kStallLimit};
    return std::make_unique<Updater>(settings, http_, clock, installer, [this] { ++ended_; });
  }

  std::int64_t check_offers(Updater& updater, const std::string& version) {
    auto record = updater.check_now();
    EXPECT_TRUE(record) << record.error();
    if (!record || record->is_null()) {
      ADD_FAILURE() << "no update offered";
      return 0;
    }
    EXPECT_EQ((*record)["version"], version);
    return (*record)["rid"].get<std::int64_t>();
  }

  // The chunk lengths of the events between the first and the last, each of them a Progress.
  std::uint64_t progress_sum() const {
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
      EXPECT_EQ(events_[i]["event"], "Progress");
      sum += events_[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    return sum;
  }

  std::vector<std::string> folder_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.path() / "data" / "updates", ec))
      names.push_back(entry.path().filename().string());
    return names;
  }

  static TempDir* served_;
  static LoopbackHttps* server_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  NoProxyEnv no_proxy_;
  posix::HttpClientImpl http_{server_->ca_file()};
  nerolan::SteadyClock clock_;
  RecordingInstaller installer_;
  TempDir home_;
  std::atomic<int> ended_ = 0;
  std::vector<Value> events_;
  UpdateEventSink record_events_ = [this](const Value& event) { events_.push_back(event); };
};

TempDir* UpdaterTest::served_ = nullptr;
LoopbackHttps* UpdaterTest::server_ = nullptr;
MinisignKey* UpdaterTest::key_ = nullptr;
MinisignKey* UpdaterTest::other_key_ = nullptr;

TEST_F(UpdaterTest, OffersDownloadsVerifiesThenStartsTheInstallerAndEnds) {
  const std::string bytes = package_bytes(700 * 1024);
  publish("Nerolan_0.6.0_x64-setup.exe", bytes, "0.6.0", "/redirect/");  // an https redirect is followed
  auto updater = make(clock_, installer_);

  auto record = updater->check_now();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["version"], "0.6.0");
  EXPECT_EQ((*record)["currentVersion"], "0.5.3");
  EXPECT_EQ((*record)["body"], "Faster connect");
  EXPECT_EQ((*record)["date"], "2026-12-01T10:00:00Z");

  const auto done = updater->download_now((*record)["rid"].get<std::int64_t>(), record_events_);
  ASSERT_TRUE(done) << done.error();
  auto installed = updater->install_now((*record)["rid"].get<std::int64_t>());
  ASSERT_TRUE(installed) << installed.error();

  // Started, then pieces adding up to the whole, then Finished.
  ASSERT_GE(events_.size(), 4u);
  EXPECT_EQ(events_.front(), (Value{{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}));
  EXPECT_EQ(events_.back(), (Value{{"event", "Finished"}}));
  EXPECT_EQ(progress_sum(), bytes.size());

  ASSERT_EQ(installer_.started.size(), 1u);
  EXPECT_EQ(installer_.started[0].kind, PackageKind::Exe);
  EXPECT_EQ(installer_.started[0].bytes, bytes);
  EXPECT_EQ(fs::path(installer_.started[0].path).parent_path(), home_.path() / "data" / "updates");
  struct stat folder {};
  ASSERT_EQ(::stat((home_.path() / "data" / "updates").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(ended_, 1);
}

TEST_F(UpdaterTest, APackageWithoutALengthStartsWithNullAndItsPiecesAddUp) {
  // The route /unannounced/N sends N letters "u", chunked, without a Content-Length.
  const std::string bytes(600 * 1024, 'u');
  const std::string signature = key_->sign(served_->write("same-bytes.exe", bytes).string(), "t");
  write_manifest("0.6.0", server_->url("/unannounced/" + std::to_string(bytes.size())), base64(signature));
  auto updater = make(clock_, installer_);
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  const auto done = updater->download_now(rid, record_events_);
  ASSERT_TRUE(done) << done.error();
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front(), (Value{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(progress_sum(), bytes.size());
  EXPECT_EQ(events_.back(), (Value{{"event", "Finished"}}));
}

TEST_F(UpdaterTest, OnLinuxTheInstallAnswersItsErrorAndKeepsNothing) {
  publish("Nerolan_0.6.0_amd64.bin", package_bytes(100 * 1024));
  posix::PackageInstallerImpl linux_installer;
  auto updater = make(clock_, linux_installer);
  const std::int64_t rid = check_offers(*updater, "0.6.0");

  std::promise<Result<Value>> answer;
  updater->download_and_install(rid, record_events_, [&answer](Result<Value> r) { answer.set_value(std::move(r)); });
  const auto result = answer.get_future().get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), posix::kLinuxInstallError);
  EXPECT_EQ(events_.back(), (Value{{"event", "Finished"}}));  // the download itself succeeded
  EXPECT_TRUE(folder_files().empty());
  EXPECT_EQ(ended_, 0);
}

TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerVersion) {
  const struct {
    const char* version;
    bool offered;
  } cases[] = {
      {"0.5.3", false}, {"v0.5.3", false}, {"0.5.3+rebuild", false}, {"0.5.2", false},
      {"0.5.3-rc.1", false},  // a pre-release of the running version is older
      {"0.4.9", false},       // a manifest replayed from an earlier release
      {"0.5.4-beta.1", true}, {"0.5.10", true}, {"1.0.0", true},
  };
  auto updater = make(clock_, installer_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    publish("Nerolan-setup.exe", "x", c.version);
    auto record = updater->check_now();
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(!record->is_null(), c.offered) << record->dump();
  }
}

TEST_F(UpdaterTest, APackageThatFailsItsCheckIsDeletedAndNothingStarts) {
  const std::string bytes = package_bytes(200 * 1024);
  std::string one_byte_changed = bytes;
  one_byte_changed[150000] ^= 0x20;
  const std::string original = served_->write("original.exe", bytes).string();
  const std::string good_signature = key_->sign(original, "timestamp:1\tfile:setup.exe");
  std::string comment_changed = good_signature;
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");

  const struct {
    const char* name;
    std::string served;
    std::string signature;
    std::string error;
  } cases[] = {
      {"one byte changed", one_byte_changed, good_signature, "the update package does not match its signature"},
      {"another key", bytes, other_key_->sign(original, "timestamp:1"), "the update was signed with another key"},
      {"trusted comment changed", bytes, comment_changed,
       "the update signature's trusted comment does not match its global signature"},
      {"no signature at all", bytes, "", "the update signature is invalid"},
  };
  auto updater = make(clock_, installer_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    served_->write("setup.exe", c.served);
    write_manifest("0.6.0", server_->url("/files/setup.exe"), c.signature.empty() ? "AAAA" : base64(c.signature));
    const std::int64_t rid = check_offers(*updater, "0.6.0");
    const auto done = updater->download_now(rid, record_events_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    EXPECT_TRUE(folder_files().empty());
    EXPECT_FALSE(!events_.empty() && events_.back() == (Value{{"event", "Finished"}}));
    EXPECT_EQ(updater->install_now(rid).error(), "the update has not been downloaded");
  }
  EXPECT_TRUE(installer_.started.empty());
  EXPECT_EQ(ended_, 0);
}

// A configured key that cannot be read does not stop the check; it fails each package's check,
// with the key's own error, and the package is deleted.
TEST_F(UpdaterTest, AnInvalidConfiguredKeyFailsEveryPackageCheck) {
  publish("keyless.exe", package_bytes(80 * 1024));
  auto updater = make(clock_, installer_, "/files/latest.json", "not a key");
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto done = updater->download_now(rid, record_events_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("the update public key is invalid: ")) << done.error();
    EXPECT_TRUE(folder_files().empty());
    // Checked before the download: nothing was fetched.
    EXPECT_TRUE(events_.empty()) << events_.front().dump();
  }
  EXPECT_EQ(updater->install_now(rid).error(), "the update has not been downloaded");
  EXPECT_TRUE(installer_.started.empty());
}

TEST_F(UpdaterTest, APackageChangedAfterItsCheckIsNotStarted) {
  publish("later.msi", package_bytes(80 * 1024));
  auto updater = make(clock_, installer_);
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  ASSERT_TRUE(updater->download_now(rid, {}));
  const auto files = folder_files();
  ASSERT_EQ(files, std::vector<std::string>{"nerolan-update-0.6.0-" + std::to_string(rid) + ".msi"});
  testing::write_file(home_.path() / "data" / "updates" / files[0], "replaced by someone");

  const auto installed = updater->install_now(rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update package does not match its signature");
  EXPECT_TRUE(installer_.started.empty());
  EXPECT_TRUE(folder_files().empty());
}

TEST_F(UpdaterTest, ThePackageIsHeldBeforeItsLastCheckAndAFailedHoldStartsNothing) {
  publish("later.exe", package_bytes(80 * 1024));
  auto updater = make(clock_, installer_);
  std::int64_t rid = check_offers(*updater, "0.6.0");
  ASSERT_TRUE(updater->download_now(rid, {}));
  // A change made once the hold was asked for is seen by the last check: the check comes after.
  installer_.on_hold = [](const std::string& path) {
    testing::write_file(path, "replaced while held");
    return Status{};
  };
  auto installed = updater->install_now(rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update package does not match its signature");
  EXPECT_EQ(installer_.held.size(), 1u);
  EXPECT_TRUE(installer_.started.empty());

  rid = check_offers(*updater, "0.6.0");
  ASSERT_TRUE(updater->download_now(rid, {}));
  installer_.on_hold = [](const std::string&) { return Status(fail("the update package cannot be opened: busy")); };
  installed = updater->install_now(rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update package cannot be opened: busy");
  EXPECT_TRUE(installer_.started.empty());
}

TEST_F(UpdaterTest, TransportFaultsFailWithTheirCause) {
  publish("setup.exe", package_bytes(4096));
  const std::string signature = base64(key_->sign(served_->file("setup.exe"), "t"));
  const struct {
    const char* name;
    std::string endpoint;     // the manifest's route
    std::string package_url;  // empty: the good package
    std::string error;        // of the check, or of the download when the check offers
  } cases[] = {
      {"manifest redirected to http", "/to-http/latest.json", "", "the update manifest could not be fetched: "},
      {"manifest missing", "/files/none.json", "", "the update manifest could not be fetched: the server answered HTTP 404"},
      {"manifest announced over 1 MiB", "/announced/1048577", "", "the update manifest is larger than 1048576 bytes"},
      {"manifest sent over 1 MiB", "/unannounced/1048577", "", "the update manifest is larger than 1048576 bytes"},
      {"package redirected to http", "/files/latest.json", server_->url("/to-http/setup.exe"),
       "the update package could not be fetched: "},
      {"manifest redirected to an address with credentials", "/to-credentials/latest.json", "",
       "the update manifest could not be fetched: redirect refused: the address carries a user name or password"},
      {"package redirected to an address with credentials", "/files/latest.json", server_->url("/to-credentials/setup.exe"),
       "the update package could not be fetched: redirect refused: the address carries a user name or password"},
      {"package announced over 512 MiB", "/files/latest.json", server_->url("/announced/536870913"),
       "the update package is larger than 536870912 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_manifest("0.6.0", c.package_url.empty() ? server_->url("/files/setup.exe") : c.package_url, signature);
    auto updater = make(clock_, installer_, c.endpoint);
    auto record = updater->check_now();
    std::string error;
    if (!record) {
      error = record.error();
    } else {
      ASSERT_FALSE(record->is_null());
      auto done = updater->download_now((*record)["rid"].get<std::int64_t>(), {});
      ASSERT_FALSE(done);
      error = done.error();
    }
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_TRUE(folder_files().empty());
  }
  EXPECT_TRUE(installer_.started.empty());
}

TEST_F(UpdaterTest, AStalledDownloadEndsWithAnError) {
  publish("stalls.exe", package_bytes(50 * 1024), "0.6.0", "/stall/");
  RushingClock clock;
  auto updater = make(clock, installer_);
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  // Once the head is in, every reading of the clock is ten seconds on: the download's ticks
  // see the wait grow while the server sends nothing more.
  const auto done = updater->download_now(rid, [&](const Value& event) {
    events_.push_back(event);
    clock.rushing = true;
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update package download stalled: nothing arrived for 30 seconds");
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front()["event"], "Started");
  EXPECT_TRUE(folder_files().empty());
}

TEST_F(UpdaterTest, TriesTheEndpointsInOrderAndReportsTheLastFault) {
  publish("setup.exe", "x");
  UpdaterSettings settings{{server_->url("/files/gone.json"), server_->url("/files/latest.json")},
                           key_->public_base64(), "0.5.3", update_targets("linux", "x86_64", std::nullopt),
                           (home_.path() / "updates").string(), "t", kStallLimit};
  Updater second_answers(settings, http_, clock_, installer_, {});
  auto record = second_answers.check_now();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["version"], "0.6.0");

  settings.endpoints = {server_->url("/files/latest.json"), server_->url("/files/gone.json")};
  served_->write("latest.json", "{");
  Updater none_answers(settings, http_, clock_, installer_, {});
  record = none_answers.check_now();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "the update manifest could not be fetched: the server answered HTTP 404");
}

TEST_F(UpdaterTest, AManifestWithoutThisPlatformFails) {
  served_->write("setup.exe", "x");
  write_manifest("0.6.0", server_->url("/files/setup.exe"), "AAAA", "windows-x86_64");
  auto updater = make(clock_, installer_);
  auto record = updater->check_now();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "the update manifest has no package for linux-x86_64");
}

TEST_F(UpdaterTest, ReleasingForgetsTheUpdateAndDeletesItsPackage) {
  publish("kept.exe", package_bytes(10 * 1024));
  auto updater = make(clock_, installer_);
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  ASSERT_TRUE(updater->download_now(rid, {}));
  EXPECT_EQ(folder_files().size(), 1u);
  ASSERT_TRUE(updater->release_now(rid));
  EXPECT_TRUE(folder_files().empty());
  EXPECT_EQ(updater->install_now(rid).error(), "no pending update has the id " + std::to_string(rid));
  EXPECT_EQ(updater->release_now(rid).error(), "no pending update has the id " + std::to_string(rid));
}

TEST_F(UpdaterTest, TwoOffersOfOneVersionKeepTheirPackagesApart) {
  const std::string bytes = package_bytes(40 * 1024);
  publish("twice.exe", bytes);
  auto updater = make(clock_, installer_);
  const std::int64_t first = check_offers(*updater, "0.6.0");
  const std::int64_t second = check_offers(*updater, "0.6.0");
  ASSERT_NE(first, second);
  ASSERT_TRUE(updater->download_now(first, {}));
  ASSERT_TRUE(updater->download_now(second, {}));
  EXPECT_EQ(folder_files().size(), 2u);
  // Releasing one offer leaves the other's verified package where it was.
  ASSERT_TRUE(updater->release_now(first));
  EXPECT_EQ(folder_files().size(), 1u);
  const auto installed = updater->install_now(second);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(installer_.started.size(), 1u);
  EXPECT_EQ(installer_.started[0].bytes, bytes);
}

TEST_F(UpdaterTest, PartialDownloadsAndPackagesNoNewerThanTheProgramAreRemovedAtStart) {
  const fs::path folder = home_.path() / "data" / "updates";
  fs::create_directories(folder);
  // The program runs 0.5.3: packages of it and of older versions were installed or passed by.
  for (const char* name : {"nerolan-update-0.6.0-1.exe.part", "nerolan-update-0.7.0-3.bin.part", "nerolan-update-0.6.0-2.exe",
                           "nerolan-update-0.5.3-4.exe", "nerolan-update-0.5.2-1.msi", "nerolan-update-v0.4.0-9.bin",
                           "nerolan-update-0.5.3-rc.1-5.exe", "nerolan-update-0.5.3+build.7-6.exe",
                           "nerolan-update-0.5.4-beta.2-7.exe", "nerolan-update-latest.exe", "nerolan-update-0.5.2.exe",
                           "notes.part", "other.txt"})
    testing::write_file(folder / name, "left over");
  auto updater = make(clock_, installer_);
  auto names = folder_files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nerolan-update-0.5.2.exe", "nerolan-update-0.5.4-beta.2-7.exe",
                                             "nerolan-update-0.6.0-2.exe", "nerolan-update-latest.exe", "notes.part",
                                             "other.txt"}));

  // A download that breaks off leaves no partial file either.
  publish("broken.exe", package_bytes(10 * 1024));
  write_manifest("0.6.0", server_->url("/files/missing.exe"), "AAAA");
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  EXPECT_FALSE(updater->download_now(rid, {}));
  names = folder_files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nerolan-update-0.5.2.exe", "nerolan-update-0.5.4-beta.2-7.exe",
                                             "nerolan-update-0.6.0-2.exe", "nerolan-update-latest.exe", "notes.part",
                                             "other.txt"}));
}

TEST_F(UpdaterTest, AnotherUsersFolderIsNeitherChangedNorUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  constexpr uid_t kOther = 65534;
  const fs::path folder = home_.path() / "data" / "updates";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  testing::write_file(folder / "nerolan-update-0.6.0-1.exe.part", "theirs");
  testing::write_file(folder / "nerolan-update-0.5.0-2.exe", "theirs");
  ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);

  publish("setup.exe", package_bytes(4096));
  auto updater = make(clock_, installer_);
  const std::int64_t rid = check_offers(*updater, "0.6.0");
  const auto done = updater->download_now(rid, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update folder belongs to another user");

  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOther);
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  auto names = folder_files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nerolan-update-0.5.0-2.exe", "nerolan-update-0.6.0-1.exe.part"}));
  EXPECT_TRUE(installer_.started.empty());
}

TEST_F(UpdaterTest, ADownloadStopsAtTheLimitWhetherAnnouncedOrNot) {
  const struct {
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {"/unannounced/100000", std::nullopt},
      {"/unannounced/100001", "the body is larger than 100000 bytes"},
      {"/announced/100001", "the body is larger than 100000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::uint64_t received = 0;
    DownloadCallbacks callbacks;
    callbacks.body = [&received](std::string_view bytes) -> Status {
      received += bytes.size();
      return {};
    };
    const auto done = download(http_, clock_, {server_->url(c.path), "the body", 100000, kStallLimit, "t"}, callbacks);
    EXPECT_EQ(done.has_value(), !c.error) << (done ? "" : done.error());
    if (c.error) {
      EXPECT_EQ(done.error(), *c.error);
    }
    EXPECT_LE(received, 100000u);
  }
  const auto plain =
      download(http_, clock_, {server_->plain_url("/unannounced/1"), "the body", 10, kStallLimit, "t"}, {});
  EXPECT_EQ(plain.error(), "the body must be fetched over https");
}

}  // namespace
}  // namespace nerolan::shell::updater
