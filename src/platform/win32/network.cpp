// TCP connects: a non-blocking connect waited for with WSAPoll against a deadline.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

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

}  // namespace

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
