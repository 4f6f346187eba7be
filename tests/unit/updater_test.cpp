// The updater against a loopback HTTPS server: manifests, downloads and signature checks with
// real minisign keys; the installer is a recording double (or Linux's real answer).

#include <future>

#include "updater_fixture.h"

namespace nerolan::shell::updater {
namespace {

using namespace fixture;
namespace fs = std::filesystem;
using testing::base64;
using testing::MinisignKey;
using testing::TempDir;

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
