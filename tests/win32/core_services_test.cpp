// The subscription store, the download and the probes of the core, run on the Windows
// implementations (the loopback HTTPS server: see Win32HttpsTest).

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/app_settings.h"
#include "core/probes.h"
#include "core/subscription.h"
#include "loopback.h"
#include "loopback_https.h"
#include "platform/win32/win32_platform.h"

namespace nerolan::win32 {
namespace {

class CoreSubscriptionStoreTest : public ::testing::Test {
 protected:
  // These helpers take no target name, so the test cannot choose an entry of its own; the one they
  // use is cleared before and after, and no test sees what another left.
  void SetUp() override { delete_subscription_credential(store_); }
  void TearDown() override { delete_subscription_credential(store_); }
  CredentialStoreImpl store_;
};

TEST_F(CoreSubscriptionStoreTest, SavesLoadsAndDeletesTheLinkAsGiven) {
  // The Cyrillic letters and the two trailing spaces would show any re-encoding or trimming on the
  // way.
  const std::string link = "https://example.invalid/подписка  ";
  ASSERT_TRUE(write_subscription_credential(store_, link));
  auto loaded = read_subscription_credential(store_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, link);
  delete_subscription_credential(store_);
  // A failed read would turn into "still there" and not match, so this passes only for a
  // successful read that found no entry.
  EXPECT_EQ(read_subscription_credential(store_).value_or("still there"), std::nullopt);
}

TEST_F(CoreSubscriptionStoreTest, ALinkTheStoreRefusesKeepsTheEarlierOne) {
  ASSERT_TRUE(write_subscription_credential(store_, "https://first.invalid/"));
  // With its 8-byte scheme the link is 2568 bytes, over the 2560 the store accepts.
  auto refused = write_subscription_credential(store_, "https://" + std::string(2560, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Windows Credential Manager: не удалось сохранить подписку: " +
                                 system_error_text(RPC_X_BAD_STUB_DATA) + " (os error 1783)");
  // Here a failed read becomes nullopt, which cannot equal the first link, so a failure is not
  // hidden.
  EXPECT_EQ(read_subscription_credential(store_).value_or(std::nullopt), "https://first.invalid/");
}

TEST(CoreDownloadOnWindows, DecodesByCharsetAndReportsFailuresWithTheirTexts) {
  const auto port = testing::trusted_https_port();
  if (port == 0) GTEST_SKIP() << "needs the loopback HTTPS servers of scripts/test-win32";
  // Must come before the first request, or the server's certificate would be refused and each
  // download would fail.
  testing::trust_test_ca();
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  HttpClientImpl http;
  EXPECT_EQ(fetch_subscription(http, base + "/cp1251").value_or("failed"), "Привет, мир");
  // The server sends the bytes FF and C3 before the bracket. Neither forms a character, so each
  // becomes one U+FFFD, and the bracket after them is kept.
  EXPECT_EQ(fetch_subscription(http, base + "/invalid-utf8").value_or("failed"), "ok\xEF\xBF\xBD\xEF\xBF\xBD(");
  EXPECT_EQ(fetch_subscription(http, base + "/missing").error(), "Subscription server returned HTTP 404");
  // Only the start is compared, since the rest is the client's own description. The refused
  // redirect fails before a head and the cut body after one, hence the two different prefixes.
  EXPECT_TRUE(fetch_subscription(http, base + "/to-http").error().starts_with("Subscription request failed: "));
  EXPECT_TRUE(
      fetch_subscription(http, base + "/cut-in-body").error().starts_with("Failed to read subscription body: "));
}

TEST(CoreProbesOnWindows, PingMeasuresALoopbackListenerAndNothingForAClosedPort) {
  ResolverImpl resolver;
  TcpConnectorImpl tcp;
  SteadyClock clock;
  InterfaceTableImpl interfaces;
  // Declared after its four sources, so it is destroyed before them.
  Prober prober(Prober::Sources{resolver, tcp, interfaces, clock});
  const auto ping = [&](std::uint16_t port) {
    // The callback shares ownership of the promise. The waiting side may wake and return while
    // set_value is still finishing, and the promise must outlive that call.
    auto answer = std::make_shared<std::promise<PingAnswer>>();
    auto future = answer->get_future();
    prober.ping("127.0.0.1", port, [answer](PingAnswer result) { answer->set_value(std::move(result)); });
    return future.get();
  };
  testing::LoopbackSocket listener;
  listener.listen();
  auto measured = ping(listener.port());
  ASSERT_TRUE(measured) << measured.error();
  // An answer has three forms: an error, a success holding a time, and a success holding nothing.
  // A closed port gives the last one, not an error.
  EXPECT_TRUE(measured->has_value());
  auto closed = ping(testing::closed_loopback_port());
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_FALSE(closed->has_value());
}

TEST(CoreProbesOnWindows, ProbesAskedForTogetherAnswerOneEntryEach) {
  ResolverImpl resolver;
  TcpConnectorImpl tcp;
  SteadyClock clock;
  InterfaceTableImpl interfaces;
  Prober prober(Prober::Sources{resolver, tcp, interfaces, clock});
  const auto ping_batch = [&](std::uint16_t port, std::size_t count) {
    auto answer = std::make_shared<std::promise<PingBatchAnswer>>();
    auto future = answer->get_future();
    prober.ping_batch("127.0.0.1", port, count, [answer](PingBatchAnswer result) { answer->set_value(std::move(result)); });
    return future.get();
  };
  testing::LoopbackSocket listener;
  listener.listen();
  // The largest batch is asked for, and the answer must hold one entry per connect, not one for
  // the whole batch.
  auto measured = ping_batch(listener.port(), kPingMaxBatch);
  ASSERT_TRUE(measured) << measured.error();
  ASSERT_EQ(measured->size(), kPingMaxBatch);
  for (const auto& entry : *measured) EXPECT_TRUE(entry.has_value());
  auto closed = ping_batch(testing::closed_loopback_port(), 5);
  ASSERT_TRUE(closed) << closed.error();
  // Refused connects keep their places: five asked for, five empty entries back.
  EXPECT_EQ(*closed, std::vector<std::optional<std::uint64_t>>(5, std::nullopt));
}

TEST(CoreProbesOnWindows, ABatchOfMoreThanSixtyFourConnectsIsAnsweredInFull) {
  // select stops at 64 sockets; the loop takes any number at once.
  TcpConnectorImpl tcp;
  testing::LoopbackSocket listener;
  listener.listen();
  const auto loopback = *parse_ip("127.0.0.1");
  ConnectProbe batch{{}, std::chrono::seconds(5), ""};
  // Even places go to the listener and odd ones to a closed port, so the check below also proves
  // that the answers keep the order of the addresses.
  for (int i = 0; i < 100; ++i)
    batch.addresses.push_back({loopback, i % 2 == 0 ? listener.port() : testing::closed_loopback_port()});
  std::promise<ConnectTimes> answer;
  tcp.probe(batch, [&](ConnectTimes times) { answer.set_value(std::move(times)); });
  const auto times = answer.get_future().get();
  ASSERT_EQ(times.size(), 100u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i].has_value(), i % 2 == 0) << i;
}

// A clock that moves only when the test moves it.
class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

TEST(CoreProbesOnWindows, EveryMadeConnectCountsThoughItsDeadlinePassedBeforeTheLoopLooked) {
  // The shared loop on WSAPoll: connects all made, all past their deadline when the loop
  // takes their events eight at a time; none may be counted as lost.
  constexpr std::size_t kTargets = 200;
  testing::LoopbackSocket listener;
  listener.listen();
  const auto sockets = make_probe_sockets();
  ManualClock clock;
  std::size_t made = 0;
  std::size_t lost = 0;
  std::vector<SOCKET> accepted;
  {
    // The window lets all 200 connects be under way at once, while events are taken 8 at a time,
    // so it takes 25 rounds to see them all. The block ends the loop before the counters its
    // callbacks write to go away.
    ProbeLoop loop(*sockets, clock, {.window = kTargets, .event_batch = 8});
    for (std::size_t i = 0; i < kTargets; ++i)
      loop.submit(ConnectProbe{{listener.address()}, std::chrono::milliseconds(1800), ""}, [&](ConnectTimes times) {
        // Each probe has a single address, so each callback adds one, and made and lost together
        // reach 200 when all have answered.
        for (const auto& time : times) ++(time ? made : lost);
      });
    loop.start_connects();
    for (std::size_t i = 0; i < kTargets; ++i) {  // every handshake is complete
      accepted.push_back(listener.accept_within(10'000));
      ASSERT_NE(accepted.back(), INVALID_SOCKET) << i;
    }
    // The clock jumps 10 s, past the 1.8 s deadline, only after all handshakes are complete. A
    // loop that looked at deadlines before draining its events would count finished connects as
    // lost.
    clock.advance(std::chrono::seconds(10));
    // With no waiting allowed, this one call must take all the events that are ready; nothing may
    // be under way after it.
    loop.collect(std::chrono::milliseconds(0));
    EXPECT_EQ(loop.under_way(), 0u);
  }
  for (const SOCKET socket : accepted) ::closesocket(socket);
  EXPECT_EQ(made, kTargets);
  EXPECT_EQ(lost, 0u);
}

}  // namespace
}  // namespace nerolan::win32

namespace nerolan::win32 {
namespace {

// The Windows build compiles the application configuration in, as the Linux one does.
TEST(CoreSettingsOnWindows, TheBuiltInConfigurationIsTheProjectsOwn) {
  EXPECT_EQ(builtin_app_settings().ip_echo_host, NEROLAN_EXPECTED_IP_ECHO_HOST);
}

}  // namespace
}  // namespace nerolan::win32
