// How long get_network_counters takes to answer on an idle dispatcher, and with every other
// lane saturated: connects, kill-switch changes and downloads stuck in their slow steps, with
// more of each waiting, and a cycle's worth of probes whose connects are held. Prints a table; measures, asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "unit/fakes/stuck_platform.h"

namespace {

using namespace nerolan;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median_us, p99_us, max_us;
};

Figures time_counters(Dispatcher& dispatcher, int samples) {
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    std::promise<void> done;
    const auto start = Clock::now();
    dispatcher.dispatch("get_network_counters", Json::object(), [&done](Result<Value>) { done.set_value(); });
    done.get_future().wait();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::ranges::sort(times);
  return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

}  // namespace

int main() {
  constexpr int kSamples = 2000;
  testing::StuckPlatform stuck;
  const Platform platform = stuck.platform();
  XrayState state;

  Figures idle{}, busy{};
  {
    Dispatcher dispatcher(CommandContext{platform, state});
    idle = time_counters(dispatcher, kSamples);
  }
  int in_flight = 0;
  {
    Dispatcher dispatcher(CommandContext{platform, state});
    const auto send = [&](std::string_view name, Json args, int times) {
      for (int i = 0; i < times; ++i)
        if (dispatcher.dispatch(name, args, [](Result<Value>) {})) ++in_flight;
    };
    // More than every lane has threads: the rest wait in the lanes' queues.
    send("set_kill_switch", {{"enabled", false}}, 16);
    send("emergency_reset_kill_switch", Json::object(), 16);
    send("xray_connect", {{"profile", testing::stuck_test_profile()}}, 16);
    send("fetch_subscription", {{"url", "https://example.test/sub"}}, 16);
    send("get_public_ip", Json::object(), 8);
    send("ping_server", {{"address", "192.0.2.20"}, {"port", 443}}, 1500);  // held, holding no thread
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let every lane fill
    busy = time_counters(dispatcher, kSamples);
    stuck.gate.open();
    stuck.tcp.release();
  }

  std::printf("get_network_counters answer time, %d samples each (microseconds)\n", kSamples);
  std::printf("%-44s %10s %10s %10s\n", "dispatcher", "median", "p99", "max");
  std::printf("%-44s %10.1f %10.1f %10.1f\n", "idle", idle.median_us, idle.p99_us, idle.max_us);
  char label[64];
  std::snprintf(label, sizeof label, "every other lane saturated (%d in flight)", in_flight);
  std::printf("%-44s %10.1f %10.1f %10.1f\n", label, busy.median_us, busy.p99_us, busy.max_us);
  std::printf("%-44s %10.2f %10.2f %10.2f\n", "ratio saturated / idle", busy.median_us / idle.median_us,
              busy.p99_us / idle.p99_us, busy.max_us / idle.max_us);
  return 0;
}
