// The subscription, probe and autostart commands through the dispatcher, and the lanes
// that keep probes from holding up the kill-switch and connection commands.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/app_settings.h"
#include "core/dispatcher.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;

// Holds every resolution until released, so pings stay busy as long as the test wants.
class GatedResolver final : public Resolver {
 public:
  // Counts the caller in before blocking, so a test can see how many resolutions have begun. Once
  // open_ is set, later calls pass straight through, because the wait checks its condition first.
  Result<std::vector<IpAddress>> resolve(const std::string&, std::uint16_t) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing lowers this again: it counts resolutions ever started, not those still blocked.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    // No addresses and no error: a ping resolved this way ends in a null figure, which the burst
    // test expects.
    return std::vector<IpAddress>{};
  }
  bool wait_for_waiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up with false after 30 seconds, so a resolution that never starts fails the test
    // instead of hanging it.
    return changed_.wait_for(lock, 30s, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class SysCommands : public ::testing::Test {
 protected:
  // The resolver is a parameter so that a test can pass one that blocks while the rest of the
  // fakes stay the fixture's.
  Platform platform(Resolver& resolver) {
    return Platform{runner_, companions_, paths_, clock_, sleeper_, interfaces_, resolver, store_, http_, connector_};
  }
  static std::future<Result<Json>> call(Dispatcher& dispatcher, std::string_view name, Json args) {
    // std::promise can only be moved; the shared pointer keeps the callback copyable and the
    // promise alive after this function returns. If the callback is dropped uncalled, get() throws
    // broken_promise rather than waiting forever.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), [answer](Result<Json> result) {
      answer->set_value(std::move(result));
    }));
    return future;
  }

  testing::FakeProcessRunner runner_;
  testing::FakeCompanions companions_;
  testing::TempPaths paths_;
  // Must stay above sleeper_ and connector_, as paths_ must stay above store_: members are built
  // in the order of declaration, and these are built from one another.
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  testing::FakeInterfaceTable interfaces_;
  posix::CredentialStoreImpl store_{paths_};
  testing::FakeHttp http_;
  testing::FakeResolver resolver_;
  testing::FakeConnector connector_{clock_};
  XrayState state_;
};

TEST_F(SysCommands, AnswerAsJson) {
  resolver_.add("server.test", {"192.0.2.1"});
  resolver_.add("quiet.test", {"192.0.2.9"});  // never connects
  connector_.connect_time = {{"192.0.2.1", 25ms}};
  // The body ends in a newline that the expected answer lacks, so the row also covers the
  // trimming.
  http_.answer = HttpResponse{200, "", std::string("198.51.100.4\n")};
  Dispatcher dispatcher(CommandContext{platform(resolver_), state_, AppSettings{"echo.test", "https://svc.test", {}, {}}});
  struct Case {
    std::string name;
    Json args;
    Result<Json> expected;
  };
  // The order of the rows matters, since they share one dispatcher and one store: the second load
  // sees the saved URL and the third sees it deleted. For ping_server a missing or null count
  // gives a bare number and a given count an array; ping_servers gives an array for each server
  // even without a count.
  const Case cases[] = {
      {"load_subscription_url", Json::object(), Json()},
      {"save_subscription_url", {{"url", "https://sub.test/x"}}, Json()},
      {"load_subscription_url", Json::object(), Json("https://sub.test/x")},
      {"delete_subscription_url", Json::object(), Json()},
      {"load_subscription_url", Json::object(), Json()},
      {"ping_server", {{"address", "server.test"}, {"port", 443u}}, Json(25)},
      {"ping_server", {{"address", "server.test"}, {"port", 443u}, {"count", nullptr}}, Json(25)},
      {"ping_server", {{"address", "server.test"}, {"port", 443u}, {"count", 3u}}, Json::array({25, 25, 25})},
      {"ping_server", {{"address", "quiet.test"}, {"port", 443u}, {"count", 2u}}, Json::array({nullptr, nullptr})},
      {"ping_server", {{"address", "nowhere.test"}, {"port", 443u}, {"count", 5u}},
       fail("DNS error: Name or service not known")},
      // A whole list at once: each server's answers in the order of the list, a failed
      // resolution as its error text in that server's place.
      {"ping_servers",
       {{"servers", Json::array({{{"address", "server.test"}, {"port", 443u}},
                                 {{"address", "quiet.test"}, {"port", 443u}},
                                 {{"address", "nowhere.test"}, {"port", 443u}},
                                 {{"address", "server.test"}, {"port", 443u}}})},
        {"count", 2u}},
       Json::array({Json::array({25, 25}), Json::array({nullptr, nullptr}), "DNS error: Name or service not known",
                    Json::array({25, 25})})},
      {"ping_servers", {{"servers", Json::array({{{"address", "server.test"}, {"port", 443u}}})}},
       Json::array({Json::array({25})})},
      {"ping_servers", {{"servers", Json::array()}, {"count", 5u}}, Json::array()},
      {"get_public_ip", Json::object(), Json("198.51.100.4")},
      {"get_windows_autostart", Json::object(), Json(true)},
      {"set_windows_autostart", {{"enabled", true}}, Json()},
      {"set_windows_autostart", {{"enabled", "yes"}},
       fail("invalid args `enabled` for command `set_windows_autostart`: invalid type: string \"yes\", "
            "expected a boolean")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // get() waits for the answer, so a row is finished before the next is dispatched.
    EXPECT_EQ(call(dispatcher, c.name, c.args).get(), c.expected);
  }
  // Stops the test here if nothing was fetched, because back() on an empty vector is undefined.
  ASSERT_FALSE(http_.requests.empty());
  EXPECT_EQ(http_.requests.back().url, "https://echo.test");
}

TEST_F(SysCommands, BurstOfSlowPingsDoesNotDelayBlockingCommands) {
  GatedResolver gate;
  // The limits are small so that two pings are enough to fill both probe resolver threads, leaving
  // the 598 that follow to find another way.
  Dispatcher dispatcher(CommandContext{platform(gate), state_},
                        DispatcherLimits{.runtime_threads = 4, .blocking_threads = 4, .download_threads = 2,
                                         .probe_resolver_threads = 2});
  std::vector<std::future<Result<Json>>> pings;
  const auto ping_args = [](int server) { return Json{{"address", fmt::format("s{}.test", server)}, {"port", 1u}}; };
  pings.push_back(call(dispatcher, "ping_server", ping_args(0)));
  pings.push_back(call(dispatcher, "ping_server", ping_args(1)));
  ASSERT_TRUE(gate.wait_for_waiting(2));  // every resolver thread is stuck
  // Further pings each resolve on a thread of their own: none is refused.
  for (int i = 2; i < 600; ++i) pings.push_back(call(dispatcher, "ping_server", ping_args(i)));

  // Only the arrival of an answer is checked: these must not wait for any ping.
  const std::pair<const char*, Json> urgent[] = {
      {"emergency_reset_kill_switch", Json::object()},
      {"set_kill_switch", {{"enabled", false}}},
      {"get_windows_autostart", Json::object()},
      {"load_subscription_url", Json::object()},
      {"fetch_subscription", {{"url", "https://sub.test/x"}}},
      {"get_public_ip", Json::object()},
  };
  for (const auto& [name, args] : urgent) {
    SCOPED_TRACE(name);
    // Success or failure of the command is ignored; only a missing answer within ten seconds
    // fails. The discarded future does not block when destroyed, as it comes from a promise and
    // not from std::async.
    EXPECT_EQ(call(dispatcher, name, args).wait_for(10s), std::future_status::ready);
  }
  // Shows that the gate really held: all 600 pings are still unanswered after the urgent commands
  // were.
  for (auto& ping : pings) EXPECT_NE(ping.wait_for(0s), std::future_status::ready);

  gate.open();
  for (auto& ping : pings) EXPECT_EQ(ping.get(), Result<Json>(Json()));
}

// Holds the resolution of one name until released; every other name answers at once.
class OneSlowName final : public Resolver {
 public:
  explicit OneSlowName(std::string slow) : slow_(std::move(slow)) {}
  Result<std::vector<IpAddress>> resolve(const std::string& name, std::uint16_t) override {
    // Returns before touching the mutex, so the held name cannot delay the others. slow_ is set
    // only in the constructor and needs no lock.
    if (name != slow_) return std::vector<IpAddress>{*parse_ip("192.0.2.1")};
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
    // A different address from the other names', so that the slow server's figures can be told
    // apart by their connect time.
    return std::vector<IpAddress>{*parse_ip("192.0.2.2")};
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::string slow_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(SysCommands, AListsFiguresAreReportedServerByServerBeforeTheAnswer) {
  OneSlowName resolver("slow.test");
  connector_.connect_time = {{"192.0.2.1", 7ms}, {"192.0.2.2", 9ms}};
  Dispatcher dispatcher(CommandContext{platform(resolver), state_});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> reports;
  std::optional<Result<Json>> answer;
  // The condition runs with the mutex held, the same one both callbacks take, so it may read
  // reports and answer directly. False means 30 seconds went by.
  const auto wait_until = [&](auto ready) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, ready);
  };
  // With 40 servers the slow one has index 20, and 39 reports can arrive before it is released.
  constexpr std::size_t kServers = 40;  // the one in the middle is slow
  Json servers = Json::array();
  for (std::size_t i = 0; i < kServers; ++i)
    servers.push_back({{"address", i == kServers / 2 ? "slow.test" : fmt::format("s{}.test", i)}, {"port", 443u}});
  ASSERT_TRUE(dispatcher.dispatch(
      "ping_servers", Json{{"servers", servers}, {"count", 3u}},
      [&](Result<Json> result) {
        std::lock_guard<std::mutex> lock(mutex);
        // Both callbacks check that no answer is stored yet, which catches a second answer as well
        // as a report that comes too late.
        EXPECT_FALSE(answer) << "answered twice";
        answer = std::move(result);
        changed.notify_all();
      },
      [&](const Value& report) {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(answer) << "a report after the answer: " << report.dump();
        reports.push_back(report);
        changed.notify_all();
      }));

  // Every other server's figures come while one is still out, and the answer waits for it.
  ASSERT_TRUE(wait_until([&] { return reports.size() == kServers - 1; }));
  {
    // Held for this block only: wait_until below locks the same mutex, which is not recursive, and
    // the callbacks need it to deliver the last report.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(answer);
    // A set drops duplicates, so 39 distinct indexes among 39 reports mean that no server was
    // reported twice.
    std::set<std::size_t> indexes;
    for (const auto& report : reports) {
      indexes.insert(report["index"].get<std::size_t>());
      EXPECT_EQ(report["value"], Json::array({7, 7, 7})) << report.dump();
    }
    EXPECT_EQ(indexes.size(), kServers - 1);
    EXPECT_FALSE(indexes.contains(kServers / 2));
  }
  resolver.open();
  ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(reports.size(), kServers);
  // Index 20 comes last because its resolution was released after all the others had reported.
  EXPECT_EQ(reports.back(), (Json{{"index", kServers / 2}, {"value", Json::array({9, 9, 9})}}));
  // One star reaches the Result inside the optional, two stars its Json.
  ASSERT_TRUE(*answer);
  ASSERT_EQ((*answer)->size(), kServers);
  // The answer follows the order of the request, not of completion: the slow server finished last
  // but keeps place 20.
  for (std::size_t i = 0; i < kServers; ++i)
    EXPECT_EQ((**answer)[i], i == kServers / 2 ? Json::array({9, 9, 9}) : Json::array({7, 7, 7})) << i;
}

TEST(AppSettings, BuiltInConfigurationNamesAnEchoHost) {
  EXPECT_FALSE(builtin_app_settings().ip_echo_host.empty());
  EXPECT_EQ(parse_app_settings(R"({"services":{"ipEchoHost":"echo.test","baseUrl":"https://a.test"}})")->ip_echo_host,
            "echo.test");
  // Besides malformed JSON, a missing host, a host of blanks only, a host that is a number and a
  // top level that is not an object are refused.
  for (const char* broken : {"", "{", R"({"services":{}})", R"({"services":{"ipEchoHost":" "}})",
                             R"({"services":{"ipEchoHost":7}})", "[]"})
    EXPECT_FALSE(parse_app_settings(broken)) << broken;
}

}  // namespace
}  // namespace nerolan
