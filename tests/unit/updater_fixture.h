#pragma once
// The updater's tests' fixture: a loopback HTTPS server serving a temporary folder, real
// minisign keys, a recording installer, a clock that can rush, and an updater made on them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loopback_https.h"
#include "minisign_keys.h"
#include "platform/posix/posix_platform.h"
#include "shell/updater/updater.h"

namespace nerolan::shell::updater::fixture {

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

inline std::string package_bytes(std::size_t size) {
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

  inline static TempDir* served_ = nullptr;
  inline static LoopbackHttps* server_ = nullptr;
  inline static MinisignKey* key_ = nullptr;
  inline static MinisignKey* other_key_ = nullptr;
  NoProxyEnv no_proxy_;
  posix::HttpClientImpl http_{server_->ca_file()};
  nerolan::SteadyClock clock_;
  RecordingInstaller installer_;
  TempDir home_;
  std::atomic<int> ended_ = 0;
  std::vector<Value> events_;
  UpdateEventSink record_events_ = [this](const Value& event) { events_.push_back(event); };
};

}  // namespace nerolan::shell::updater::fixture
