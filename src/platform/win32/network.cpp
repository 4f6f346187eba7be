// TCP connects: one non-blocking connect waited for with select, and the probes' batches on
// one WSAPoll loop.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>


#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

struct Endpoint {
  sockaddr_storage storage{};
  int length = 0;
};

Endpoint to_endpoint(const SocketAddress& address) {
  Endpoint endpoint;
  if (address.ip.family == IpAddress::Family::V4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = ::htons(address.port);
    std::memcpy(&v4->sin_addr, address.ip.bytes.data(), 4);
    endpoint.length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = ::htons(address.port);
    std::memcpy(&v6->sin6_addr, address.ip.bytes.data(), 16);
    endpoint.length = sizeof(sockaddr_in6);
  }
  return endpoint;
}

std::string socket_error(int code) {
  return system_error_with_code(static_cast<DWORD>(code));
}

class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// Waits for the connect in progress with select, which reports a failed connect in the
// exception set on every Windows version; answers 0 or the socket error.
int wait_connected(SOCKET socket, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WSAETIMEDOUT;
    const auto slice = std::min<long long>(left.count(), 1'000'000);  // re-checks the deadline every second
    timeval wait{static_cast<long>(slice / 1'000'000), static_cast<long>(slice % 1'000'000)};
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return ::WSAGetLastError();
    if (ready == 0) continue;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
      return ::WSAGetLastError();
    if (error == 0 && FD_ISSET(socket, &failed)) return WSAECONNREFUSED;
    return error;
  }
}

// The interface index of the adapter with that alias, or 0.
NET_IFINDEX interface_index(const std::string& alias) {
  if (alias.empty()) return 0;
  const auto wide = to_wide(alias);
  if (!wide) return 0;
  NET_LUID luid{};
  if (::ConvertInterfaceAliasToLuid(wide->c_str(), &luid) != NO_ERROR) return 0;
  NET_IFINDEX index = 0;
  if (::ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR) return 0;
  return index;
}

// Sends the socket's connects out through interface `index` whatever the routing table says.
void bind_to_interface(SOCKET socket, int family, NET_IFINDEX index) {
  if (index == 0) return;
  if (family == AF_INET) {
    const DWORD value = ::htonl(index);  // IP_UNICAST_IF takes the index in network order
    (void)::setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value);
  } else {
    const DWORD value = index;  // IPV6_UNICAST_IF in host order
    (void)::setsockopt(socket, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value);
  }
}

}  // namespace

// The probes' event loop: one thread in WSAPoll over every connect under way (select stops at
// 64 sockets) and a loopback UDP socket that tells it of new batches.
class ProbeLoop {
 public:
  ProbeLoop() {
    if (auto ready = winsock_ready(); !ready) throw std::runtime_error(ready.error());
    wake_ = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (wake_ == INVALID_SOCKET) throw std::runtime_error(socket_error(::WSAGetLastError()));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    u_long non_blocking = 1;
    if (::bind(wake_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(wake_, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(wake_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(wake_, FIONBIO, &non_blocking) != 0) {
      const int error = ::WSAGetLastError();
      ::closesocket(wake_);
      throw std::runtime_error(socket_error(error));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ProbeLoop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    notify();
    thread_.join();
    ::closesocket(wake_);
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
  struct Attempt {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    SOCKET socket = INVALID_SOCKET;
    Time started{};
    Time deadline{};
  };

  void notify() {
    const char one = 1;
    (void)::send(wake_, &one, 1, 0);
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

  void start(const std::shared_ptr<Batch>& batch, std::size_t index, const SocketAddress& address,
             std::chrono::nanoseconds timeout, NET_IFINDEX device) {
    const Endpoint endpoint = to_endpoint(address);
    SOCKET socket = ::WSASocketW(endpoint.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return settle(batch, index, std::nullopt);
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
      ::closesocket(socket);
      return settle(batch, index, std::nullopt);
    }
    bind_to_interface(socket, endpoint.storage.ss_family, device);
    const Time started = std::chrono::steady_clock::now();
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&endpoint.storage), endpoint.length) == 0) {
      ::closesocket(socket);
      return settle(batch, index, std::chrono::steady_clock::now() - started);
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      ::closesocket(socket);
      return settle(batch, index, std::nullopt);
    }
    open_.push_back(Attempt{batch, index, socket, started, started + timeout});
  }

  void run() {
    std::vector<WSAPOLLFD> polled;
    for (;;) {
      std::deque<std::pair<ConnectProbe, ConnectProbeDone>> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_ && open_.empty() && incoming_.empty()) return;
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
        const NET_IFINDEX device = interface_index(probe.device);
        for (std::size_t i = 0; i < probe.addresses.size(); ++i)
          start(batch, i, probe.addresses[i], probe.timeout, device);
      }
      polled.clear();
      polled.push_back(WSAPOLLFD{wake_, POLLRDNORM, 0});
      Time first = Time::max();
      for (const auto& attempt : open_) {
        polled.push_back(WSAPOLLFD{attempt.socket, POLLWRNORM, 0});
        first = std::min(first, attempt.deadline);
      }
      int wait_ms = -1;
      if (first != Time::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
      }
      const int count = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait_ms);
      const Time now = std::chrono::steady_clock::now();
      if (count > 0 && polled[0].revents != 0) {
        char drained[64];
        while (::recv(wake_, drained, sizeof drained, 0) > 0) {
        }
      }
      std::vector<Attempt> still;
      still.reserve(open_.size());
      for (std::size_t i = 0; i < open_.size(); ++i) {
        Attempt& attempt = open_[i];
        const SHORT events = count > 0 ? polled[i + 1].revents : 0;
        if (events == 0 && attempt.deadline > now) {
          still.push_back(std::move(attempt));
          continue;
        }
        int error = WSAETIMEDOUT;
        if (events != 0) {
          int length = sizeof error;
          if (::getsockopt(attempt.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            error = ::WSAGetLastError();
          if (error == 0 && (events & (POLLERR | POLLHUP)) != 0) error = WSAECONNREFUSED;
        }
        ::closesocket(attempt.socket);
        settle(attempt.batch, attempt.index,
               error == 0 ? std::optional<std::chrono::nanoseconds>(now - attempt.started) : std::nullopt);
      }
      open_.swap(still);
    }
  }

  SOCKET wake_ = INVALID_SOCKET;
  std::mutex mutex_;
  std::deque<std::pair<ConnectProbe, ConnectProbeDone>> incoming_;
  bool stopping_ = false;
  std::vector<Attempt> open_;  // the loop thread's own
  std::thread thread_;         // last: starts after everything above exists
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
  if (auto ready = winsock_ready(); !ready) return fail(ready.error());
  const Endpoint endpoint = to_endpoint(address);
  Socket socket(::WSASocketW(endpoint.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.get() == INVALID_SOCKET) return fail(socket_error(::WSAGetLastError()));
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return fail(socket_error(::WSAGetLastError()));
  int error = 0;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.storage), endpoint.length) != 0) {
    error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) error = wait_connected(socket.get(), timeout);
  }
  if (error != 0) return fail(socket_error(error));
  return {};
}

}  // namespace nerolan::win32
