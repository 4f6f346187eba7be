// The latency probe and the public-address lookup.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "core/name_resolution.h"
#include "core/probes.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/fake_interface_table.h"
#include "unit/fakes/fake_network.h"
#include "unit/fakes/fake_resolver.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;
using Ping = Result<std::optional<std::uint64_t>>;

// Stands for a probe that connected: a successful Result holding a present number, so it equals
// neither an error nor an empty answer.
Ping millis(std::uint64_t value) { return std::optional<std::uint64_t>(value); }
// A successful Result with nothing in it: the probe ran but no connect was made. A failed
// resolution is an error instead, and the two never compare equal.
const Ping kNoAnswer = std::optional<std::uint64_t>();

// Waits for one probe's answer.
Ping ping_once(Prober& prober, std::string_view address, std::uint16_t port,
               std::chrono::nanoseconds limit = kPingConnectTimeout) {
  // The callback shares ownership of the promise, so the promise outlives this function's return
  // even while the answering thread is still inside set_value.
  auto answer = std::make_shared<std::promise<Ping>>();
  auto future = answer->get_future();
  prober.ping(std::string(address), port, [answer](Ping result) { answer->set_value(std::move(result)); }, limit);
  // Blocks without a bound of its own, so the prober has to call back. It must do so only once, as
  // a second set_value on the same promise throws.
  return future.get();
}

using Batch = Result<std::vector<std::optional<std::uint64_t>>>;
using Answers = std::vector<std::optional<std::uint64_t>>;

// Waits for a batch's answer; its probes' answers sorted (no answer first), as they come in any order.
Batch ping_batch_once(Prober& prober, std::string_view address, std::uint16_t port, std::size_t count,
                      std::chrono::nanoseconds limit = kPingConnectTimeout) {
  auto answer = std::make_shared<std::promise<Batch>>();
  auto future = answer->get_future();
  prober.ping_batch(std::string(address), port, count, [answer](Batch result) { answer->set_value(std::move(result)); },
                    limit);
  auto batch = future.get();
  // An empty optional compares less than any number, so {20, none, 31, none, 6} becomes {none,
  // none, 6, 20, 31}. A failed batch holds no vector to sort and is returned as it came.
  if (batch) std::ranges::sort(*batch);
  return batch;
}

// Runs a real Prober on fakes alone. Members are built in the order written and destroyed in
// reverse, so clock_ exists before connector_ takes it, and prober_ goes before everything it was
// given.
class PingWithFakes : public ::testing::Test {
 protected:
  Ping ping(std::string_view address = "server.test", std::uint16_t port = 443) {
    return ping_once(prober_, address, port);
  }
  Batch batch(std::size_t count, std::string_view address = "server.test") {
    return ping_batch_once(prober_, address, 443, count);
  }
  // Scripts the default host of ping() and batch(). The order of the list matters, because a probe
  // tries only the first four addresses.
  void resolve_to(const std::vector<std::string>& ips) { resolver_.add("server.test", ips); }

  testing::FakeClock clock_;
  testing::FakeResolver resolver_;
  testing::FakeConnector connector_{clock_};
  testing::FakeInterfaceTable interfaces_;
  Prober prober_{Prober::Sources{resolver_, connector_, interfaces_, clock_}, 1};
};

TEST_F(PingWithFakes, ProbesOnlyTheFirstFourAndAnswersTheTruncatedMinimum) {
  // The IPv6 address sits third, inside the cut, which shows that addresses are taken by position
  // and not by family.
  resolve_to({"192.0.2.1", "192.0.2.2", "2001:db8::3", "192.0.2.4", "192.0.2.5", "192.0.2.6"});
  connector_.connect_time = {{"192.0.2.1", 40ms},
                             {"2001:db8::3", 12ms + 900us},  // 12.9 ms counts 12
                             {"192.0.2.4", 30ms},
                             {"192.0.2.5", 1ms}};  // fastest, but fifth: never tried
  // The four tried give 40 ms, nothing, 12.9 ms and 30 ms. The address without a scripted time
  // does not connect and does not spoil the answer; the minimum, 12.9, is cut to 12, not rounded
  // to 13.
  EXPECT_EQ(ping(), millis(12));
  EXPECT_EQ(resolver_.asked, std::vector<std::string>{"server.test|443"});
  EXPECT_EQ(connector_.tried, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "2001:db8::3", "192.0.2.4"}));
  EXPECT_EQ(connector_.limits, std::vector<std::chrono::nanoseconds>(4, 1800ms));  // 1.8 s for each connect
}

TEST_F(PingWithFakes, EqualWholeMillisecondsGiveThatTime) {
  resolve_to({"192.0.2.1", "192.0.2.2"});
  connector_.connect_time = {{"192.0.2.1", 7ms + 100us}, {"192.0.2.2", 7ms + 800us}};
  // 7.1 ms and 7.8 ms both truncate to 7, so the answer is the same whichever address is taken as
  // the faster.
  EXPECT_EQ(ping(), millis(7));
}

TEST_F(PingWithFakes, NoConnectOrNoAddressIsNullNotAnError) {
  resolve_to({"192.0.2.1", "192.0.2.2"});
  // No connect time is scripted for either address, so both connects fail.
  EXPECT_EQ(ping(), kNoAnswer);
  // Without this step the resolution from the first ping would be reused, and the empty address
  // list below would never be seen.
  clock_.advance(kProbeLookupReuse);  // the name is asked again
  resolve_to({});
  EXPECT_EQ(ping(), kNoAnswer);
}

TEST_F(PingWithFakes, ResolutionFailureIsTheDnsText) {
  // Unlike a connect that fails, a name that fails to resolve is an error, carrying the resolver's
  // reason behind a fixed prefix.
  EXPECT_EQ(ping("nowhere.test", 8443), Ping(fail("DNS error: Name or service not known")));
  EXPECT_EQ(resolver_.asked, std::vector<std::string>{"nowhere.test|8443"});
}

TEST_F(PingWithFakes, ProbesOfOneCycleShareTheNameAndTheAdapterLookUp) {
  resolve_to({"192.0.2.1"});
  connector_.connect_time = {{"192.0.2.1", 20ms}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ping(), millis(20));
  // Resolutions are shared by host and port together, so the same host on 8443 is not served from
  // the one kept for 443.
  EXPECT_EQ(ping("server.test", 8443), millis(20));  // another port is another question
  EXPECT_EQ(resolver_.asked, (std::vector<std::string>{"server.test|443", "server.test|8443"}));
  // The adapter does not depend on the port: six probes and two resolutions so far, yet the
  // interface table was read once.
  EXPECT_EQ(interfaces_.calls, 1);
  // Reuse ends at exactly this age, not just after it. Both the name and the adapter are then
  // looked up again.
  clock_.advance(kProbeLookupReuse);  // the next cycle asks afresh
  EXPECT_EQ(ping(), millis(20));
  EXPECT_EQ(resolver_.asked.size(), 3u);
  EXPECT_EQ(interfaces_.calls, 2);
}

TEST_F(PingWithFakes, ABatchAnswersEachOfItsProbesAfterOneResolution) {
  resolve_to({"192.0.2.1", "192.0.2.2"});
  // Each probe answers the faster of the two addresses, or nothing when neither connects.
  connector_.in_turn["192.0.2.1"] = {20ms, std::nullopt, 31ms + 500us, std::nullopt, 9ms};
  connector_.in_turn["192.0.2.2"] = {25ms, std::nullopt, 40ms, std::nullopt, 6ms};
  // By turn the faster times are 20, none, 31.5 cut to 31, none, and 6 (against 9).
  // ping_batch_once sorts them, hence the order here.
  EXPECT_EQ(batch(5), Batch(Answers{std::nullopt, std::nullopt, 6, 20, 31}));
  EXPECT_EQ(resolver_.asked, std::vector<std::string>{"server.test|443"});
  EXPECT_EQ(interfaces_.calls, 1);
  // A device is recorded once per probe and an address once per connect: 5 probes of 2 addresses
  // make 5 and 10.
  EXPECT_EQ(connector_.devices.size(), 5u);  // five probes, each trying both addresses
  EXPECT_EQ(connector_.tried.size(), 10u);

  connector_.connect_time = {{"192.0.2.2", 7ms}};
  EXPECT_EQ(batch(1), Batch(Answers{7}));
  EXPECT_EQ(batch(16), Batch(Answers(16, 7)));
  // An empty batch still calls back, with an empty list; otherwise the helper would wait forever.
  EXPECT_EQ(batch(0), Batch(Answers{}));
  // 5 + 1 + 16 probes; the batch of none adds nothing.
  EXPECT_EQ(connector_.devices.size(), 22u);
}

TEST_F(PingWithFakes, ABatchFailsOnAFailedResolutionAndIsNullsWithoutAddresses) {
  // One error stands for the whole batch instead of five failed entries.
  EXPECT_EQ(batch(5, "nowhere.test"), Batch(fail("DNS error: Name or service not known")));
  EXPECT_EQ(resolver_.asked, std::vector<std::string>{"nowhere.test|443"});  // once for all five
  EXPECT_TRUE(connector_.tried.empty());
  resolve_to({});
  // With no address to try, the batch still has one entry for each probe asked for, all empty.
  EXPECT_EQ(batch(3), Batch(Answers(3, std::nullopt)));
  EXPECT_TRUE(connector_.tried.empty());
}

TEST_F(PingWithFakes, ProbesLeaveThroughThePhysicalAdapter) {
  resolve_to({"192.0.2.1"});
  struct Case {
    std::vector<InterfaceRow> rows;
    std::string device;
  };
  const Case cases[] = {
      // The tunnel carries the most traffic while connected, yet the probes go around it.
      {{testing::make_row("nerolan-tun", "Wintun Userspace Tunnel", true, 900000, 900000),
        testing::make_row("Ethernet", "Intel Ethernet", true, 1000, 2000)},
       "Ethernet"},
      {{testing::make_row("Loopback", "Software Loopback Interface 1", true, 5, 5)}, ""},  // none: unbound
  };
  for (const auto& c : cases) {
    interfaces_.answer = c.rows;
    // Lets the adapter found for the previous case expire; otherwise the new rows would not be
    // read.
    clock_.advance(kProbeLookupReuse);
    // No connect time is scripted, so every ping here ends empty. Only the device that the connect
    // was asked to use matters.
    EXPECT_EQ(ping(), kNoAnswer);
    EXPECT_EQ(connector_.devices.back(), c.device);
  }
  // A loopback server never leaves the machine: bound to the adapter it could not be reached.
  for (const char* local : {"127.0.0.1", "127.3.2.1", "[::1]"}) {
    EXPECT_EQ(ping(local), kNoAnswer);
    EXPECT_EQ(connector_.devices.back(), "") << local;
  }
}

// A listening TCP socket on 127.0.0.1 that never accepts.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
    // writes it back into the same structure. Tests running side by side thus do not fight over a
    // port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() do nothing. The destructor runs after a test's own close(), and by
    // then the same descriptor number may belong to another socket.
    fd_ = -1;
  }
  // Still valid after close(): tests use it to aim at a port that nobody listens on any more.
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Uses the system's own resolver, sockets and clock; only the interface table is a fake. Limits
// here pass in real time, so the tests choose short ones where a connect hangs.
class PingOnLoopback : public ::testing::Test {
 protected:
  Ping ping(std::string_view address, std::uint16_t port, std::chrono::nanoseconds limit = kPingConnectTimeout) {
    return ping_once(prober_, address, port, limit);
  }
  posix::ResolverImpl resolver_;
  posix::TcpConnectorImpl tcp_;
  SteadyClock clock_;
  testing::FakeInterfaceTable interfaces_;  // no physical adapter: unbound
  Prober prober_{Prober::Sources{resolver_, tcp_, interfaces_, clock_}};
};

TEST_F(PingOnLoopback, ListenerAnswersANumberClosedPortAnswersNull) {
  Listener listener(16);
  const auto open = ping("127.0.0.1", listener.port());
  ASSERT_TRUE(open);
  // Only the presence of a number is checked: a loopback connect may take under a millisecond,
  // which truncates to a valid 0.
  EXPECT_TRUE(open->has_value());
  listener.close();
  EXPECT_EQ(ping("127.0.0.1", listener.port()), kNoAnswer);
}

TEST_F(PingOnLoopback, ABatchMeasuresEveryProbeOfAListenerAndLosesEveryProbeOfAClosedPort) {
  // Nothing accepts, so made connects may wait in the listener's queue; the backlog leaves room
  // for a whole batch.
  Listener listener(64);
  const auto open = ping_batch_once(prober_, "127.0.0.1", listener.port(), kPingMaxBatch);
  ASSERT_TRUE(open) << open.error();
  ASSERT_EQ(open->size(), kPingMaxBatch);
  for (const auto& answer : *open) EXPECT_TRUE(answer.has_value());
  listener.close();
  EXPECT_EQ(ping_batch_once(prober_, "127.0.0.1", listener.port(), 5), Batch(Answers(5, std::nullopt)));
}

TEST_F(PingOnLoopback, ConnectThatNeverCompletesTimesOut) {
  // A full accept queue makes the kernel drop further handshakes, so the connect hangs.
  Listener listener(0);
  std::vector<int> fillers;
  // The fillers do not block, and their results are ignored: some of them may never complete. They
  // must stay open until the last check, since they are what keeps the queue full.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port());
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  const auto connected = tcp_.connect_and_close({*parse_ip("127.0.0.1"), listener.port()}, 200ms);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().find("timed out"), std::string::npos) << connected.error();
  // The same hang that connect_and_close reports as an error is an empty answer when it comes from
  // a probe.
  EXPECT_EQ(ping("127.0.0.1", listener.port(), 200ms), kNoAnswer);
  for (const int fd : fillers) ::close(fd);
}

// A full accept queue makes the kernel drop further handshakes, so connects to it hang.
class SilentListener {
 public:
  SilentListener() : listener_(0) {
    for (int i = 0; i < 4; ++i) {
      fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(listener_.port());
      ::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  // Closing the fillers ends the silence, so an object of this class has to outlive the probes
  // aimed at its port. The listener itself closes afterwards, as a member.
  ~SilentListener() {
    for (const int fd : fillers_) ::close(fd);
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::vector<int> fillers_;
};

TEST_F(PingOnLoopback, ABurstOfProbesIsAnsweredInFullFromOneLoop) {
  // 300 servers x 5 probes, half of them silent: every probe is answered, none refused, and
  // the silent ones do not hold the answering ones back.
  Listener answering(4096);
  SilentListener silent;
  constexpr int kProbes = 1500;
  // The callbacks use the mutex, the condition variable and the list by reference, while prober_
  // outlives all three. The wait below for every answer is therefore also what keeps them valid.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, Ping>> answers;
  for (int i = 0; i < kProbes; ++i) {
    // Even turns go to the answering port and odd ones to the silent one, 750 each, so both kinds
    // are under way together.
    const bool live = i % 2 == 0;
    prober_.ping("127.0.0.1", live ? answering.port() : silent.port(), [&, live](Ping result) {
      std::lock_guard lock(mutex);
      answers.emplace_back(live, std::move(result));
      // Notified with the mutex still held, so the waiting test cannot go on, and end, before this
      // callback has finished with the condition variable.
      changed.notify_all();
    }, 300ms);
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return answers.size() == kProbes; })) << answers.size();
  for (const auto& [live, answer] : answers) {
    // A silent server must give an empty answer, not an error; the next check then tells the two
    // kinds apart.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->has_value(), live);
  }
}

TEST(PosixProbeLoop, BatchAnswersEachAddressInItsOrder) {
  Listener open(16);
  Listener closed(16);
  // Closed only after both listeners had their ports, so this port differs from the open one.
  closed.close();
  SilentListener silent;
  posix::TcpConnectorImpl tcp;
  const auto loopback = *parse_ip("127.0.0.1");
  std::promise<ConnectTimes> answer;
  // The addresses finish in another order than they are listed: the silent one lasts until the 200
  // ms limit, while the open one after it is made early. Results must still match by index.
  tcp.probe(ConnectProbe{{{loopback, closed.port()}, {loopback, silent.port()}, {loopback, open.port()}}, 200ms, "lo"},
            [&](ConnectTimes times) { answer.set_value(std::move(times)); });
  const auto times = answer.get_future().get();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_FALSE(times[0]);
  EXPECT_FALSE(times[1]);
  ASSERT_TRUE(times[2]);
  EXPECT_LT(*times[2], 200ms);
  std::promise<ConnectTimes> empty;
  // A batch without addresses must call back too, or the get() below would never return.
  tcp.probe(ConnectProbe{{}, 200ms, ""}, [&](ConnectTimes t) { empty.set_value(std::move(t)); });
  EXPECT_TRUE(empty.get_future().get().empty());
}

TEST(ResolveHost, TakesAddressLiteralsWithoutAskingTheResolver) {
  testing::FakeResolver resolver;
  // Turns either outcome into plain text, "address port" for each address or "error: ..." for a
  // failure, so that one kind of comparison serves all cases.
  const auto texts = [&](std::string_view host, std::uint16_t port) {
    std::vector<std::string> out;
    auto found = resolve_host(resolver, host, port);
    if (!found) return std::vector<std::string>{"error: " + found.error()};
    for (const auto& a : *found) out.push_back(format_ip(a.ip) + " " + std::to_string(a.port));
    return out;
  };
  EXPECT_EQ(texts("127.0.0.1", 8443), std::vector<std::string>{"127.0.0.1 8443"});
  EXPECT_EQ(texts("[::1]", 80), std::vector<std::string>{"::1 80"});
  // The length is given because a view built from the bare literal would stop at the NUL and hold
  // only "a", an ordinary name.
  EXPECT_EQ(texts(std::string_view("a\0b", 3), 443), std::vector<std::string>{"error: the host name holds a NUL character"});
  EXPECT_TRUE(resolver.asked.empty());
  resolver.add("server.test", {"192.0.2.1"});
  EXPECT_EQ(texts("server.test", 443), std::vector<std::string>{"192.0.2.1 443"});
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"server.test|443"});
}

TEST(PosixResolver, AnswersLiteralsAndRefusesAnEmptyNameWithoutAsking) {
  posix::ResolverImpl resolver;
  auto v6 = resolver.resolve("::1", 80);
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(format_ip(v6->front()), "::1");
  EXPECT_EQ(resolver.resolve("", 443).error(), "Name or service not known");
}

TEST(PublicIp, EachStageHasItsText) {
  // An answer can fail at two levels: no response at all, with the stage it failed at, or a
  // response whose body could not be read.
  struct Case {
    std::expected<HttpResponse, HttpError> answer;
    Result<std::string> expected;
  };
  // Whitespace is trimmed from both ends, but the text is not checked to be an address, and an
  // empty body is passed on as an empty string. Of the failures, only the status and the request
  // stage get wording of their own; the client stage and the body keep their text unchanged.
  const Case cases[] = {
      {HttpResponse{200, "text/plain", std::string("203.0.113.7\n")}, std::string("203.0.113.7")},
      {HttpResponse{200, "", std::string(" \t2001:db8::1\r\n")}, std::string("2001:db8::1")},
      {HttpResponse{200, "", std::string()}, std::string()},
      {HttpResponse{200, "", std::string("not an address")}, std::string("not an address")},
      {HttpResponse{503, "", std::string("busy")}, fail("IP service returned HTTP 503")},
      {HttpResponse{200, "", fail("connection reset")}, fail("connection reset")},
      {std::unexpected(HttpError{HttpStage::Client, "no handle"}), fail("no handle")},
      {std::unexpected(HttpError{HttpStage::Request, "timed out"}), fail("IP request failed: timed out")},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so the count below covers this call alone and shows that a failure
    // is not retried.
    testing::FakeHttp http;
    http.answer = c.answer;
    EXPECT_EQ(get_public_ip(http, "echo.test"), c.expected);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, "https://echo.test");
    EXPECT_EQ(http.requests[0].timeout, std::chrono::seconds(8));
    EXPECT_EQ(http.requests[0].user_agent, "Nerolan/0.5");
  }
}

}  // namespace
}  // namespace nerolan
