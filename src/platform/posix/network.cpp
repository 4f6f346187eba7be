#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <net/if.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

namespace nerolan::posix {
namespace {

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Result<Endpoint> to_endpoint(const SocketAddress& address) {
  Endpoint endpoint;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.storage);
  if (address.ip.family == IpAddress::Family::V4) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.ip.bytes.data(), 4);
    endpoint.length = sizeof(sockaddr_in);
  } else {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    std::memcpy(&v6->sin6_addr, address.ip.bytes.data(), 16);
    endpoint.length = sizeof(sockaddr_in6);
  }
  return endpoint;
}

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Waits for the connect in progress on `fd`; answers 0 or the error number.
int wait_connected(int fd, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) continue;  // re-checks the deadline
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

// The probes' event loop: one thread waiting in epoll on every connect under way, with an
// eventfd that tells it of new batches. Connects beyond what the descriptor limit allows wait
// their turn; a connect's time starts when its own connect(2) is made.
class ProbeLoop {
 public:
  ProbeLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!epoll_ || !wake_) throw std::runtime_error(os_error(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) throw std::runtime_error(os_error(errno));
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
      max_open_ = std::clamp<std::size_t>(files.rlim_cur > 256 ? files.rlim_cur - 256 : 16, 16, 16384);
    thread_ = std::thread([this] { run(); });
  }
  ~ProbeLoop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    notify();
    thread_.join();
  }
  ProbeLoop(const ProbeLoop&) = delete;
  ProbeLoop& operator=(const ProbeLoop&) = delete;

  void submit(ConnectProbe batch, ConnectProbeDone done) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back({std::move(batch), std::move(done)});
    }
    notify();
  }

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
    Fd socket;
    Time started{};
    std::multimap<Time, int>::iterator deadline;
  };

  void notify() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  static void settle(const std::shared_ptr<Batch>& batch, std::size_t index,
                     std::optional<std::chrono::nanoseconds> time) {
    batch->times[index] = time;
    if (--batch->open > 0) return;
    try {
      batch->done(std::move(batch->times));
    } catch (...) {  // the loop serves every other batch whatever one answer does
    }
  }

  void start(Pending pending) {
    auto endpoint = to_endpoint(pending.address);
    Fd socket(::socket(endpoint->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return settle(pending.batch, pending.index, std::nullopt);
    if (!pending.device.empty() && pending.device.size() < IFNAMSIZ)
      (void)::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, pending.device.c_str(),
                         static_cast<socklen_t>(pending.device.size() + 1));
    const Time started = std::chrono::steady_clock::now();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint->storage), endpoint->length) == 0)
      return settle(pending.batch, pending.index, std::chrono::steady_clock::now() - started);
    if (errno != EINPROGRESS) return settle(pending.batch, pending.index, std::nullopt);
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.fd = socket.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0)
      return settle(pending.batch, pending.index, std::nullopt);
    const int fd = socket.get();
    auto deadline = deadlines_.emplace(started + pending.timeout, fd);
    open_.emplace(fd, Attempt{std::move(pending.batch), pending.index, std::move(socket), started, deadline});
  }

  // Ends the connect on `fd`: made (its time) when `ready` and the socket holds no error.
  void finish(int fd, bool ready, Time now) {
    const auto it = open_.find(fd);
    if (it == open_.end()) return;
    Attempt attempt = std::move(it->second);
    open_.erase(it);
    deadlines_.erase(attempt.deadline);
    int error = ETIMEDOUT;
    if (ready) {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    attempt.socket.reset();
    settle(attempt.batch, attempt.index,
           error == 0 ? std::optional<std::chrono::nanoseconds>(now - attempt.started) : std::nullopt);
  }

  void run() {
    std::vector<epoll_event> events(512);
    for (;;) {
      std::deque<std::pair<ConnectProbe, ConnectProbeDone>> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_ && open_.empty() && waiting_.empty() && incoming_.empty()) return;
        arrived.swap(incoming_);
      }
      for (auto& [probe, done] : arrived) {
        auto batch = std::make_shared<Batch>();
        batch->times.resize(probe.addresses.size());
        batch->open = probe.addresses.size();
        batch->done = std::move(done);
        if (probe.addresses.empty()) {
          batch->done({});
          continue;
        }
        for (std::size_t i = 0; i < probe.addresses.size(); ++i)
          waiting_.push_back(Pending{batch, i, probe.addresses[i], probe.timeout, probe.device});
      }
      while (!waiting_.empty() && open_.size() < max_open_) {
        Pending next = std::move(waiting_.front());
        waiting_.pop_front();
        start(std::move(next));
      }
      int wait_ms = -1;
      if (!deadlines_.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first -
                                                                        std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
      }
      const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms);
      const Time now = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == wake_.get()) {
          std::uint64_t drained = 0;
          (void)!::read(wake_.get(), &drained, sizeof drained);
          continue;
        }
        finish(events[i].data.fd, true, now);
      }
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) finish(deadlines_.begin()->second, false, now);
    }
  }

  Fd epoll_;
  Fd wake_;
  std::size_t max_open_ = 4096;
  std::mutex mutex_;
  std::deque<std::pair<ConnectProbe, ConnectProbeDone>> incoming_;
  bool stopping_ = false;
  // The loop thread's own:
  std::deque<Pending> waiting_;
  std::unordered_map<int, Attempt> open_;
  std::multimap<Time, int> deadlines_;
  std::thread thread_;  // last: starts after everything above exists
};

TcpConnectorImpl::TcpConnectorImpl() = default;
TcpConnectorImpl::~TcpConnectorImpl() = default;

void TcpConnectorImpl::probe(ConnectProbe batch, ConnectProbeDone done) {
  ProbeLoop* loop = nullptr;
  try {
    std::lock_guard lock(loop_mutex_);
    if (!loop_) loop_ = std::make_unique<ProbeLoop>();
    loop = loop_.get();
  } catch (...) {
    return done(ConnectTimes(batch.addresses.size()));
  }
  loop->submit(std::move(batch), std::move(done));
}

Status TcpConnectorImpl::connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  auto endpoint = to_endpoint(address);
  if (!endpoint) return fail(endpoint.error());
  const Fd socket(::socket(endpoint->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return fail(os_error(errno));
  int error = 0;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint->storage), endpoint->length) != 0)
    error = errno == EINPROGRESS ? wait_connected(socket.get(), timeout) : errno;
  if (error != 0) return fail(os_error(error));
  return {};
}

}  // namespace nerolan::posix
