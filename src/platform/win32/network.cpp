// TCP connects: one non-blocking connect waited for with select, and the sockets of the
// probes' loop on WSAPoll.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <span>
#include <unordered_map>
#include <vector>


#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"
#include "platform/socket_address.h"

namespace nerolan::win32 {
namespace {

// Winsock error codes share the system's error numbering, so the general formatter takes them
// after a cast.
std::string socket_error(int code) {
  return system_error_with_code(static_cast<DWORD>(code));
}

// Sole owner of a socket. With copying deleted there is no move either, so code that hands one on
// holds it in a unique_ptr.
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
  // Fixed once, so the slices below all count against the same timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounds up, so 400 ns left still gives a wait of 1 microsecond; zero is reached only at the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WSAETIMEDOUT;
    const auto slice = std::min<long long>(left.count(), 1'000'000);  // re-checks the deadline every second
    // With 2.5 s left the slice is 1'000'000, giving {1, 0}; with 0.25 s left it is {0, 250'000}.
    timeval wait{static_cast<long>(slice / 1'000'000), static_cast<long>(slice % 1'000'000)};
    // select overwrites both sets with its answer, so they are filled anew on each pass.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return ::WSAGetLastError();
    // Only the slice ran out; the top of the loop decides whether the whole timeout has.
    if (ready == 0) continue;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
      return ::WSAGetLastError();
    // A socket in the exception set without an error code still failed. Returning its 0 would tell
    // the caller that the connect succeeded.
    if (error == 0 && FD_ISSET(socket, &failed)) return WSAECONNREFUSED;
    return error;
  }
}

// The interface index of the adapter with that alias, or 0.
NET_IFINDEX interface_index(const std::string& alias) {
  // An empty, unconvertible or unknown alias gives 0, which bind_to_interface takes as "leave the
  // choice to the routing table".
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
    // On a little-endian machine index 5 is passed as 0x05000000.
    const DWORD value = ::htonl(index);  // IP_UNICAST_IF takes the index in network order
    (void)::setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value);
  } else {
    const DWORD value = index;  // IPV6_UNICAST_IF in host order
    (void)::setsockopt(socket, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value);
  }
}

}  // namespace

namespace {

// The probe loop's sockets on Windows: WSAPoll over the connects under way (select stops at
// 64 sockets), and a loopback UDP socket, connected to itself, that wakes the wait.
class PollSockets final : public ProbeSockets {
 public:
  PollSockets() {
    if (auto ready = winsock_ready(); !ready) throw std::runtime_error(ready.error());
    SOCKET wake = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (wake == INVALID_SOCKET) throw std::runtime_error(socket_error(::WSAGetLastError()));
    // Owned before the steps below, so a throw from any of them still closes the socket.
    wake_ = std::make_unique<Socket>(wake);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    u_long non_blocking = 1;
    // The order matters: bind with port 0 lets the system pick a port, getsockname reads it back
    // into `self`, and connect aims the socket at that port, so a plain send comes back to it.
    // Non-blocking mode lets the draining loop in wait() end once the queue is empty.
    if (::bind(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(wake, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(wake, FIONBIO, &non_blocking) != 0)
      throw std::runtime_error(socket_error(::WSAGetLastError()));
  }

  // Only a connect still under way is kept in sockets_ and gets a handle. On Made or Failed the
  // local owner closes the socket on return, so the caller has nothing to close.
  Started open(const SocketAddress& address, const std::string& device) override {
    const auto endpoint = to_system_address(address);
    auto socket = std::make_unique<Socket>(::WSASocketW(endpoint.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr,
                                                        0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (socket->get() == INVALID_SOCKET) return {Start::Failed};
    u_long non_blocking = 1;
    if (::ioctlsocket(socket->get(), FIONBIO, &non_blocking) != 0) return {Start::Failed};
    // Must come before connect, which is where the outgoing interface is chosen.
    bind_to_interface(socket->get(), endpoint.storage.ss_family, interface_index(device));
    if (::connect(socket->get(), reinterpret_cast<const sockaddr*>(&endpoint.storage), endpoint.length) == 0)
      return {Start::Made};
    // The usual answer of a non-blocking connect that has started; any other error is final.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return {Start::Failed};
    // The handle is the socket's own number, read before the owner is moved into the map.
    const auto handle = static_cast<Handle>(socket->get());
    sockets_.emplace(handle, std::move(socket));
    return {Start::Waiting, handle};
  }

  Waited wait(std::optional<std::chrono::milliseconds> timeout, std::span<Ended> ended) override {
    polled_.clear();
    // The wake socket is always entry 0, so the connects start at index 1 below.
    polled_.push_back(WSAPOLLFD{wake_->get(), POLLRDNORM, 0});
    for (const auto& [handle, socket] : sockets_) polled_.push_back(WSAPOLLFD{socket->get(), POLLWRNORM, 0});
    // No timeout becomes -1, which waits until something happens; a timeout too long for an int is
    // cut to INT_MAX.
    const int wait_ms = timeout ? static_cast<int>(std::min<long long>(timeout->count(), INT_MAX)) : -1;
    const int count = ::WSAPoll(polled_.data(), static_cast<ULONG>(polled_.size()), wait_ms);
    Waited waited;
    if (count <= 0) return waited;
    if (polled_[0].revents != 0) {
      char drained[64];
      // Takes every queued wake at once, so several wake() calls end one wait; a datagram left
      // behind would end the next wait immediately.
      while (::recv(wake_->get(), drained, sizeof drained, 0) > 0) {
      }
    }
    for (std::size_t i = 1; i < polled_.size(); ++i) {
      const SHORT events = polled_[i].revents;
      if (events == 0) continue;
      // Set only when a further ended socket has no room: with space for 2 and 3 ended, two are
      // stored and `full` is set; with exactly 2 ended it is not. Sockets stay in sockets_ until
      // close(), so the third is polled again by the next wait().
      if (waited.ended == ended.size()) {
        waited.full = true;
        break;
      }
      int error = 0;
      int length = sizeof error;
      if (::getsockopt(polled_[i].fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = ::WSAGetLastError();
      if (error == 0 && (events & (POLLERR | POLLHUP)) != 0) error = WSAECONNREFUSED;
      ended[waited.ended++] = Ended{static_cast<Handle>(polled_[i].fd), error == 0};
    }
    return waited;
  }

  // getpeername succeeds only on a connected socket, so this asks for the present state without
  // waiting.
  bool made(Handle handle) override {
    sockaddr_storage peer{};
    int length = sizeof peer;
    return ::getpeername(static_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  }

  void close(Handle handle, bool made) override {
    const auto it = sockets_.find(handle);
    // An unknown or already closed handle is ignored.
    if (it == sockets_.end()) return;
    if (made) {  // closesocket then resets the connection: no FIN exchange, no TIME_WAIT
      const linger abort{1, 0};
      (void)::setsockopt(it->second->get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    }
    // Destroys the owner and so closes the socket, which is why the linger option is set first.
    sockets_.erase(it);
  }

  // Uses only the wake socket, not the map or the poll list. A byte sent before wait() begins
  // stays queued and ends that wait at once.
  void wake() override {
    const char one = 1;
    (void)::send(wake_->get(), &one, 1, 0);
  }

 private:
  std::unique_ptr<Socket> wake_;
  std::unordered_map<Handle, std::unique_ptr<Socket>> sockets_;
  // Rebuilt by each wait(); a member so that its allocation is reused.
  std::vector<WSAPOLLFD> polled_;
};

}  // namespace

std::unique_ptr<ProbeSockets> make_probe_sockets() { return std::make_unique<PollSockets>(); }

// Windows has no limit of open sockets like Linux's descriptor limit.
TcpConnectorImpl::TcpConnectorImpl() : loop_(make_probe_sockets, [] { return ProbeLoop::Limits{probe_window(std::nullopt)}; }) {}
TcpConnectorImpl::~TcpConnectorImpl() = default;

void TcpConnectorImpl::probe(ConnectProbe batch, ConnectProbeDone done) { loop_.submit(std::move(batch), std::move(done)); }

// Blocks the caller until the connect is decided or the timeout passes; the local Socket closes
// the connection on every return.
Status TcpConnectorImpl::connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  if (auto ready = winsock_ready(); !ready) return fail(ready.error());
  const auto endpoint = to_system_address(address);
  Socket socket(::WSASocketW(endpoint.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.get() == INVALID_SOCKET) return fail(socket_error(::WSAGetLastError()));
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return fail(socket_error(::WSAGetLastError()));
  int error = 0;
  // An immediate success leaves `error` at 0 and skips the wait; an error other than
  // WSAEWOULDBLOCK is reported as it is.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.storage), endpoint.length) != 0) {
    error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) error = wait_connected(socket.get(), timeout);
  }
  if (error != 0) return fail(socket_error(error));
  return {};
}

}  // namespace nerolan::win32
