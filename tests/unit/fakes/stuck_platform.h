#pragma once
// A platform whose slow steps all hang at one gate until it opens: PowerShell runs (routes,
// firewall; other programs answer at once), HTTP requests and TCP connects. The rest are the
// fakes of FakePlatform with an "Ethernet" row, the documentation addresses 192.0.2.10 and
// 192.0.2.20 resolving to themselves, and a stand-in "wintun.dll" in the resource folder.
// For the dispatcher's lanes: its test and its benchmark.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/platform.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan::testing {

// Holds every caller until it is opened; the destructor opens it too, so nothing waits for
// ever when a test ends early.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    arrived_.notify_all();
    wake_.wait(lock, [this] { return open_; });
  }
  // Waits until `count` callers are held; false after a generous time.
  bool holds(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_, arrived_;
  int waiting_ = 0;
  bool open_ = false;
};

class StuckPowerShell final : public ProcessRunner {
 public:
  explicit StuckPowerShell(Gate& gate) : gate_(gate) {}
  Result<ProcessOutput> run(const ProcessRequest& request) override {
    if (request.program.find("powershell") != std::string::npos) gate_.pass();
    return ProcessOutput{0, "", ""};
  }

 private:
  Gate& gate_;
};

class StuckHttp final : public HttpClient {
 public:
  explicit StuckHttp(Gate& gate) : gate_(gate) {}
  std::expected<HttpResponse, HttpError> get(const HttpRequest&) override {
    gate_.pass();
    return std::unexpected(HttpError{HttpStage::Request, "gate opened"});
  }
  std::optional<std::string> decode(std::string_view, std::string_view) override { return std::nullopt; }

 private:
  Gate& gate_;
};

// Connects wait at the gate; batches of probes hold their answers until release().
class StuckTcp final : public TcpConnector {
 public:
  explicit StuckTcp(Gate& gate) : gate_(gate) {}
  Status connect_and_close(const SocketAddress&, std::chrono::nanoseconds) override {
    gate_.pass();
    return fail("Connection refused");
  }
  void probe(ConnectProbe batch, ConnectProbeDone done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.emplace_back(batch.addresses.size(), std::move(done));
  }
  std::size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  // Answers every held batch: nothing connected.
  void release() {
    std::vector<std::pair<std::size_t, ConnectProbeDone>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (auto& [count, done] : held) done(ConnectTimes(count));
  }

 private:
  Gate& gate_;
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, ConnectProbeDone>> held_;
};

struct StuckPlatform {
  StuckPlatform() {
    fakes.interfaces.answer = std::vector<InterfaceRow>{make_row("Ethernet", "Wired", true, 1000, 2000)};
    fakes.resolver.add("192.0.2.10", {"192.0.2.10"});
    fakes.resolver.add("192.0.2.20", {"192.0.2.20"});
    (void)fakes.paths.app_data_dir();  // makes the folders
    std::ofstream(*fakes.paths.resource_dir() + "/wintun.dll") << "stand-in";
  }

  Platform platform() {
    return Platform{processes,         fakes.companions, fakes.paths,       fakes.clock, fakes.sleeper,
                    fakes.interfaces, fakes.resolver,   fakes.credentials, http,        tcp};
  }

  Gate gate;  // first: it outlives the fakes that wait at it
  FakePlatform fakes;
  StuckPowerShell processes{gate};
  StuckHttp http{gate};
  StuckTcp tcp{gate};
};

// A plain TCP profile of the server at 192.0.2.10:443.
inline Json stuck_test_profile() {
  return Json{{"name", "n"},      {"address", "192.0.2.10"}, {"port", 443},      {"id", "u"},
              {"network", "tcp"}, {"security", "none"},       {"serverName", ""}, {"publicKey", ""},
              {"shortId", ""},    {"fingerprint", ""},        {"flow", ""},       {"host", ""},
              {"path", ""},       {"serviceName", ""},        {"alpn", Json::array()}};
}

}  // namespace nerolan::testing
