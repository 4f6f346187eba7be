#pragma once
// The probes' event loop, the same on every platform: batches of TCP connects (see
// TcpConnector::probe) on non-blocking sockets, served by one thread. What differs between
// the platforms (the sockets and how their readiness is waited for: epoll, WSAPoll) sits
// behind ProbeSockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/ip_address.h"
#include "platform/network.h"

namespace nerolan {

// The sockets of the loop. Called from the loop's thread only, but for wake().
class ProbeSockets {
 public:
  using Handle = std::uintptr_t;
  enum class Start { Made, Failed, Waiting };
  struct Started {
    Start state = Start::Failed;
    Handle handle = 0;  // Waiting only: the connect under way, open until close()
  };
  struct Ended {
    Handle handle = 0;
    bool made = false;  // false: refused, unreachable or otherwise failed
  };
  struct Waited {
    std::size_t ended = 0;  // how many entries of the span were written
    bool full = false;      // the system had as many events as the span holds: more may be ready
  };

  virtual ~ProbeSockets() = default;
  // A non-blocking TCP socket, sent out through `device` (empty: no binding; one that cannot
  // be bound leaves it unbound), with its connect begun. Made and Failed leave nothing open.
  virtual Started open(const SocketAddress& address, const std::string& device) = 0;
  // Waits up to `timeout` (nothing: without limit) until connects under way end or wake() is
  // called; writes the ended ones into `ended` (at most its size).
  virtual Waited wait(std::optional<std::chrono::milliseconds> timeout, std::span<Ended> ended) = 0;
  // Whether the connect under way on `handle` has been made by now; does not wait.
  virtual bool made(Handle handle) = 0;
  // Closes the socket of a connect under way. One that was `made` is aborted, as a prober
  // does: the connection is reset instead of closed in order, so that neither end keeps a
  // TIME_WAIT entry (or any other) behind and no FIN is exchanged.
  virtual void close(Handle handle, bool made) = 0;
  // From any thread: ends the wait under way, or the next one, at once.
  virtual void wake() = 0;
};

// How many connects the loop keeps under way at once, given the process's soft limit of open
// files (nothing: no such limit): the limit less 256 descriptors kept for the rest of the
// program, at least 16 and at most 16384.
std::size_t probe_window(std::optional<std::uint64_t> open_file_limit);

inline constexpr std::size_t kProbeEventBatch = 512;

// The loop's state and its two half-turns. Not thread-safe but for submit(): ProbeLoopThread
// runs it; tests step it.
class ProbeLoop {
 public:
  struct Limits {
    std::size_t window = 16384;                  // connects under way at most; more wait their turn
    std::size_t event_batch = kProbeEventBatch;  // events taken from the system at a time
  };
  ProbeLoop(ProbeSockets& sockets, Clock& clock, Limits limits);
  // Answers every batch still under way or waiting, its connects not made, and closes their
  // sockets: at once, without waiting for them.
  ~ProbeLoop();
  ProbeLoop(const ProbeLoop&) = delete;
  ProbeLoop& operator=(const ProbeLoop&) = delete;

  // From any thread: queues the batch and wakes the loop (once for the batches queued before
  // it takes them).
  void submit(ConnectProbe batch, ConnectProbeDone done);

  // Takes the batches submitted and starts their connects, as many as the window has room
  // for; a connect's time starts at its own connect(2).
  void start_connects();
  // Waits until a connect ends, submit() wakes it, the first deadline passes or `most` has
  // gone by; then takes every connect that has ended, in as many event batches as that needs,
  // and only then gives up connects past their deadline. A connect made by then is never
  // given up: it counts, with the time it took.
  void collect(std::optional<std::chrono::milliseconds> most = std::nullopt);

  std::size_t under_way() const { return open_.size(); }

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Batch {
    ConnectTimes times;
    std::size_t open = 0;
    ConnectProbeDone done;
  };
  struct Pending {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    SocketAddress address;
    std::chrono::nanoseconds timeout{};
    std::string device;
  };
  struct Attempt {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    Time started{};
    std::multimap<Time, ProbeSockets::Handle>::iterator deadline;
  };

  static void settle(const std::shared_ptr<Batch>& batch, std::size_t index,
                     std::optional<std::chrono::nanoseconds> time);
  void start(Pending pending);
  void finish(ProbeSockets::Handle handle, bool made, Time now);

  ProbeSockets& sockets_;
  Clock& clock_;
  const Limits limits_;
  std::mutex mutex_;
  std::deque<std::pair<ConnectProbe, ConnectProbeDone>> incoming_;
  // The loop thread's own:
  std::deque<Pending> waiting_;
  std::unordered_map<ProbeSockets::Handle, Attempt> open_;
  std::multimap<Time, ProbeSockets::Handle> deadlines_;
  std::vector<ProbeSockets::Ended> ended_;
};

// A ProbeLoop on a thread of its own, with the system's clock.
class ProbeLoopThread {
 public:
  ProbeLoopThread(std::unique_ptr<ProbeSockets> sockets, ProbeLoop::Limits limits);
  // Stops the thread; every batch still under way is answered at once, its connects not made.
  ~ProbeLoopThread();
  ProbeLoopThread(const ProbeLoopThread&) = delete;
  ProbeLoopThread& operator=(const ProbeLoopThread&) = delete;

  void submit(ConnectProbe batch, ConnectProbeDone done) { loop_.submit(std::move(batch), std::move(done)); }

 private:
  std::unique_ptr<ProbeSockets> sockets_;
  SteadyClock clock_;
  ProbeLoop loop_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after everything above exists
};

// The loop behind a TcpConnector, started with the first batch: `make` answers the platform's
// sockets (it throws when it cannot), `limits` the loop's limits at that moment. A loop that
// cannot start answers the batch at once, none of its connects made.
class LazyProbeLoop {
 public:
  using MakeSockets = std::function<std::unique_ptr<ProbeSockets>()>;
  using MakeLimits = std::function<ProbeLoop::Limits()>;
  LazyProbeLoop(MakeSockets make, MakeLimits limits) : make_(std::move(make)), limits_(std::move(limits)) {}

  void submit(ConnectProbe batch, ConnectProbeDone done);

 private:
  MakeSockets make_;
  MakeLimits limits_;
  std::mutex mutex_;
  std::unique_ptr<ProbeLoopThread> loop_;
};

}  // namespace nerolan
