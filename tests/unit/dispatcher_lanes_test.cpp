// The short reads the interface polls must answer while every slow lane is stuck.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "unit/fakes/stuck_platform.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;

TEST(DispatcherLanes, QuickQueriesAnswerWhileEverySlowLaneIsStuck) {
  testing::StuckPlatform stuck;
  testing::Gate& gate = stuck.gate;
  stuck.fakes.credentials.entries["Nerolan.Subscription.Url"] = "https://example.test/sub";
  ASSERT_TRUE(stuck.fakes.paths.app_data_dir());
  const Platform platform = stuck.platform();
  XrayState state;

  DispatcherLimits limits;
  limits.runtime_threads = 1;
  limits.blocking_threads = 2;
  limits.download_threads = 1;
  limits.probe_resolver_threads = 1;
  std::vector<std::string> late_answers;
  std::mutex late_mutex;
  {
    Dispatcher dispatcher(CommandContext{platform, state}, limits);
    // Opens the gate (and answers the held probes) before the dispatcher waits for its tasks,
    // also when an assertion fails.
    const std::unique_ptr<testing::StuckPlatform, void (*)(testing::StuckPlatform*)> opener(
        &stuck, [](testing::StuckPlatform* s) {
          s->gate.open();
          s->tcp.release();
        });
    const auto slow = [&](std::string_view name, Json args) {
      ASSERT_TRUE(dispatcher.dispatch(name, std::move(args), [&, name = std::string(name)](Result<Value> r) {
        std::lock_guard<std::mutex> lock(late_mutex);
        late_answers.push_back(name + (r ? "" : ": " + r.error()));
      }));
    };
    // Every slow lane busy, with more work queued behind it.
    slow("xray_connect", {{"profile", testing::stuck_test_profile()}});
    slow("xray_connect", {{"profile", testing::stuck_test_profile()}});
    slow("emergency_reset_kill_switch", Json::object());
    slow("emergency_reset_kill_switch", Json::object());
    slow("set_kill_switch", {{"enabled", false}});
    slow("save_subscription_url", {{"url", "https://example.test/other"}});
    slow("set_windows_autostart", {{"enabled", true}});
    slow("fetch_subscription", {{"url", "https://example.test/sub"}});
    slow("get_public_ip", Json::object());
    // Pings hold no thread while their connects wait: any number of them is taken, none refused.
    for (int i = 0; i < 40; ++i) slow("ping_server", {{"address", "192.0.2.20"}, {"port", 443}});
    // One reset and one download wait at the gate; the connect and the other reset wait for
    // the kill-switch lock that the first reset holds; the pings' connects are held.
    ASSERT_TRUE(gate.holds(2));
    for (int i = 0; i < 1000 && stuck.tcp.held() < 40; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stuck.tcp.held(), 40u);
    {
      std::lock_guard<std::mutex> lock(late_mutex);
      ASSERT_TRUE(late_answers.empty()) << late_answers.front();
    }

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
  EXPECT_EQ(late_answers.size(), 49u);
}

}  // namespace
}  // namespace nerolan
