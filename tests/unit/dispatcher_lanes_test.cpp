// The short reads the interface polls must answer while every slow lane is stuck.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;

// Holds every caller until the test opens it (the destructor opens it too, so a failing
// test never leaves the dispatcher waiting for ever).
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
    return arrived_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_, arrived_;
  int waiting_ = 0;
  bool open_ = false;
};

// PowerShell hangs (routes, firewall); schtasks answers at once.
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

class StuckTcp final : public TcpConnector {
 public:
  explicit StuckTcp(Gate& gate) : gate_(gate) {}
  Status connect_and_close(const SocketAddress&, std::chrono::nanoseconds) override {
    gate_.pass();
    return fail("Connection refused");
  }

 private:
  Gate& gate_;
};

Json test_profile() {
  return Json{{"name", "n"},         {"address", "192.0.2.10"}, {"port", 443},      {"id", "u"},
              {"network", "tcp"},    {"security", "none"},       {"serverName", ""}, {"publicKey", ""},
              {"shortId", ""},       {"fingerprint", ""},        {"flow", ""},       {"host", ""},
              {"path", ""},          {"serviceName", ""},        {"alpn", Json::array()}};
}

TEST(DispatcherLanes, QuickQueriesAnswerWhileEverySlowLaneIsStuck) {
  Gate gate;
  testing::FakePlatform fakes;
  StuckPowerShell processes(gate);
  StuckHttp http(gate);
  StuckTcp tcp(gate);
  fakes.interfaces.answer = std::vector<InterfaceRow>{testing::make_row("Ethernet", "Wired", true, 1000, 2000)};
  fakes.resolver.add("192.0.2.10", {"192.0.2.10"});
  fakes.resolver.add("192.0.2.20", {"192.0.2.20"});
  fakes.credentials.entries["Nerolan.Subscription.Url"] = "https://example.test/sub";
  ASSERT_TRUE(fakes.paths.app_data_dir());  // makes the folders
  std::ofstream(*fakes.paths.resource_dir() + "/wintun.dll") << "stand-in";
  const Platform platform{processes,         fakes.companions, fakes.paths,       fakes.clock, fakes.sleeper,
                          fakes.interfaces, fakes.resolver,   fakes.credentials, http,        tcp};
  XrayState state;

  DispatcherLimits limits;
  limits.runtime_threads = 1;
  limits.blocking_threads = 2;
  limits.download_threads = 1;
  limits.probe_threads = 2;
  limits.probe_queue = 2;
  std::vector<std::string> late_answers;
  std::mutex late_mutex;
  {
    Dispatcher dispatcher(CommandContext{platform, state}, limits);
    // Opens the gate before the dispatcher waits for its tasks, also when an assertion fails.
    const std::unique_ptr<Gate, void (*)(Gate*)> opener(&gate, [](Gate* g) { g->open(); });
    const auto slow = [&](std::string_view name, Json args) {
      ASSERT_TRUE(dispatcher.dispatch(name, std::move(args), [&, name = std::string(name)](Result<Value> r) {
        std::lock_guard<std::mutex> lock(late_mutex);
        late_answers.push_back(name + (r ? "" : ": " + r.error()));
      }));
    };
    // Every slow lane busy, with more work queued behind it.
    slow("xray_connect", {{"profile", test_profile()}});
    slow("xray_connect", {{"profile", test_profile()}});
    slow("emergency_reset_kill_switch", Json::object());
    slow("emergency_reset_kill_switch", Json::object());
    slow("set_kill_switch", {{"enabled", false}});
    slow("save_subscription_url", {{"url", "https://example.test/other"}});
    slow("set_windows_autostart", {{"enabled", true}});
    slow("fetch_subscription", {{"url", "https://example.test/sub"}});
    slow("get_public_ip", Json::object());
    for (int i = 0; i < 4; ++i) slow("ping_server", {{"address", "192.0.2.20"}, {"port", 443}});
    // One reset, one download and two pings wait at the gate; the connect and the other reset
    // wait for the kill-switch lock that the first reset holds.
    ASSERT_TRUE(gate.holds(4));
    {
      std::lock_guard<std::mutex> lock(late_mutex);
      // The probe lane keeps its bound: two running, two waiting, the next one refused.
      ASSERT_TRUE(late_answers.empty()) << late_answers.front();
    }
    std::promise<Result<Value>> refused;
    ASSERT_TRUE(dispatcher.dispatch("ping_server", {{"address", "192.0.2.20"}, {"port", 443}},
                                    [&refused](Result<Value> r) { refused.set_value(std::move(r)); }));
    auto refusal = refused.get_future();
    ASSERT_EQ(refusal.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(refusal.get().error(), "Ping task error: too many tasks are waiting");

    const std::pair<const char*, Json> quick[] = {
        {"xray_status", Json(false)},
        {"get_network_counters", Json{{"adapter", "Ethernet"}, {"receivedBytes", 1000}, {"sentBytes", 2000}}},
        {"get_kill_switch_status", Json(false)},
        {"xray_error_log", Json("Лог Xray пока не создан.")},
        {"load_subscription_url", Json("https://example.test/sub")},
        {"get_windows_autostart", Json(true)},
        {"get_physical_adapter", Json("Ethernet")},
    };
    for (int round = 0; round < 3; ++round) {
      for (const auto& [name, expected] : quick) {
        auto promise = std::make_shared<std::promise<Result<Value>>>();
        auto answer = promise->get_future();
        ASSERT_TRUE(dispatcher.dispatch(name, Json::object(), [promise](Result<Value> r) { promise->set_value(r); }));
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << name << " waited behind slow work";
        const auto result = answer.get();
        ASSERT_TRUE(result) << name << ": " << result.error();
        EXPECT_EQ(Json::parse(result->dump()), expected) << name;
      }
    }
    {
      std::lock_guard<std::mutex> lock(late_mutex);
      EXPECT_TRUE(late_answers.empty()) << "a slow command answered while its lane was stuck";
    }
  }  // the gate opens, and the dispatcher waits for every task
  // Once the gate opens, every slow command still answers exactly once.
  EXPECT_EQ(late_answers.size(), 13u);
}

}  // namespace
}  // namespace nerolan
