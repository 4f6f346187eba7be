// The probes' event loop: every connect that was made counts, however many end at once and
// however small the event batch; its window, its deadlines, its end; the open-file limit
// that sizes it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/posix/posix_platform.h"
#include "platform/probe_loop.h"
#include "unit/fakes/fake_clock.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;

// What the batches of a loop answered, per connect.
struct Tally {
  std::mutex mutex;
  std::size_t made = 0;
  std::size_t lost = 0;
  std::size_t batches = 0;
  ConnectProbeDone done() {
    return [this](ConnectTimes times) {
      std::lock_guard lock(mutex);
      ++batches;
      for (const auto& time : times) ++(time ? made : lost);
    };
  }
};

SocketAddress loopback(std::uint16_t port) { return {*parse_ip("127.0.0.1"), port}; }

// Listening sockets on 127.0.0.1 and a thread that accepts every connection on them and keeps
// it open, so that each accepted one is a connect the client side has made.
class Acceptors {
 public:
  explicit Acceptors(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4096) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
      listeners_.push_back(fd);
      ports_.push_back(ntohs(address.sin_port));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Acceptors() {
    stop_ = true;
    thread_.join();
    for (const int fd : listeners_) ::close(fd);
    for (const int fd : accepted_fds_) ::close(fd);
  }
  const std::vector<std::uint16_t>& ports() const { return ports_; }
  // The connections accepted so far, theirs to close from now on.
  std::vector<int> take_accepted() {
    std::lock_guard lock(mutex_);
    return std::exchange(accepted_fds_, {});
  }
  bool wait_accepted(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return accepted_fds_.size() >= count; });
  }

 private:
  void run() {
    std::vector<pollfd> polled;
    for (const int fd : listeners_) polled.push_back(pollfd{fd, POLLIN, 0});
    while (!stop_) {
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;  // re-checks stop_
      for (const auto& p : polled) {
        if ((p.revents & POLLIN) == 0) continue;
        for (int fd; (fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          std::lock_guard lock(mutex_);
          accepted_fds_.push_back(fd);
          changed_.notify_all();
        }
      }
    }
  }

  std::vector<int> listeners_;
  std::vector<std::uint16_t> ports_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> accepted_fds_;
  std::thread thread_;
};

TEST(ProbeLoopOnLoopback, EveryMadeConnectCountsThoughItsDeadlinePassedBeforeTheLoopLooked) {
  // Thousands of connects, all made, and all past their deadline by the time the loop takes
  // their events 8 at a time: none may be counted as lost.
  const auto limit = posix::raise_open_file_limit();
  const std::size_t targets = std::min<std::size_t>(3000, limit ? (*limit - 300) / 2 : 3000);
  ASSERT_GE(targets, 1000u) << "the open-file limit leaves too few descriptors for this test";
  Acceptors acceptors(8);
  const auto sockets = posix::make_probe_sockets();
  testing::FakeClock clock;
  Tally tally;
  {
    ProbeLoop loop(*sockets, clock, {.window = targets, .event_batch = 8});
    for (std::size_t first = 0; first < targets; first += 4) {
      ConnectProbe batch{{}, 1800ms, ""};
      for (std::size_t i = first; i < std::min(first + 4, targets); ++i)
        batch.addresses.push_back(loopback(acceptors.ports()[i % acceptors.ports().size()]));
      loop.submit(std::move(batch), tally.done());
    }
    loop.start_connects();
    ASSERT_TRUE(acceptors.wait_accepted(targets));  // every handshake is complete
    clock.advance(10s);                             // and every deadline long gone
    loop.collect(0ms);
    EXPECT_EQ(loop.under_way(), 0u);
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.made, targets);
    EXPECT_EQ(tally.lost, 0u);
    EXPECT_EQ(tally.batches, (targets + 3) / 4);
  }
}

// The rows of /proc/net/tcp between 127.0.0.1:`port` and 127.0.0.1 at any of `peers`: their
// states as the kernel writes them (hex: 01 ESTABLISHED, 05 FIN_WAIT2, 06 TIME_WAIT, ...). Both
// ends' addresses are matched, not only their ports: other tests connect on other loopback
// addresses at the same time, and their port numbers may meet these. The table is read while
// other tests change it, and a row may then be written twice: each connection's end (its local
// and remote address) counts once.
std::vector<std::string> connections_between(std::uint16_t port, const std::set<std::uint16_t>& peers) {
  std::map<std::pair<std::string, std::string>, std::string> ends;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    row >> slot >> local >> remote >> state;
    // 127.0.0.1 as the kernel writes it: the address's bytes in host order, in hex.
    const auto loopback_port = [](const std::string& address) -> std::optional<std::uint16_t> {
      const auto colon = address.find(':');
      if (colon == std::string::npos || address.substr(0, colon) != "0100007F") return std::nullopt;
      return static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    const auto mine = loopback_port(local);
    const auto theirs = loopback_port(remote);
    if (!mine || !theirs) continue;
    if ((*mine == port && peers.contains(*theirs)) || (*theirs == port && peers.contains(*mine)))
      ends[{local, remote}] = state;
  }
  std::vector<std::string> states;
  for (const auto& [end, state] : ends) states.push_back(state);
  return states;
}

TEST(ProbeLoopOnLoopback, AMadeConnectIsResetAndLeavesNothingBehind) {
  // A prober that closed its made connects in order would leave a TIME_WAIT entry (or a
  // FIN_WAIT2 one while the server keeps its end) for each of them: hundreds of thousands at
  // rest with a long list. Aborted, the server sees a reset and no entry of either end stays.
  constexpr std::size_t kConnects = 16;
  Acceptors acceptors(1);
  const auto port = acceptors.ports().front();
  const auto sockets = posix::make_probe_sockets();
  testing::FakeClock clock;
  Tally tally;
  ProbeLoop loop(*sockets, clock, {.window = 64, .event_batch = 4});
  loop.submit(ConnectProbe{std::vector<SocketAddress>(kConnects, loopback(port)), 1800ms, ""}, tally.done());
  loop.start_connects();
  ASSERT_TRUE(acceptors.wait_accepted(kConnects));
  const auto accepted = acceptors.take_accepted();
  std::set<std::uint16_t> clients;  // the probes' own ports
  for (const int fd : accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    clients.insert(ntohs(peer.sin_port));
  }
  ASSERT_EQ(clients.size(), kConnects);
  ASSERT_EQ(connections_between(port, clients).size(), 2 * kConnects);  // both ends of each, seen

  loop.collect(0ms);
  ASSERT_EQ(loop.under_way(), 0u);
  {
    std::lock_guard lock(tally.mutex);
    ASSERT_EQ(tally.made, kConnects);
  }
  for (const int fd : accepted) {
    pollfd closed{fd, POLLIN | POLLRDHUP, 0};
    ASSERT_EQ(::poll(&closed, 1, 60'000), 1) << "the probe's end never closed";  // bounded only against a hang
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), -1) << "closed in order, not reset";
    EXPECT_EQ(errno, ECONNRESET);
    ::close(fd);
  }
  const auto left = connections_between(port, clients);
  EXPECT_TRUE(left.empty()) << left.size() << " connections left, the first in state " << left.front();
}

// Sockets that never touch the system: connects end when the test says so.
class ScriptedSockets final : public ProbeSockets {
 public:
  std::vector<SocketAddress> opened;
  std::set<Handle> live;
  std::deque<Ended> ready;   // handed out by wait(), a span's worth at a time
  std::set<Handle> made_by_now;  // what made() answers true for
  std::set<Handle> reset;        // closed as made connects
  std::size_t waits = 0;
  std::size_t wakes = 0;

  Started open(const SocketAddress& address, const std::string&) override {
    opened.push_back(address);
    if (address.port == 1) return {Start::Failed};
    const Handle handle = next_++;
    live.insert(handle);
    return {Start::Waiting, handle};
  }
  Waited wait(std::optional<std::chrono::milliseconds>, std::span<Ended> ended) override {
    ++waits;
    Waited waited;
    while (waited.ended < ended.size() && !ready.empty()) {
      ended[waited.ended++] = ready.front();
      ready.pop_front();
    }
    waited.full = waited.ended == ended.size();
    return waited;
  }
  bool made(Handle handle) override { return made_by_now.contains(handle); }
  void close(Handle handle, bool made) override {
    EXPECT_EQ(live.erase(handle), 1u) << "closed twice or never opened";
    if (made) reset.insert(handle);
  }
  void wake() override { ++wakes; }

 private:
  Handle next_ = 100;
};

TEST(ProbeLoop, KeepsToItsWindowAndGivesUpOnlyWhatWasNotMadeAtTheDeadline) {
  ScriptedSockets sockets;
  testing::FakeClock clock;
  Tally tally;
  ProbeLoop loop(sockets, clock, {.window = 4, .event_batch = 2});
  for (int i = 0; i < 10; ++i) loop.submit(ConnectProbe{{loopback(443)}, 100ms, ""}, tally.done());
  loop.submit(ConnectProbe{{loopback(1)}, 100ms, ""}, tally.done());  // refused at once, outside the window

  loop.start_connects();
  EXPECT_EQ(sockets.live.size(), 4u);
  // Three events for a batch of two: all are taken; the first two made, the third failed.
  sockets.ready = {{100, true}, {101, true}, {102, false}};
  loop.collect();
  EXPECT_EQ(sockets.live.size(), 1u);
  EXPECT_EQ(sockets.reset, (std::set<ProbeSockets::Handle>{100, 101}));  // the made ones only
  {
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.made, 2u);
    EXPECT_EQ(tally.lost, 1u);
  }

  loop.start_connects();  // three more take the freed places
  EXPECT_EQ(sockets.live.size(), 4u);
  EXPECT_EQ(sockets.opened.size(), 7u);
  // At the deadline one of them has been made without its event having been seen yet.
  sockets.made_by_now = {103};
  clock.advance(100ms);
  loop.collect(0ms);
  EXPECT_TRUE(sockets.live.empty());
  EXPECT_EQ(sockets.reset, (std::set<ProbeSockets::Handle>{100, 101, 103}));
  {
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.made, 3u);
    EXPECT_EQ(tally.lost, 4u);
  }
  loop.start_connects();
  EXPECT_EQ(sockets.live.size(), 3u);  // the last three, the refused one not among them
  clock.advance(50ms);
  loop.collect(0ms);
  EXPECT_EQ(sockets.live.size(), 3u);  // not yet due
}

TEST(ProbeLoop, ABurstOfBatchesWakesTheLoopOnceUntilItTakesThem) {
  // A probing round submits thousands of batches: one wake for those that queue up together,
  // and a new one for the first batch after the loop took the queue.
  ScriptedSockets sockets;
  testing::FakeClock clock;
  Tally tally;
  ProbeLoop loop(sockets, clock, {.window = 64, .event_batch = 8});
  for (int i = 0; i < 20; ++i) loop.submit(ConnectProbe{{loopback(443)}, 100ms, ""}, tally.done());
  EXPECT_EQ(sockets.wakes, 1u);
  loop.start_connects();
  EXPECT_EQ(sockets.live.size(), 20u);
  loop.submit(ConnectProbe{{loopback(443)}, 100ms, ""}, tally.done());
  loop.submit(ConnectProbe{{loopback(443)}, 100ms, ""}, tally.done());
  EXPECT_EQ(sockets.wakes, 2u);
  loop.start_connects();
  EXPECT_EQ(sockets.live.size(), 22u);
}

TEST(ProbeLoopOnLoopback, BatchesFromManyThreadsAreEveryOneAnswered) {
  // Submitters race the loop's thread taking the queue: a wake lost between them would leave
  // batches queued with the loop asleep.
  Acceptors acceptors(4);
  Tally tally;
  std::mutex mutex;
  std::condition_variable answered;
  std::size_t batches = 0;
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kEach = 150;
  {
    ProbeLoopThread loop(posix::make_probe_sockets(), {.window = 256, .event_batch = 16});
    std::vector<std::thread> submitters;
    for (std::size_t t = 0; t < kThreads; ++t)
      submitters.emplace_back([&, t] {
        for (std::size_t i = 0; i < kEach; ++i) {
          if (i % 10 == 0) std::this_thread::yield();
          loop.submit(ConnectProbe{{loopback(acceptors.ports()[(t + i) % acceptors.ports().size()])}, 30s, ""},
                      [&](ConnectTimes times) {
                        tally.done()(std::move(times));
                        std::lock_guard lock(mutex);
                        ++batches;
                        answered.notify_all();
                      });
        }
      });
    for (auto& thread : submitters) thread.join();
    std::unique_lock lock(mutex);
    // Bounded only so that a lost wake fails instead of hanging the suite.
    EXPECT_TRUE(answered.wait_for(lock, 60s, [&] { return batches == kThreads * kEach; })) << batches;
  }
  std::lock_guard lock(tally.mutex);
  EXPECT_EQ(tally.made, kThreads * kEach);
}

TEST(ProbeLoop, GoingAwayAnswersEveryBatchAtOnceAndClosesItsSockets) {
  ScriptedSockets sockets;
  testing::FakeClock clock;
  Tally tally;
  {
    ProbeLoop loop(sockets, clock, {.window = 2, .event_batch = 8});
    loop.submit(ConnectProbe{{loopback(443), loopback(444), loopback(445)}, 1800ms, ""}, tally.done());
    loop.start_connects();  // two under way, one waiting for room
    loop.submit(ConnectProbe{{loopback(446)}, 1800ms, ""}, tally.done());  // not yet taken
    ASSERT_EQ(sockets.live.size(), 2u);
  }
  EXPECT_TRUE(sockets.live.empty());
  std::lock_guard lock(tally.mutex);
  EXPECT_EQ(tally.batches, 2u);
  EXPECT_EQ(tally.lost, 4u);
}

TEST(ProbeWindow, SizedByTheOpenFileLimit) {
  const std::pair<std::optional<std::uint64_t>, std::size_t> cases[] = {
      {std::nullopt, 16384},  // no limit (Windows, or unlimited)
      {1024, 768},            // a desktop's usual soft limit: 256 kept for the rest
      {20000, 16384},         // at most 16384 at once
      {300, 44},
      {256, 16},  // at least 16, however low the limit
      {0, 16},
  };
  for (const auto& [limit, window] : cases) EXPECT_EQ(probe_window(limit), window) << (limit ? *limit : 0);
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max > 64) {
    rlimit lowered{64, files.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  const auto got = posix::raise_open_file_limit();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, files.rlim_max);
  if (files.rlim_max == RLIM_INFINITY) {
    EXPECT_FALSE(got);
  } else {
    EXPECT_EQ(got, std::optional<std::uint64_t>(files.rlim_max));
  }
}

}  // namespace
}  // namespace nerolan
