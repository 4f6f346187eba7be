// Channel messages gathered for the page: a burst from many threads becomes few deliveries,
// none lost, none doubled, each sender's messages in the order sent.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/channel_queue.h"

namespace nerolan::shell {
namespace {

TEST(ChannelQueue, ABurstIsOneDeliveryInTheOrderAdded) {
  ChannelQueue queue;
  EXPECT_EQ(queue.take(true), "");
  EXPECT_TRUE(queue.add(3, Value{{"index", 0}}));  // the first arranges the delivery
  EXPECT_FALSE(queue.add(3, Value{{"index", 1}}));
  EXPECT_FALSE(queue.add(5, Value("Москва")));
  EXPECT_EQ(queue.take(true),
            R"([{"channel":3,"message":{"index":0}},{"channel":3,"message":{"index":1}},)"
            R"({"channel":5,"message":"\u041c\u043e\u0441\u043a\u0432\u0430"}])");
  EXPECT_EQ(queue.take(true), "");
  EXPECT_TRUE(queue.add(3, Value(nullptr)));  // taken: the next one arranges a delivery again
  EXPECT_EQ(queue.take(false), R"([{"channel":3,"message":null}])");
}

// Senders on several threads, and a main thread that delivers whenever a sender says one is
// needed, as the shells do: every message arrives exactly once and in each sender's order, and
// no message waits for a delivery nobody arranged.
TEST(ChannelQueue, ManySendersNoneLostNoneLeftBehind) {
  ChannelQueue queue;
  std::mutex mutex;
  std::condition_variable wake;
  int arranged = 0;
  constexpr int kSenders = 6;
  constexpr int kEach = 3000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i)
        if (queue.add(s, Value(i))) {
          std::lock_guard<std::mutex> lock(mutex);
          ++arranged;
          wake.notify_one();
        }
    });
  std::map<std::int64_t, std::vector<int>> seen;
  std::size_t total = 0;
  while (total < std::size_t{kSenders} * kEach) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(60), [&] { return arranged > 0; }))
          << "messages wait with no delivery arranged: " << total << " seen";
      --arranged;
    }
    const std::string text = queue.take(false);
    if (text.empty()) continue;  // an earlier delivery already took these
    for (const auto& envelope : Json::parse(text)) {
      seen[envelope["channel"].get<std::int64_t>()].push_back(envelope["message"].get<int>());
      ++total;
    }
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(queue.take(false), "");
  ASSERT_EQ(seen.size(), std::size_t{kSenders});
  for (const auto& [sender, messages] : seen) {
    ASSERT_EQ(messages.size(), std::size_t{kEach}) << sender;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(messages[i], i) << sender;
  }
}

}  // namespace
}  // namespace nerolan::shell
